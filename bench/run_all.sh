#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench), starts qdserver on a fresh sample database, and
# prints every figure: the loopback ping-pong ceiling, fetch and insert rates as ratios to it
# (measured in this run), system calls per row and per execution (strace), the driver's own
# instructions per fetched row (callgrind), the peak RSS for 2,000 and 200,000 rows with its growth
# while fetching, qdserver's CPU time per fetched row and per execution, the storage floor under
# one insert (SQLite alone), round trips per second of 1, 2, 4 and 8 threads on connections of their
# own, and qdserver's own instructions and system calls per request
# (bench/server_costs.sh). Those figures use the data source's default of one request in flight.
# Then many rows per round trip, each figure with its target: forward fetch with Pipeline=64 against
# Pipeline=1, through SQLFetch and through rowsets of 1,000; the PostgreSQL driver at its defaults
# on the same rows (a private cluster, bench/postgres.sh); the driver's instructions per row and
# its peak RSS in the pipelined fetch; qdserver's CPU per pipelined row; a parameter array of 1,000
# sets against single executions; short queries with Pipeline=64 against Pipeline=1.
#   bench/run_all.sh            QD_BENCH_BUILD picks another build directory
#   bench/run_all.sh --many     only the set-up and the figures of many rows per round trip
set -euo pipefail
only_many=
if [ "${1:-}" = --many ]; then only_many=1; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QD_BENCH_BUILD:-$root/build/bench}
"$root/scripts/deps.sh" --bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQD_SANITIZE=OFF -DQD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target qdserver qd6odbc bench_pingpong bench_fetch bench_insert bench_threads \
  bench_storage_floor bench_short >/dev/null
bin=$build/bench
driver=$build/lib/libqd6odbc.so

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-bench.XXXXXX")
pid=
# shellcheck source=bench/postgres.sh
. "$root/bench/postgres.sh"
# shellcheck source=bench/qdserver.sh
. "$root/bench/qdserver.sh"
stop() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pg_stop
  rm -rf "$tmp"
}
trap stop EXIT
qd_start "$build" "$tmp" --sample
qd_data_source "$tmp" "$driver" qdbench

# The number after "= " in a benchmark's line: "... = 123456 rows/s ..."
rate() { sed -n 's/.*= \([0-9][0-9]*\) .*/\1/p' | awk 'NR == 1'; }
# qdserver's CPU time (all its threads, user + system) in clock ticks; the fields after "(comm) ".
server_ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
hz=$(getconf CLK_TCK)
per_unit_us() { awk -v a="$1" -v b="$2" -v n="$3" -v hz="$hz" 'BEGIN { printf "%.1f", (b - a) * 1e6 / hz / n }'; }
us_per() { awk -v r="$1" 'BEGIN { printf "%.1f", 1e6 / r }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN { ok = (op == ">=") ? v >= t : v <= t; print ok ? "met" : "NOT met" }'; }
pingpong() {
  local line
  line=$("$bin/bench_pingpong" 100000)
  echo "$line" >&2
  echo "$line" | rate
}
# Rounds of the ping-pong and a benchmark, one after the other, so that both see the same
# machine; a busy moment of this shared machine slows whichever runs in it. The best of several
# rounds is the least disturbed figure of each side.
#   rounds NAME UNIT TARGET command...
# prints each round, the benchmark's last output and NAME's ratio of the best rates with its
# verdict, and leaves the best rates in best_pp and best_rate and qdserver's CPU ticks over the
# rounds in server_cpu.
ROUNDS=3
rounds() {
  local name=$1 unit=$2 target=$3 r line pp_r rate_r cpu0
  shift 3
  best_pp=0 best_rate=0
  cpu0=$(server_ticks)
  for r in $(seq "$ROUNDS"); do
    pp_r=$(pingpong 2>/dev/null)
    line=$("$@")
    rate_r=$(echo "$line" | rate)
    echo "  round $r: ping-pong $pp_r round trips/s, $name $rate_r $unit, ratio $(ratio "$rate_r" "$pp_r")"
    [ "$pp_r" -gt "$best_pp" ] && best_pp=$pp_r
    [ "$rate_r" -gt "$best_rate" ] && best_rate=$rate_r
  done
  server_cpu=$(($(server_ticks) - cpu0))
  echo "$line"
  local q
  q=$(ratio "$best_rate" "$best_pp")
  echo "$name rate / ping-pong rate = $q (best of $ROUNDS rounds each: $best_rate $unit, $best_pp round trips/s;" \
    "target >= $target: $(verdict "$q" "$target" ">="))"
}

# System calls of a whole run (the client's threads only), and per name.
syscalls() {
  local out=$1; shift
  strace -f -c -o "$out" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$out"
}
per_name() { awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$1" | sort; }
# Calls per unit of work: the difference of a large and a small run divides out the set-up.
per_unit() {
  local small=$1 big=$2 units=$3
  awk -v a="$small" -v b="$big" -v n="$units" 'BEGIN { printf "%.2f", (b - a) / n }'
}
breakdown() {
  join -a 2 -e 0 -o 0,1.2,2.2 <(per_name "$1") <(per_name "$2") |
    awk -v n="$3" '{ d = ($3 - $2) / n; if (d >= 0.01) printf "    %-16s %.2f\n", $1, d }'
}

echo "=== set-up"
"$bin/bench_fetch" --setup 200000

# Peak RSS varies by some 200 kB from one process to the next (where the loader puts the
# libraries), whatever the row count: the largest of three runs is compared with the limit,
# and flatness is the growth within each run, from before the first fetch to the end.
rss_runs() {
  local rows=$1 peak=0 growth=0 out p b
  shift
  for _ in 1 2 3; do
    out=$("$bin/bench_fetch" --rows "$rows" "$@")
    p=$(echo "$out" | sed -n 's/.*peak RSS \([0-9]*\) kB.*/\1/p')
    b=$(echo "$out" | sed -n 's/.*before the fetch \([0-9]*\) kB.*/\1/p')
    [ "$p" -gt "$peak" ] && peak=$p
    [ $((p - b)) -gt "$growth" ] && growth=$((p - b))
  done
  echo "$peak $growth"
}

# Under 5 MB, and flat in the number of rows: the 200,000-row peak lies at most 256 kB (the
# loader's spread) above the 2,000-row peak, and neither run grows by more than 256 kB while it
# fetches. What a run allocates once, at its first fetch (the pipelined send and receive buffers,
# some 140 kB), shows in one run or another, whatever its row count.
rss_verdict() {
  [ "$rss_big" -lt 5120 ] && [ "$rss_small" -lt 5120 ] && [ "$grow_small" -le 256 ] && [ "$grow_big" -le 256 ] &&
    [ $((rss_big - rss_small)) -le 256 ] && echo met || echo NOT met
}

if [ -z "$only_many" ]; then
echo "=== fetch: 200,000 rows (integer, CHAR(20), NUMERIC(10,2), DATE), SQLBindCol + SQLFetch"
rounds fetch rows/s 0.9 "$bin/bench_fetch" --rows 200000
pp=$best_pp fetch_rate=$best_rate
echo "qdserver CPU per fetched row = $(per_unit_us 0 "$server_cpu" $((ROUNDS * 200000))) us (user + system, all rounds);" \
  "time per row $(us_per "$fetch_rate") us, loopback round trip $(us_per "$pp") us"

small=$(syscalls "$tmp/strace-fetch-small" "$bin/bench_fetch" --rows 2000)
big=$(syscalls "$tmp/strace-fetch-big" "$bin/bench_fetch" --rows 20000)
fetch_calls=$(per_unit "$small" "$big" 18000)
echo "system calls per fetched row = $fetch_calls (strace, 20,000 - 2,000 rows; target 2: $(verdict "$fetch_calls" 2 "<="))"
breakdown "$tmp/strace-fetch-small" "$tmp/strace-fetch-big" 18000

valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" --toggle-collect=fetch_rows \
  "$bin/bench_fetch" --rows 20000 >/dev/null 2>"$tmp/callgrind.log"
# Self cost per object from the raw output: callgrind_annotate leaves the object off lines
# inlined from other files, which would hide part of the driver's share.
objects=$(python3 "$root/bench/callgrind_objects.py" "$tmp/callgrind.out")
driver_ir=$(echo "$objects" | awk '/libqd6odbc\.so/ { s += $1 } END { print s + 0 }')
all_ir=$(echo "$objects" | awk '{ s += $1 } END { print s + 0 }')
driver_per_row=$(awk -v a="$driver_ir" 'BEGIN { printf "%.0f", a / 20000 }')
all_per_row=$(awk -v a="$all_ir" 'BEGIN { printf "%.0f", a / 20000 }')
echo "driver instructions per fetched row = $driver_per_row (callgrind on fetch_rows, 20,000 rows; all code in the loop: $all_per_row; target <= 1000: $(verdict "$driver_per_row" 1000 "<="))"
echo "  where the driver's instructions go (per row):"
python3 "$root/bench/callgrind_objects.py" "$tmp/callgrind.out" libqd6odbc.so |
  awk '{ n = $1; $1 = ""; sub(/^ /, ""); sub(/^\(anonymous namespace\)::/, ""); sub(/\(.*$/, "");
         if (n / 20000 >= 1 && ++shown <= 12) printf "    %6.0f  %s\n", n / 20000, $0 }'

read -r rss_small grow_small < <(rss_runs 2000)
read -r rss_big grow_big < <(rss_runs 200000)
echo "peak RSS (largest of 3 runs): 2,000 rows $rss_small kB, 200,000 rows $rss_big kB;" \
  "growth while fetching: $grow_small kB and $grow_big kB (target < 5120 kB and flat: $(
rss_verdict))"

echo "=== threads: 1, 2, 4 and 8 threads, each on its own connection, fetching one row per round trip"
"$bin/bench_threads" --rows 20000

echo "=== insert: prepared INSERT, 3 bound parameters (SQL_C_LONG, SQL_C_CHAR, SQL_C_DOUBLE), 20,000 executions"
rounds insert executions/s 0.8 "$bin/bench_insert" --count 20000
pp=$best_pp insert_rate=$best_rate
floor_out=$("$bin/bench_storage_floor" --dir "$tmp" --count 20000); echo "$floor_out"
floor_us=$(echo "$floor_out" | sed -n 's/.*cached statement = \([0-9.]*\) us.*/\1/p')
insert_us=$(us_per "$insert_rate")
rt_us=$(us_per "$pp")
# The same without a disk: on a memory file system, with no flushing at all, what is left is
# SQLite's locking and WAL writes per commit. A reply that waits for the commit cannot come
# sooner than one round trip plus this.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm_out=$("$bin/bench_storage_floor" --dir /dev/shm --count 20000 --synchronous OFF)
  echo "$shm_out (memory file system)"
  shm_us=$(echo "$shm_out" | sed -n 's/.*cached statement = \([0-9.]*\) us.*/\1/p')
  echo "highest insert ratio a commit per execution (shared locking) allows here = round trip / (round trip + $shm_us us) =" \
    "$(awk -v r="$(us_per "$pp")" -v f="$shm_us" 'BEGIN { printf "%.2f", r / (r + f) }')"
fi
echo "qdserver CPU per execution = $(per_unit_us 0 "$server_cpu" $((ROUNDS * 20000))) us (user + system, all rounds)"
echo "time per execution = $insert_us us: loopback round trip $rt_us us + storage floor $floor_us us" \
  "+ the rest $(awk -v a="$insert_us" -v b="$rt_us" -v c="$floor_us" 'BEGIN { printf "%.1f", a - b - c }') us" \
  "(server protocol and SQL work, driver, driver manager)"
small=$(syscalls "$tmp/strace-insert-small" "$bin/bench_insert" --count 2000)
big=$(syscalls "$tmp/strace-insert-big" "$bin/bench_insert" --count 20000)
insert_calls=$(per_unit "$small" "$big" 18000)
echo "system calls per execution = $insert_calls (strace, 20,000 - 2,000 executions; target 2: $(verdict "$insert_calls" 2 "<="))"
breakdown "$tmp/strace-insert-small" "$tmp/strace-insert-big" 18000
# The driver's instructions per execution: the difference of two runs divides out the set-up.
for n in 1000 3000; do
  valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind-insert-$n.out" \
    "$bin/bench_insert" --count "$n" >/dev/null 2>"$tmp/callgrind-insert.log"
done
insert_ir() { python3 "$root/bench/callgrind_objects.py" "$1" | awk '/libqd6odbc\.so/ { s += $1 } END { print s + 0 }'; }
insert_driver=$(per_unit "$(insert_ir "$tmp/callgrind-insert-1000.out")" "$(insert_ir "$tmp/callgrind-insert-3000.out")" 2000)
echo "driver instructions per execution = ${insert_driver%.*} (callgrind, 3,000 - 1,000 executions)"


fi

echo "=== many rows per round trip: Pipeline=64 (requests in flight, connection string key) against Pipeline=1"
pg_ok=
if pg_start 200000 && pg_register "$tmp/odbcinst.ini" "$tmp/odbc.ini"; then pg_ok=1; else
  echo "PostgreSQL could not be started: no comparison with its driver"
fi
# Runs a benchmark and prints its line; exit status 3 (the driver does not take a size it asked
# for) prints "refused:" and the benchmark's reason instead, any other failure "failed:" and its
# messages, so that one feature's fault leaves the other figures standing.
bench_line() {
  local out status
  out=$("$@" 2>"$tmp/bench.err") && status=0 || status=$?
  case $status in
    0) echo "$out" ;;
    3) echo "refused: $(tr '\n' ' ' <"$tmp/bench.err")" ;;
    *) echo "failed (exit status $status): $(tr '\n' ' ' <"$tmp/bench.err")" ;;
  esac
}
no_figure() { case $1 in refused:* | failed*) return 0 ;; *) return 1 ;; esac; }
# Rounds of a base benchmark and a test benchmark, one after the other, so that both see the same
# machine; best rates of each in base_best and test_best (test_best empty when refused), and
# qdserver's CPU ticks over the test runs in test_cpu.
#   pair NAME UNIT BASE_FUNCTION TEST_FUNCTION
pair() {
  local name=$1 unit=$2 base=$3 test=$4 r line b t cpu0
  base_best=0 test_best=0 test_cpu=0
  for r in $(seq "$ROUNDS"); do
    line=$(bench_line "$base")
    echo "  round $r, base: $line"
    if no_figure "$line"; then base_best='' test_best=''; return 0; fi
    b=$(echo "$line" | rate)
    if [ "$b" -gt "$base_best" ]; then base_best=$b; fi
    cpu0=$(server_ticks)
    line=$(bench_line "$test")
    test_cpu=$((test_cpu + $(server_ticks) - cpu0))
    echo "  round $r, $name: $line"
    if no_figure "$line"; then test_best=; return 0; fi
    t=$(echo "$line" | rate)
    if [ "$t" -gt "$test_best" ]; then test_best=$t; fi
  done
}
# "NAME = RATIO (A UNIT / B UNIT; target >= T: met)", or the reason there is no figure.
verdict_line() {
  local name=$1 a=$2 b=$3 unit=$4 target=$5 q
  if [ -z "$a" ] || [ -z "$b" ]; then echo "$name: no figure (see the rounds above; target >= $target: NOT met)"; return; fi
  q=$(ratio "$a" "$b")
  echo "$name = $q ($a / $b $unit, best of $ROUNDS rounds each; target >= $target: $(verdict "$q" "$target" ">="))"
}
fetch_p1() { "$bin/bench_fetch" --rows 200000 --pipeline 1; }
fetch_p64() { "$bin/bench_fetch" --rows 200000 --pipeline 64; }
fetch_rowset() { "$bin/bench_fetch" --rows 200000 --pipeline 64 --rowset 1000; }
fetch_pg() { QD_DSN=pgbench "$bin/bench_fetch" --rows 200000; }

echo "--- forward fetch of 200,000 rows, one SQLFetch per row: Pipeline=1 (base) and Pipeline=64"
pair "Pipeline=64" rows/s fetch_p1 fetch_p64
p1_rate=$base_best p64_rate=$test_best p64_cpu=$test_cpu
verdict_line "Pipeline=64 / Pipeline=1 forward fetch" "$p64_rate" "$p1_rate" rows/s 10
if [ -n "$p64_rate" ] && [ "$(verdict "$(ratio "$p64_rate" "$p1_rate")" 1.5 ">=")" != met ]; then
  echo "  (no gain: the connection does not seem to pipeline; a driver that does not know the key Pipeline ignores it)"
fi
if [ -n "$p64_rate" ]; then
  cpu_row=$(per_unit_us 0 "$p64_cpu" $((ROUNDS * 200000)))
  echo "qdserver CPU per fetched row, Pipeline=64 = $cpu_row us (user + system, all rounds; target <= 2: $(verdict "$cpu_row" 2 "<="))"
else
  echo "qdserver CPU per fetched row, Pipeline=64: no figure (target <= 2: NOT met)"
fi

echo "--- the same through rowsets of 1,000 rows (row-wise binding, row status array), Pipeline=64"
rowset_rate=
for r in $(seq "$ROUNDS"); do
  line=$(bench_line fetch_rowset)
  echo "  round $r: $line"
  if no_figure "$line"; then rowset_rate=; break; fi
  t=$(echo "$line" | rate)
  if [ "$t" -gt "${rowset_rate:-0}" ]; then rowset_rate=$t; fi
done
verdict_line "rowset of 1,000 / Pipeline=1 one-row forward fetch" "$rowset_rate" "$p1_rate" rows/s 10

echo "--- the PostgreSQL driver at its defaults (the whole result read at execution), same rows and columns"
pg_rate='' pg_fetch_only=''
for r in $(seq "$ROUNDS"); do
  [ -n "$pg_ok" ] || break
  line=$(bench_line fetch_pg)
  echo "  round $r: $line"
  if no_figure "$line"; then pg_rate='' pg_fetch_only=''; break; fi
  t=$(echo "$line" | rate)
  f=$(echo "$line" | sed -n 's/.*the fetch alone \([0-9]*\) rows.*/\1/p')
  if [ "$t" -gt "${pg_rate:-0}" ]; then pg_rate=$t; fi
  if [ "$f" -gt "${pg_fetch_only:-0}" ]; then pg_fetch_only=$f; fi
done
verdict_line "Pipeline=64 SQLFetch / PostgreSQL driver, from the execution" "$p64_rate" "$pg_rate" rows/s 0.5
# PostgreSQL's fetch alone only copies rows its execution already holds: the stricter comparison.
verdict_line "Pipeline=64 SQLFetch / PostgreSQL driver's fetch alone" "$p64_rate" "$pg_fetch_only" rows/s 0.5
if [ -n "$rowset_rate" ]; then
  verdict_line "rowset of 1,000 / PostgreSQL driver, from the execution" "$rowset_rate" "$pg_rate" rows/s 0.5
fi

echo "--- the driver's instructions per row and peak RSS in the Pipeline=64 forward fetch"
# Whole runs of 2,000 and 20,000 rows: their difference divides out connecting and counts whatever
# the driver does for the rows, wherever it does it (a read-ahead outside fetch_rows too).
for n in 2000 20000; do
  valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind-p64-$n.out" \
    "$bin/bench_fetch" --rows "$n" --pipeline 64 >/dev/null 2>"$tmp/callgrind-p64.log"
done
object_ir() { python3 "$root/bench/callgrind_objects.py" "$1" | awk -v o="$2" '$0 ~ o { s += $1 } END { print s + 0 }'; }
p64_driver=$(per_unit "$(object_ir "$tmp/callgrind-p64-2000.out" 'libqd6odbc\\.so')" \
  "$(object_ir "$tmp/callgrind-p64-20000.out" 'libqd6odbc\\.so')" 18000)
p64_all=$(per_unit "$(object_ir "$tmp/callgrind-p64-2000.out" .)" "$(object_ir "$tmp/callgrind-p64-20000.out" .)" 18000)
echo "driver instructions per fetched row, Pipeline=64 = ${p64_driver%.*} (callgrind, 20,000 - 2,000 rows;" \
  "all code in the process: ${p64_all%.*}; target <= 1000: $(verdict "$p64_driver" 1000 "<="))"
small=$(syscalls "$tmp/strace-p64-small" "$bin/bench_fetch" --rows 2000 --pipeline 64)
big=$(syscalls "$tmp/strace-p64-big" "$bin/bench_fetch" --rows 20000 --pipeline 64)
echo "system calls per fetched row, Pipeline=64 = $(per_unit "$small" "$big" 18000) (strace, 20,000 - 2,000 rows; Pipeline=1 gives 2)"
breakdown "$tmp/strace-p64-small" "$tmp/strace-p64-big" 18000
read -r rss_small grow_small < <(rss_runs 2000 --pipeline 64)
read -r rss_big grow_big < <(rss_runs 200000 --pipeline 64)
echo "peak RSS, Pipeline=64 (largest of 3 runs): 2,000 rows $rss_small kB, 200,000 rows $rss_big kB;" \
  "growth while fetching: $grow_small kB and $grow_big kB (target < 5120 kB and flat: $(
rss_verdict))"

echo "--- parameter array: 100,000 rows in executions of 1,000 sets (3 parameters, column-wise) against single executions"
insert_single() { "$bin/bench_insert" --count 20000 --pipeline 64; }
insert_array() { "$bin/bench_insert" --count 100000 --paramset 1000 --pipeline 64; }
pair "1,000 sets" rows/s insert_single insert_array
verdict_line "parameter array of 1,000 sets / single executions" "$test_best" "$base_best" rows/s 20
if [ -n "$test_best" ]; then
  echo "qdserver CPU per inserted row in the arrays = $(per_unit_us 0 "$test_cpu" $((ROUNDS * 100000))) us"
fi

echo "--- short queries (prepared one-row SELECT, SQLFetch, SQLCloseCursor), 20,000 in a loop"
short_p1() { "$bin/bench_short" --count 20000 --pipeline 1; }
short_p64() { "$bin/bench_short" --count 20000 --pipeline 64; }
pair "Pipeline=64" queries/s short_p1 short_p64
verdict_line "short queries Pipeline=64 / Pipeline=1" "$test_best" "$base_best" queries/s 2
if [ -n "$pg_ok" ]; then echo "  PostgreSQL driver: $(QD_DSN=pgbench "$bin/bench_short" --count 20000)"; fi

if [ -z "$only_many" ]; then
  echo "=== qdserver's own instructions and system calls per request"
  "$root/bench/server_costs.sh" "$build"
fi
