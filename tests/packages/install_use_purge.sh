#!/usr/bin/env bash
# Installs the packages made by build_and_lint.sh, connects through isql with the driver name
# the package registered to the packaged qdserver (started by hand as its system user, not by
# systemd), and purges them. The machine's ODBC configuration (/etc/odbcinst.ini, /etc/odbc.ini)
# must then be byte for byte what it was. A driver entry of the same name that names another
# library is left alone by installation and removal.
#
# usage: install_use_purge.sh PACKAGE_DIR
# Needs root; skipped (status 77) without it, and when qd6odbc or qdserver is on the machine
# already, since the test ends by purging them.
set -euo pipefail

packages=$1
driver_name="QD6 ODBC Driver"
odbc_files=(/etc/odbcinst.ini /etc/odbc.ini)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
for tool in dpkg odbcinst isql setpriv flock systemd-analyze; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
for package in qd6odbc qdserver; do
    [ -f "$packages/$package.deb" ] || fail "$packages/$package.deb is missing (made by packages.build)"
done
# The system configuration is what this test is about.
unset ODBCSYSINI ODBCINSTINI ODBCINI

# One run per machine at a time, whatever build tree it comes from.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 9>"$lock_dir/qd6odbc-packages-test.lock"
flock -w 300 9 || fail "another run of this test holds the lock"

for package in qd6odbc qdserver; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = not-installed ] ||
        skip "$package is on this machine already ($state); the test would purge it"
done

tmp=$(mktemp -d)
chmod 0711 "$tmp"
mkdir "$tmp/before"
for f in "${odbc_files[@]}"; do
    [ ! -e "$f" ] || cp -p "$f" "$tmp/before/"
done
user_existed=$(getent passwd qdserver >/dev/null && echo yes || echo no)
server_pid=

# Stops the server, purges what is left, and puts the ODBC files back if they differ (after the
# check below has already failed the test).
cleanup() {
    local status=$?
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    dpkg --purge qd6odbc qdserver >/dev/null 2>&1 || true
    rm -rf /var/lib/qdserver
    for f in "${odbc_files[@]}"; do
        local saved=$tmp/before/$(basename "$f")
        if [ -e "$saved" ] && ! cmp -s "$saved" "$f"; then
            cp -p "$saved" "$f" && echo "restored $f"
        fi
    done
    if [ "$user_existed" = no ] && getent passwd qdserver >/dev/null; then
        userdel qdserver 2>/dev/null || true
        ! getent group qdserver >/dev/null || groupdel qdserver 2>/dev/null || true
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

entry() { odbcinst -q -d -n "$driver_name" 2>/dev/null; }

# 1. Another driver under our name: the maintainer scripts that install and remove the driver
# leave it alone (run here by themselves on a configuration of the test's own, which they reach
# through ODBCSYSINI as odbcinst does).
mkdir "$tmp/foreign"
printf '[%s]\nDriver=/opt/other/libother.so\nUsageCount=1\n\n[Other]\nDriver=/opt/other/libx.so\n' \
    "$driver_name" >"$tmp/foreign/odbcinst.ini"
cp "$tmp/foreign/odbcinst.ini" "$tmp/foreign.orig"
dpkg-deb -e "$packages/qd6odbc.deb" "$tmp/control"
out=$(ODBCSYSINI=$tmp/foreign "$tmp/control/postinst" configure 2>&1) || fail "postinst configure: $out"
case $out in *"left as it is"*) ;; *) fail "postinst did not say it left the other entry: $out" ;; esac
for step in remove purge; do
    out=$(ODBCSYSINI=$tmp/foreign "$tmp/control/postrm" "$step" 2>&1) || fail "postrm $step: $out"
done
cmp -s "$tmp/foreign.orig" "$tmp/foreign/odbcinst.ini" ||
    fail "the maintainer scripts changed another driver's entry: $(cat "$tmp/foreign/odbcinst.ini")"

# 2. Both packages on the system configuration; installing qd6odbc again (an upgrade to the same
# version) keeps one registration.
out=$(dpkg -i "$packages/qd6odbc.deb" "$packages/qdserver.deb" 2>&1) || fail "dpkg -i: $out"
out=$(dpkg -i "$packages/qd6odbc.deb" 2>&1) || fail "dpkg -i qd6odbc again: $out"
library=$(entry | sed -n 's/^Driver=//p')
[ -n "$library" ] && [ -f "$library" ] || fail "no registered driver library: $(entry)"
for line in "Setup=$library" "Threading=0" "UsageCount=1"; do
    entry | grep -qx "$line" || fail "the driver entry lacks $line: $(entry)"
done

# 3. The server's user, files and unit.
getent passwd qdserver >/dev/null || fail "no user qdserver"
[ "$(stat -c '%U:%G %a' /var/lib/qdserver)" = "qdserver:qdserver 750" ] ||
    fail "data directory: $(stat -c '%U:%G %a' /var/lib/qdserver)"
[ "$(stat -c '%U:%G %a' /etc/qdserver/users)" = "root:qdserver 640" ] ||
    fail "users file: $(stat -c '%U:%G %a' /etc/qdserver/users)"
! setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/qdserver/users >/dev/null 2>&1 ||
    fail "another user can read the users file"
unit=/usr/lib/systemd/system/qdserver.service
[ -f "$unit" ] || fail "no unit $unit"
! compgen -G "/etc/systemd/system/*.wants/qdserver.service" >/dev/null || fail "the unit is enabled"
systemd-analyze verify --man=no "$unit" >"$tmp/verify.log" 2>&1 || fail "unit: $(cat "$tmp/verify.log")"

# 4. A user of the test's own, the packaged server as its user on the data directory, and isql
# through the registered driver name.
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$password" | /usr/sbin/qdserver --hash-password pkgtest --iterations 1000 >>/etc/qdserver/users
install -d -o qdserver -g qdserver -m 0700 "$tmp/run"
setpriv --reuid=qdserver --regid=qdserver --init-groups /usr/sbin/qdserver \
    --database /var/lib/qdserver/pkgtest.db --users /etc/qdserver/users --port 0 \
    --port-file "$tmp/run/port" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/run/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "qdserver exited: $(cat "$tmp/server.log")"
    sleep 0.1
done
[ -s "$tmp/run/port" ] || fail "qdserver wrote no port: $(cat "$tmp/server.log")"
cat >"$tmp/odbc.ini" <<INI
[qdpackages]
Driver = $driver_name
Server = 127.0.0.1
ServerPort = $(cat "$tmp/run/port")
Database = packages
UID = pkgtest
Password = $password
Encryption = No
INI
# The answer is computed by the server, so it cannot be an echo of the input.
id=$$
out=$(printf '%s\n' "CREATE TABLE package_check (id INTEGER)" "INSERT INTO package_check VALUES ($id)" \
    "SELECT id + 1000000 FROM package_check" | ODBCINI=$tmp/odbc.ini timeout 60 isql -b -v qdpackages 2>&1) ||
    fail "isql: $out"
case $out in *"$((id + 1000000))"*) ;; *) fail "isql did not return the row: $out" ;; esac
kill "$server_pid"
wait "$server_pid" || fail "qdserver did not stop cleanly: $(cat "$tmp/server.log")"
server_pid=

# 5. Purge: the registration and the package's files go, the database stays.
out=$(dpkg --purge qd6odbc qdserver 2>&1) || fail "dpkg --purge: $out"
! entry >/dev/null || fail "the driver entry is still there: $(entry)"
for gone in "$library" /etc/qdserver /etc/default/qdserver "$unit"; do
    [ ! -e "$gone" ] || fail "$gone is still there after purging"
done
[ -f /var/lib/qdserver/pkgtest.db ] || fail "purging removed the database"
case $out in *"/var/lib/qdserver kept"*) ;; *) fail "purging did not say it kept the database: $out" ;; esac
rm -rf /var/lib/qdserver
for f in "${odbc_files[@]}"; do
    saved=$tmp/before/$(basename "$f")
    if [ -e "$saved" ]; then
        cmp -s "$saved" "$f" || fail "$f changed: $(diff "$saved" "$f" || true)"
    else
        [ ! -e "$f" ] || fail "$f did not exist before and does now"
    fi
done
echo "installed, used through isql as \"$driver_name\", purged; ODBC configuration unchanged"
