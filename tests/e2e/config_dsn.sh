#!/usr/bin/env bash
# A data source added, changed and removed through SQLConfigDataSource (unixODBC finds ConfigDSN
# through the driver's Setup entry), and isql connecting through it in between.
#   config_dsn.sh SETUP_CLIENT ISQL     (run by with_server.sh)
set -euo pipefail
client=$1 isql=$2
ini=$ODBCSYSINI/odbc.ini
# The harness registers the driver library; its Setup entry is the same library.
sed -i "s|^Driver = \(.*\)|&\nSetup = \1|" "$ODBCSYSINI/odbcinst.ini"
unset DISPLAY

fail() { echo "FAIL: $*"; echo "--- odbc.ini"; cat "$ini"; exit 1; }
# The keys of one section of odbc.ini, "key=value" a line, blanks around "=" dropped.
section() { awk -v s="[$1]" '/^\[/{on=($0==s); next} on && /=/{sub(/ *= */,"="); print}' "$ini"; }
query() { echo "SELECT name FROM customers WHERE id = 1" | "$isql" -b -d'|' "$1" 2>&1; }

"$client" configure add "$QD_DRIVER" DSN=x Server=127.0.0.1 ServerPort="$QD_PORT" Database=sample Encryption=No ||
  fail "add"
# Written in the driver's order of keys.
[ "$(section x)" = "$(printf 'Driver=%s\nDatabase=sample\nServer=127.0.0.1\nServerPort=%s\nEncryption=No' \
  "$QD_DRIVER" "$QD_PORT")" ] || fail "add wrote $(section x)"
out=$(query x) || fail "isql through the added data source: $out"
echo "isql through x: $out"
[ -n "$out" ] || fail "isql printed nothing"

# A change keeps the keys it does not name.
# Port 1 has no server: the change shows as a refused connection.
"$client" configure config "$QD_DRIVER" DSN=x Description="changed by ConfigDSN" ServerPort=1 || fail "config"
section x | grep -qx 'Description=changed by ConfigDSN' || fail "config did not write Description"
section x | grep -qx 'ServerPort=1' || fail "config did not write ServerPort"
section x | grep -qx 'Database=sample' || fail "config lost Database"
if out=$(query x); then fail "isql connected through port 1: $out"; fi
"$client" configure config "$QD_DRIVER" DSN=x ServerPort="$QD_PORT" || fail "config back"
query x >/dev/null || fail "isql after changing back"

# Refused: a name too long to be a data source's, and one that would break odbc.ini.
out=$("$client" configure add "$QD_DRIVER" DSN=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa Server=h) && fail "long name added"
grep -q 'installer error 9: Data source name longer than 31 characters' <<<"$out" || fail "long name: $out"
out=$("$client" configure add "$QD_DRIVER" 'DSN=a]b' Server=h) && fail "a]b added"
grep -q 'installer error 9: Data source name contains' <<<"$out" || fail "a]b: $out"

"$client" configure remove "$QD_DRIVER" DSN=x || fail "remove"
[ -z "$(section x)" ] || fail "remove left $(section x)"
grep -q '^\[x\]' "$ini" && fail "remove left the section"
if out=$(query x); then fail "isql connected through a removed data source: $out"; fi
echo "added, changed and removed x through SQLConfigDataSource"

# A file data source needs its dialog: without a window it fails, and with one but no display
# nothing is shown, which ends like a Cancel (SQL_NO_DATA). Neither writes the file.
out=$("$client" savefile "DRIVER={$QD_DRIVER};SAVEFILE=$QD_TMP/new.dsn") && fail "SAVEFILE without a window: $out"
grep -q '^diag IM008 -1 .*Dialog failed' <<<"$out" || fail "SAVEFILE without a window: $out"
status=0
out=$("$client" savefile --window "DRIVER={$QD_DRIVER};SAVEFILE=$QD_TMP/new.dsn") || status=$?
[ "$status" -eq 3 ] || fail "SAVEFILE with a window and no display: status $status, $out"
[ ! -e "$QD_TMP/new.dsn" ] || fail "a file data source was written without its dialog"
echo "SAVEFILE without a dialog: IM008 without a window, SQL_NO_DATA without a display"
