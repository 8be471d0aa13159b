#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the checked-in .clang-format.
# Usage: check_format.sh <source dir> [clang-format]
# Exits 77 (a skipped test) when no clang-format is installed; scripts/deps.sh installs it.
set -uo pipefail
root=${1:-.}
tool=${2:-clang-format}
command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: formatting not checked"; exit 77; }
cd "$root" || exit 2
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(find driver server tests bench fuzz installer -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
# One run over every file; clang-format names each file that differs in its warnings.
out=$("$tool" --dry-run -Werror "${files[@]}" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  printf '%s\n' "$out" | grep -oE '^[^:]+\.(cpp|h|c):' | sort -u | sed 's/:$//; s/^/not formatted: /'
  echo "run: $tool -i <file>"
  exit 1
fi
echo "${#files[@]} sources formatted"
