#!/usr/bin/env bash
# What qdserver itself spends per fetched row and per execution, in figures that do not move with
# the load of a shared machine: its own instructions (user space, callgrind) with the functions
# they go to, and its system calls (strace) by name. The fetch and insert benchmarks run against
# one server process per run, a small and a big run each; their difference divides out start,
# log-in and stop. Then qdserver under pipelined requests from a bare client of the frames
# (bench_server_pipeline, no driver): its CPU time per fetched row and per insert with 1 and with 64
# requests in each write, and its instructions per fetched and per inserted row with 64. Last, its
# instructions per short query (a prepared one-row SELECT, its row fetched, its cursor closed).
#   bench/server_costs.sh [--instructions] [BUILD_DIR]   default build/bench, as bench/run_all.sh builds it
#   --instructions: only the instruction counts, which the load of a shared machine does not move
#   (to compare two builds, run it on each in one session)
set -euo pipefail
only_instructions=
if [ "${1:-}" = --instructions ]; then
  only_instructions=1
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
bin=$build/bench
cmake --build "$build" -j 2 --target bench_server_pipeline bench_short >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-costs.XXXXXX")
pid=
tracer=
stop() {
  if [ -n "$tracer" ]; then kill -INT "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap stop EXIT

# A user of its own with few PBKDF2 iterations, so that a log-in under callgrind stays short.
echo benchpass | "$build/bin/qdserver" --hash-password bench --iterations 1000 >"$tmp/users"
# shellcheck source=bench/qdserver.sh
. "$root/bench/qdserver.sh"

# Starts qdserver (under the command given before "--", if any) and points the data source at it.
start() {
  local tool=()
  while [ "$1" != -- ]; do tool+=("$1"); shift; done
  shift
  rm -f "$tmp/port"
  "${tool[@]}" "$build/bin/qdserver" --database "$tmp/db.sqlite" --sample --users "$tmp/users" \
    --port 0 --port-file "$tmp/port" --log-level warn "$@" 2>>"$tmp/qdserver.log" &
  pid=$!
  for _ in $(seq 600); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  [ -s "$tmp/port" ] || { echo "qdserver did not start" >&2; cat "$tmp/qdserver.log" >&2; exit 1; }
  qd_data_source "$tmp" "$build/lib/libqd6odbc.so" qdinstr "UID = bench" "Password = benchpass"
}
finish() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

# Instructions of one whole server process that serves one benchmark run.
instructions() {
  local name=$1
  shift
  start valgrind --tool=callgrind --callgrind-out-file="$tmp/$name.out" --
  "$@" >/dev/null
  finish
  awk '/^summary:/ { print $2 }' "$tmp/$name.out"
}

# System calls of one server process (all its threads) while it serves one benchmark run.
syscalls() {
  local name=$1
  shift
  start --
  strace -f -c -o "$tmp/$name.strace" -p "$pid" 2>"$tmp/$name.strace-log" &
  tracer=$!
  sleep 1  # attached
  "$@" >/dev/null
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" || true
  tracer=
  finish
  if ! grep -q total "$tmp/$name.strace" 2>/dev/null; then
    echo "strace gave no counts for $name:" >&2
    cat "$tmp/$name.strace-log" >&2
    return 1
  fi
  awk '$NF == "total" { print $4 }' "$tmp/$name.strace"
}
by_name() { awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$1" | sort; }
syscall_breakdown() {
  join -a 2 -e 0 -o 0,1.2,2.2 <(by_name "$1") <(by_name "$2") |
    awk -v n="$3" '{ d = ($3 - $2) / n; if (d >= 0.01) printf "    %-16s %.2f\n", $1, d }'
}

# Self instructions per function, "count<TAB>name", sorted by name; names without arguments.
per_function() {
  callgrind_annotate --inclusive=no --threshold=100 "$1" |
    awk '$1 ~ /^[0-9,]+$/ && index($0, "PROGRAM TOTALS") == 0 {
           n = $1; gsub(",", "", n)
           lib = ""; if (match($0, /\[[^]]*\]$/)) { lib = substr($0, RSTART + 1, RLENGTH - 2); sub(/.*\//, "", lib) }
           fn = $0; sub(/^[^:]*:/, "", fn); sub(/ \[[^]]*\]$/, "", fn)
           gsub(/\(anonymous namespace\)::/, "", fn); sub(/\(.*$/, "", fn)
           if (fn ~ /^0x/) fn = lib " " fn
           s[fn] += n
         }
         END { for (f in s) print s[f] "\t" f }' | LC_ALL=C sort -t "$(printf '\t')" -k2,2
}

# The functions that cost at least 20 instructions per unit between the small and the big run.
breakdown() {
  LC_ALL=C join -t "$(printf '\t')" -1 2 -2 2 -a 2 -e 0 -o 0,1.1,2.1 <(per_function "$1") <(per_function "$2") |
    awk -F '\t' -v n="$3" '{ d = ($3 - $2) / n; if (d >= 20) printf "%8.0f  %s\n", d, $1 }' | sort -rn | awk 'NR <= 15'
}

per_unit() { awk -v a="$1" -v b="$2" -v n="$3" -v f="$4" 'BEGIN { printf f, (b - a) / n }'; }

# Instructions per unit between a small and a big run of one benchmark, with the functions they go
# to unless only the counts are asked for: NAME WHAT SMALL BIG UNITS TEXT -- COMMAND... where the
# command's last argument is the size of the run.
pipelined=(--port-file "$tmp/port" --user bench --password benchpass)
per_unit_instructions() {
  local name=$1 what=$2 n_small=$3 n_big=$4 text=$5 small big
  shift 6
  small=$(instructions "$name-small" "$@" "$n_small")
  big=$(instructions "$name-big" "$@" "$n_big")
  echo "qdserver instructions per $what = $(per_unit "$small" "$big" $((n_big - n_small)) %.0f) ($text)"
  [ -n "$only_instructions" ] || breakdown "$tmp/$name-small.out" "$tmp/$name-big.out" $((n_big - n_small))
}
fetch_instructions() {
  per_unit_instructions fetch "fetched row" 2000 12000 "callgrind, 12,000 - 2,000 rows" -- "$bin/bench_fetch" --rows
}
insert_instructions() {
  per_unit_instructions insert execution 500 2500 "callgrind, 2,500 - 500 executions" -- "$bin/bench_insert" --count
}
pipeline_fetch_instructions() {
  per_unit_instructions pipeline "fetched row, 64 pipelined" 2000 12000 "callgrind, 12,000 - 2,000 rows" -- \
    "$bin/bench_server_pipeline" "${pipelined[@]}" --depth 64 --rows
}
pipeline_insert_instructions() {
  per_unit_instructions inserts "inserted row, 64 pipelined" 2000 12000 "callgrind, 12,000 - 2,000 inserts" -- \
    "$bin/bench_server_pipeline" "${pipelined[@]}" --depth 64 --inserts
}
short_instructions() {
  per_unit_instructions short "short query" 500 2500 "callgrind, 2,500 - 500 queries" -- "$bin/bench_short" --count
}

start --
"$bin/bench_fetch" --setup 200000 >/dev/null
finish

if [ -n "$only_instructions" ]; then
  fetch_instructions
  insert_instructions
  pipeline_fetch_instructions
  pipeline_insert_instructions
  short_instructions
  exit 0
fi

fetch_instructions
small=$(syscalls fetch-small "$bin/bench_fetch" --rows 2000)
big=$(syscalls fetch-big "$bin/bench_fetch" --rows 12000)
echo "qdserver system calls per fetched row = $(per_unit "$small" "$big" 10000 %.2f) (strace, 12,000 - 2,000 rows)"
syscall_breakdown "$tmp/fetch-small.strace" "$tmp/fetch-big.strace" 10000

insert_instructions
small=$(syscalls insert-small "$bin/bench_insert" --count 500)
big=$(syscalls insert-big "$bin/bench_insert" --count 2500)
echo "qdserver system calls per execution = $(per_unit "$small" "$big" 2000 %.2f) (strace, 2,500 - 500 executions)"
syscall_breakdown "$tmp/insert-small.strace" "$tmp/insert-big.strace" 2000

# qdserver's CPU time (all its threads, user + system) in clock ticks.
server_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
ticks_per_s=$(getconf CLK_TCK)
# CPU microseconds per unit of one server over ROUNDS runs of the client with the given arguments.
cpu_per_unit() {
  local units=$1 rounds=3 t0
  shift
  start --
  t0=$(server_ticks)
  for _ in $(seq $rounds); do "$bin/bench_server_pipeline" "${pipelined[@]}" "$@" >"$tmp/pipeline.out"; done
  per_unit_us=$(awk -v t="$(($(server_ticks) - t0))" -v hz="$ticks_per_s" -v n="$((units * rounds))" \
    'BEGIN { printf "%.2f", t / hz * 1e6 / n }')
  finish
  echo "$per_unit_us"
}
met() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "NOT met") }'; }
cpu64=$(cpu_per_unit 200000 --rows 200000 --depth 64)
cpu1=$(cpu_per_unit 200000 --rows 200000 --depth 1)
echo "qdserver CPU per fetched row, 64 requests pipelined = $cpu64 us (target 2: $(met "$cpu64" 2)); one at a time $cpu1 us (bare client, 3 x 200,000 rows)"
ins64=$(cpu_per_unit 50000 --inserts 50000 --depth 64)
ins1=$(cpu_per_unit 50000 --inserts 50000 --depth 1)
echo "qdserver CPU per insert execution, 64 pipelined (one commit per batch) = $ins64 us; one at a time $ins1 us (bare client, 3 x 50,000 inserts)"
pipeline_fetch_instructions
small=$(syscalls pipeline-small "$bin/bench_server_pipeline" "${pipelined[@]}" --rows 2000 --depth 64)
big=$(syscalls pipeline-big "$bin/bench_server_pipeline" "${pipelined[@]}" --rows 12000 --depth 64)
echo "qdserver system calls per fetched row, 64 pipelined = $(per_unit "$small" "$big" 10000 %.3f) (strace, 12,000 - 2,000 rows)"
pipeline_insert_instructions
short_instructions
