#!/usr/bin/env bash
# The main job: build everything, start qdserver on its sample SQLite database, register
# the driver and a data source in a project-local unixODBC configuration, run queries
# through isql, and stop the server.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/normal -DQD_SANITIZE=OFF >/dev/null
cmake --build build/normal -j "$(nproc)"

top=$(pwd)
work=$top/run
mkdir -p "$work/odbc"
driver=$top/build/normal/lib/libqd6odbc.so

"$top/build/normal/bin/qdserver" --database "$work/sample.db" --sample --port 0 --port-file "$work/port" \
    2>"$work/qdserver.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "qdserver did not start; see $work/qdserver.log" >&2; exit 1; }
port=$(cat "$work/port")

cat >"$work/odbc/odbcinst.ini" <<INI
[QD6 ODBC Driver]
Description = Kelo QD ODBC driver
Driver = $driver
Setup = $driver
Threading = 0
INI
cat >"$work/odbc/odbc.ini" <<INI
[qdsample]
Driver = QD6 ODBC Driver
Description = qdserver sample database
Server = 127.0.0.1
ServerPort = $port
Database = sample
Encryption = No
Charset = UTF-8
TrimTrailingBlanks = Yes
Pipeline = 64
INI
export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini

echo "qdserver listening on 127.0.0.1:$port; data source 'qdsample' registered in $ODBCSYSINI"
echo "--- isql -v qdsample"
isql -v -b qdsample <<'SQL'
SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name
SELECT * FROM customers ORDER BY id
SELECT * FROM all_types
SQL
