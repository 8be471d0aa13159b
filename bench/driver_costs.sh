#!/usr/bin/env bash
# The driver's own instructions (callgrind, libqd6odbc.so only) per unit of work on the paths that
# carry many rows per round trip, with the functions they go to: a forward fetch through rowsets of
# 1,000 rows (row-wise binding, row status array) and, for comparison, the one-row SQLFetch, both
# with Pipeline=64; and a parameter array of 1,000 sets per execution with Pipeline=64. Each figure
# is the difference of a big and a small whole run divided by the difference in units, so that
# connecting and preparing divide out and work done anywhere in the driver is counted.
#   bench/driver_costs.sh [BUILD_DIR]   default build/bench (Release, as bench/run_all.sh builds it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
cmake --build "$build" -j 2 --target qdserver qd6odbc bench_fetch bench_insert >/dev/null
bin=$build/bench
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-driver-costs.XXXXXX")
pid=
stop() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap stop EXIT
# shellcheck source=bench/qdserver.sh
. "$root/bench/qdserver.sh"
qd_start "$build" "$tmp" --sample
qd_data_source "$tmp" "$build/lib/libqd6odbc.so" qdbench
"$bin/bench_fetch" --setup 20000 >/dev/null

driver_ir() { python3 "$root/bench/callgrind_objects.py" "$1" | awk '/libqd6odbc\.so/ { s += $1 } END { print s + 0 }'; }
# "<Ir per unit> <function>" of the driver, big run minus small run, the largest first.
top_functions() {
  local small=$1 big=$2 units=$3
  join -t $'\t' -a 2 -e 0 -o 0,1.2,2.2 \
    <(python3 "$root/bench/callgrind_objects.py" "$small" libqd6odbc.so | sed 's/ /\t/' | awk -F'\t' '{ print $2 "\t" $1 }' | sort -t $'\t' -k1,1) \
    <(python3 "$root/bench/callgrind_objects.py" "$big" libqd6odbc.so | sed 's/ /\t/' | awk -F'\t' '{ print $2 "\t" $1 }' | sort -t $'\t' -k1,1) |
    awk -F'\t' -v n="$units" '{ d = ($3 - $2) / n; name = $1; sub(/^\(anonymous namespace\)::/, "", name); sub(/\(.*$/, "", name);
                                 if (d >= 1) printf "%8.0f  %s\n", d, name }' | sort -rn | head -12
}
# measure NAME UNIT SMALL BIG command... : the command gets the unit count as its last argument.
measure() {
  local name=$1 unit=$2 small=$3 big=$4 n a b
  shift 4
  for n in "$small" "$big"; do
    valgrind --tool=callgrind --callgrind-out-file="$tmp/$name-$n.out" "$@" "$n" >/dev/null 2>"$tmp/$name.log" ||
      { echo "$name: the run of $n failed" >&2; cat "$tmp/$name.log" >&2; exit 1; }
  done
  a=$(driver_ir "$tmp/$name-$small.out")
  b=$(driver_ir "$tmp/$name-$big.out")
  echo "$name: driver instructions per $unit = $(awk -v a="$a" -v b="$b" -v n=$((big - small)) 'BEGIN { printf "%.0f", (b - a) / n }')" \
    "(callgrind, $big - $small ${unit}s)"
  top_functions "$tmp/$name-$small.out" "$tmp/$name-$big.out" $((big - small))
}

measure "rowset of 1,000, Pipeline=64" row 2000 20000 "$bin/bench_fetch" --pipeline 64 --rowset 1000 --rows
measure "SQLFetch, Pipeline=64" row 2000 20000 "$bin/bench_fetch" --pipeline 64 --rows
measure "parameter array of 1,000 sets, Pipeline=64" set 2000 20000 "$bin/bench_insert" --pipeline 64 --paramset 1000 --count
