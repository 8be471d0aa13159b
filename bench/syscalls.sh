#!/usr/bin/env bash
# System calls per exchange, counted by strace on the driver's process only (the peer
# runs in a child that strace does not follow). Two runs of different length cancel
# the connect and start-up calls out.
#   bench/syscalls.sh [path/to/bench_exchange_syscalls]
set -euo pipefail
bench=${1:-$(dirname "$0")/bench_exchange_syscalls}
command -v strace >/dev/null || { echo "strace is needed (scripts/deps.sh installs it)"; exit 1; }
short=200
long=5200
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
strace -c -o "$dir/short" "$bench" $short >/dev/null
strace -c -o "$dir/long" "$bench" $long >"$dir/report"
# strace -c rows: % time, seconds, usecs/call, calls, [errors,] syscall
awk -v n=$((long - short)) '
  FNR == 1 { file++ }
  $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { calls[file, $NF] = $4; names[$NF] = 1 }
  END {
    split("sendto send sendmsg write recvfrom recv recvmsg read poll ppoll select pselect6 fcntl", io, " ")
    for (i in io) if (io[i] in names) {
      d = (calls[2, io[i]] - calls[1, io[i]]) / n
      if (d > 0.0005) { printf "  %-9s %.3f\n", io[i], d; total += d }
    }
    printf "socket system calls per exchange (plain TCP, strace): %.3f\n", total
  }' "$dir/short" "$dir/long"
sed 's/^/  /' "$dir/report"
