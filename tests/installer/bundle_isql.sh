#!/usr/bin/env bash
# From the release folder to a query: install with qdsetup into a temporary
# directory, register the driver with odbcinst from the shipped template, start
# qdserver and run isql through a data source that uses the installed driver.
#
# usage: bundle_isql.sh BUNDLE_DIR QDSERVER [SANITIZER_PRELOAD]
set -euo pipefail

bundle=$1
qdserver=$2
preload=${3:-}

fail() { echo "FAILED: $*"; exit 1; }

for f in qdsetup qdodbc.a qdodbcu.a odbcinst.ini; do
    [ -e "$bundle/$f" ] || fail "the release folder $bundle has no $f"
done

tmp=$(mktemp -d)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# 1. Install from the release folder, as a user would.
install_dir="$tmp/lib with blank"
out=$(cd "$bundle" && printf '%s\n' "$install_dir" | ./qdsetup) || fail "qdsetup failed: $out"
case $out in *"Installation successful."*) ;; *) fail "qdsetup did not report success: $out" ;; esac
cmp "$bundle/qdodbc.a" "$install_dir/qdodbc.a" || fail "qdodbc.a was not installed"
cmp "$bundle/qdodbcu.a" "$install_dir/qdodbcu.a" || fail "qdodbcu.a was not installed"

# 2. Register it from the template, in a private ODBC configuration.
export ODBCSYSINI="$tmp/sys" ODBCINI="$tmp/odbc.ini"
mkdir "$ODBCSYSINI"
: >"$ODBCSYSINI/odbcinst.ini"
: >"$ODBCINI"
sed "s|^Driver *=.*|Driver = $install_dir/qdodbc.a|" "$bundle/odbcinst.ini" >"$tmp/driver.ini"
odbcinst -i -d -f "$tmp/driver.ini" >/dev/null || fail "odbcinst could not register the driver"
driver=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$bundle/odbcinst.ini")
odbcinst -q -d -n "$driver" | grep -qx "Driver=$install_dir/qdodbc.a" ||
    fail "odbcinst does not list $driver with the installed library"

[ -x "$qdserver" ] || fail "qdserver is not built ($qdserver)"

# 3. A server on a free port, with its own database.
"$qdserver" --port 0 --port-file "$tmp/port" --sample --database "$tmp/db.sqlite" >"$tmp/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "qdserver exited: $(cat "$tmp/server.log")"
    sleep 0.1
done
port=$(tr -dc 0-9 <"$tmp/port")
[ -n "$port" ] || fail "qdserver wrote no port within 10 s: $(cat "$tmp/server.log")"

cat >"$ODBCINI" <<EOF
[qdbundle]
Driver     = $driver
Server     = 127.0.0.1
ServerPort = $port
Encryption = No
EOF

# 4. isql through the installed driver. Foreign programs loading a sanitized
# driver need the sanitizer runtimes first.
# The answer is computed by the server, so it cannot be an echo of the input.
id=$$
expected=$((id + 1000000))
isql_out=$(printf '%s\n' \
    "CREATE TABLE bundle_check (id INTEGER, note VARCHAR(40))" \
    "INSERT INTO bundle_check VALUES ($id, 'from the bundle')" \
    "SELECT id + 1000000 FROM bundle_check" |
    LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 timeout 60 isql -b -v qdbundle 2>&1) && status=0 || status=$?
[ "$status" -eq 0 ] || fail "isql exited with $status: $isql_out"
case $isql_out in
    *"$expected"*) echo "isql reached qdserver through the installed driver" ;;
    *) fail "isql did not return the inserted row: $isql_out" ;;
esac
