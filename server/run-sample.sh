#!/usr/bin/env bash
# Starts qdserver on the sample database (created on the first run, in run/sample.db) on a free
# port, then either runs the command given after "--" with QD_PORT set to that port, or waits for
# Ctrl-C; the server is stopped afterwards in both cases.
#   server/run-sample.sh [qdserver options] [-- command args...]
# QD_BUILD names the build directory (default build/normal); it is built when qdserver is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QD_BUILD:-$root/build/normal}
bin=$build/bin/qdserver
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target qdserver -j "$(nproc)"
fi
server_args=()
while (($#)) && [ "$1" != "--" ]; do server_args+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
run=$root/run
mkdir -p "$run"
rm -f "$run/port"
"$bin" --database "$run/sample.db" --sample --port 0 --port-file "$run/port" ${server_args[@]+"${server_args[@]}"} &
pid=$!
stop() { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 100); do [ -s "$run/port" ] && break; kill -0 "$pid" 2>/dev/null || exit 1; sleep 0.1; done
export QD_PORT=$(cat "$run/port")
echo "qdserver (pid $pid) listening on 127.0.0.1:$QD_PORT, database $run/sample.db" >&2
if (($#)); then
  "$@"
else
  echo "Ctrl-C stops it." >&2
  trap 'exit 0' INT TERM
  wait "$pid"
fi
