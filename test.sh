#!/usr/bin/env bash
# The whole test suite, twice: a normal build and an AddressSanitizer + UBSan build; then
# the threaded tests (label "threads") in a ThreadSanitizer build, where any report fails.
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
echo "=== tsan build (threaded tests only)"
cmake -S . -B build/tsan -DQD_WERROR=ON -DQD_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target test_threads
echo "=== tsan tests"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L threads) || status=1
exit $status
