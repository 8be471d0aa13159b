#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need, when missing;
# with --bench also those of the benchmarks.
set -euo pipefail
pkgs=(cmake make g++ pkg-config unixodbc unixodbc-dev odbcinst libssl-dev openssl
      libsqlite3-dev sqlite3 googletest libgtest-dev libcli11-dev python3 python3-pyodbc
      util-linux procps
      libgtk-3-0 xvfb xdotool imagemagick  # the setup dialogs (GTK, loaded at run time) and their test
      clang-format  # the formatting test
      lintian dpkg-dev file adduser systemd  # the Debian packages and their test (systemd-analyze)
      strace)  # strace: bench/syscalls.sh and bench/run_all.sh only
# The ODBC clients of tests/e2e/clients, without their recommendations (R's would bring a
# compiler tool chain and its documentation).
clients=(php-cli php-odbc libdbd-odbc-perl r-base-core r-cran-rodbc)
# valgrind (instruction counts), and PostgreSQL with its ODBC driver (the comparison figures):
# bench/run_all.sh only, which passes --bench.
if [ "${1:-}" = --bench ]; then pkgs+=(valgrind postgresql odbc-postgresql); fi
# clang (with libFuzzer): only for a -DQD_FUZZ=ON build, asked for with --fuzz.
if [ "${1:-}" = --fuzz ]; then pkgs+=(clang); fi
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t missing_pkgs < <(missing "${pkgs[@]}")
mapfile -t missing_clients < <(missing "${clients[@]}")
if ((${#missing_pkgs[@]} + ${#missing_clients[@]})); then
  echo "installing: ${missing_pkgs[*]} ${missing_clients[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  export DEBIAN_FRONTEND=noninteractive
  if ((${#missing_pkgs[@]})); then $SUDO apt-get install -y -qq "${missing_pkgs[@]}"; fi
  if ((${#missing_clients[@]})); then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing_clients[@]}"
  fi
fi
