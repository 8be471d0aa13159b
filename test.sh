#!/usr/bin/env bash
# The whole test suite, twice: a normal build and an AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)
status=0
for variant in normal asan; do
  dir=build/$variant
  flags=(-DQD_WERROR=ON -DQD_SANITIZE=OFF)
  [ "$variant" = asan ] && flags=(-DQD_WERROR=ON -DQD_SANITIZE=ON)
  echo "=== $variant build"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
