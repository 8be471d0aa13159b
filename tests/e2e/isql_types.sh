#!/usr/bin/env bash
# isql in batch mode: creates a table with every column type, inserts values and NULLs, and
# compares what isql prints (delimited, column names first) with the expected output.
#   isql_types.sh ISQL EXPECTED     (run by with_server.sh: QD_DSN is set)
set -euo pipefail
isql=$1 expected=$2
here=$(dirname "$expected")
"$isql" -b -v -d'|' -c "$QD_DSN" <"$here/isql_types.sql" >out.txt 2>err.txt || {
  echo "isql failed"; cat err.txt; exit 1
}
if ! diff -u "$expected" out.txt; then
  echo "isql output differs from $expected (stderr follows)"
  cat err.txt
  exit 1
fi
# Exactly the one bad statement failed.
errors=$(grep -c 'ERROR' err.txt || true)
if [ "$errors" -ne 1 ]; then
  echo "expected one failed statement, isql reported $errors:"
  cat err.txt
  exit 1
fi
echo "isql output as expected ($(wc -l <out.txt) lines)"
