#!/usr/bin/env bash
# The whole test suite, twice: a normal build and an AddressSanitizer + UBSan build; then
# the threaded tests (label "threads") in a ThreadSanitizer build, where any report fails.
# --variant normal|asan|tsan runs only that one.
set -euo pipefail
cd "$(dirname "$0")"
variants=(normal asan tsan)
while (($#)); do
  case "$1" in
    --variant)
      [[ "${2:-}" =~ ^(normal|asan|tsan)$ ]] || { echo "usage: $0 [--variant normal|asan|tsan]" >&2; exit 2; }
      variants=("$2")
      shift 2
      ;;
    *) echo "usage: $0 [--variant normal|asan|tsan]" >&2; exit 2 ;;
  esac
done
scripts/deps.sh
jobs=$(nproc)
status=0
for variant in "${variants[@]}"; do
  case "$variant" in
    normal | asan)
      dir=build/$variant
      flags=(-DQD_WERROR=ON -DQD_SANITIZE=OFF)
      [ "$variant" = asan ] && flags=(-DQD_WERROR=ON -DQD_SANITIZE=ON)
      echo "=== $variant build"
      cmake -S . -B "$dir" "${flags[@]}" >/dev/null
      cmake --build "$dir" -j "$jobs"
      echo "=== $variant tests"
      (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
      ;;
    tsan)
      echo "=== tsan build (threaded tests only)"
      cmake -S . -B build/tsan -DQD_WERROR=ON -DQD_TSAN=ON >/dev/null
      cmake --build build/tsan -j "$jobs" --target test_threads
      echo "=== tsan tests"
      (cd build/tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
        ctest --output-on-failure -j "$jobs" -L threads) || status=1
      ;;
  esac
done
exit $status
