#!/usr/bin/env bash
# The setup dialogs for real: GTK on a virtual X server. Each dialog is opened through the
# entry point an application uses (SQLConfigDataSource with a window, SQLDriverConnect with
# SAVEFILE), filled with xdotool as a user would with the keyboard, and closed with OK or
# Cancel; then what was written is checked, and isql connects through it. A screenshot of
# each dialog is kept in ARTIFACTS.
#   setup_dialogs.sh SETUP_CLIENT ISQL ARTIFACTS     (run by with_server.sh)
# Exits 77 (skipped) only when Xvfb, xdotool, ImageMagick's import or GTK 3 is missing.
set -uo pipefail
client=$1 isql=$2 artifacts=$3
ini=$ODBCSYSINI/odbc.ini
caption="Corvane Software QD Server 6.0.1 Setup"

missing=()
for tool in Xvfb xdotool import; do command -v "$tool" >/dev/null || missing+=("$tool"); done
gtk=$({ ldconfig -p 2>/dev/null || /sbin/ldconfig -p; } | grep 'libgtk-3\.so\.0 ' || true)
[ -n "$gtk" ] || missing+=("libgtk-3.so.0")
if ((${#missing[@]})); then
  echo "SKIP: missing ${missing[*]} (scripts/deps.sh installs xvfb, xdotool, imagemagick and libgtk-3-0)"
  exit 77
fi
mkdir -p "$artifacts"
sed -i "s|^Driver = \(.*\)|&\nSetup = \1|" "$ODBCSYSINI/odbcinst.ini"

# The X tools load no driver: a sanitizer runtime that the harness preloads is not theirs.
xdotool() { env -u LD_PRELOAD xdotool "$@"; }
import() { env -u LD_PRELOAD import "$@"; }

xvfb= client_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
}
trap cleanup EXIT

# Xvfb picks a display number nobody uses and tells it through a file descriptor.
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$QD_TMP/display" \
  >"$QD_TMP/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$QD_TMP/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$QD_TMP/display" ]; then
  echo "FAIL: Xvfb did not start"
  cat "$QD_TMP/xvfb.log"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$QD_TMP/display")"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
echo "Xvfb on $DISPLAY"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
section() { awk -v s="[$1]" '/^\[/{on=($0==s); next} on && /=/{sub(/ *= */,"="); print}' "$ini"; }

# Starts the client in the background and waits (bounded) for a window titled $1.
open_dialog() {
  local title=$1
  shift
  "$client" "$@" >"$QD_TMP/client.out" 2>&1 &
  client_pid=$!
  wid=$(timeout 20 env -u LD_PRELOAD xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
  if [ -z "$wid" ]; then
    echo "no window \"$title\" within 20 s; the client said:"
    cat "$QD_TMP/client.out"
    return 1
  fi
  # Let GTK draw before it is typed into and photographed.
  sleep 0.5
  xdotool windowfocus --sync "$wid"
}
# Types into the field whose mnemonic is $1 (the field's text is selected first).
fill() {
  xdotool key --clearmodifiers "alt+$1"
  xdotool type --delay 20 "$2"
}
shot() { import -window "$wid" "$artifacts/$1.png" || fail "screenshot $1"; }
# Waits (bounded) for the client and returns its exit status.
finish() {
  local status
  for _ in $(seq 100); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$client_pid" 2>/dev/null; then
    echo "the client did not end; its dialog is still open"
    kill "$client_pid"
  fi
  wait "$client_pid"
  status=$?
  client_pid=
  cat "$QD_TMP/client.out"
  return $status
}
ok() { xdotool key Return; }
# The window is centred on the 1024 x 768 screen (GTK may round by a pixel).
centred() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local dx=$((X - (1024 - WIDTH) / 2)) dy=$((Y - (768 - HEIGHT) / 2))
  ((dx * dx <= 4 && dy * dy <= 4)) || fail "a ${WIDTH}x$HEIGHT window at $X,$Y is not centred"
  echo "window of ${WIDTH}x$HEIGHT at $X,$Y"
}
# Cancel is the last button: from the check box, past OK.
cancel() {
  xdotool key --clearmodifiers alt+e
  xdotool key Tab Tab space
}

echo "--- ConfigDSN, a new data source, OK"
if open_dialog "$caption" configure --window add "$QD_DRIVER"; then
  fill n dlg1
  fill s 127.0.0.1
  fill p "$QD_PORT"
  fill d sample
  fill u DEFAULTUSER
  xdotool key --clearmodifiers alt+e # a new data source starts encrypted: clear the box
  shot config_dsn_add
  centred
  ok
  finish || fail "add through the dialog returned FALSE"
  expected=$(printf 'Driver=%s\nDatabase=sample\nDescription=\nUID=DEFAULTUSER\nPassword=\nServer=127.0.0.1\nServerPort=%s\nLocalPort=\nEncryption=No' \
    "$QD_DRIVER" "$QD_PORT")
  [ "$(section dlg1)" = "$expected" ] || fail "dlg1 holds: $(section dlg1)"
  out=$(echo "SELECT name FROM customers WHERE id = 1" | "$isql" -b -d'|' dlg1 2>&1) ||
    fail "isql through dlg1: $out"
  echo "isql through dlg1: $out"
else
  fail "the data-source dialog did not open"
fi

echo "--- ConfigDSN, the same data source, Cancel"
before=$(section dlg1)
if open_dialog "$caption" configure --window config "$QD_DRIVER" DSN=dlg1; then
  fill c "not written"
  shot config_dsn_cancel
  cancel
  finish && fail "Cancel returned TRUE"
  grep -q 'installer error 16' "$QD_TMP/client.out" || fail "no installer error for Cancel"
  [ "$(section dlg1)" = "$before" ] || fail "Cancel changed dlg1: $(section dlg1)"
else
  fail "the data-source dialog did not open for a change"
fi

echo "--- ConfigDSN, renamed and described, OK"
if open_dialog "$caption" configure --window config "$QD_DRIVER" DSN=dlg1; then
  fill n dlg2
  fill c "described in the dialog"
  shot config_dsn_rename
  ok
  finish || fail "rename returned FALSE"
  [ -z "$(section dlg1)" ] || fail "dlg1 still there after the rename"
  section dlg2 | grep -qx 'Description=described in the dialog' || fail "dlg2 holds: $(section dlg2)"
  section dlg2 | grep -qx 'Server=127.0.0.1' || fail "dlg2 lost its server: $(section dlg2)"
else
  fail "the data-source dialog did not open for a rename"
fi

echo "--- ConfigDSN, a name the installer refuses: the warning box"
if open_dialog "$caption" configure --window add "$QD_DRIVER"; then
  fill n "bad(name)"
  fill s h
  ok
  warning=$(timeout 20 env -u LD_PRELOAD xdotool search --sync --onlyvisible --name "^Data Source Setup\$" 2>/dev/null | head -n 1)
  if [ -n "$warning" ]; then
    sleep 0.5
    wid=$warning
    shot config_dsn_warning
    centred
    xdotool windowfocus --sync "$wid"
    xdotool key Return
  else
    fail "no warning box"
  fi
  finish && fail "a refused name returned TRUE"
  grep -q 'installer error 18: The data source "bad(name)" could not be registered' "$QD_TMP/client.out" ||
    fail "no installer error for the refused name"
  grep -q '^\[bad' "$ini" && fail "the refused name was written"
else
  fail "the data-source dialog did not open for the refused name"
fi

echo "--- SQLDriverConnect with SAVEFILE, OK"
dsn_file=$QD_TMP/fromdialog.dsn
if open_dialog "$caption" savefile --window "DRIVER={$QD_DRIVER};SAVEFILE=$dsn_file"; then
  fill s 127.0.0.1
  fill p "$QD_PORT"
  fill d sample
  xdotool key --clearmodifiers alt+e
  shot savefile_ok
  ok
  finish || fail "SAVEFILE returned an error"
  grep -q "^out .*Encryption=No;ServerPort=$QD_PORT;Server=127.0.0.1;Database=sample;SAVEFILE=$dsn_file;" \
    "$QD_TMP/client.out" || fail "SAVEFILE answered otherwise"
  if [ -f "$dsn_file" ]; then
    echo "--- $dsn_file"
    cat "$dsn_file"
    grep -qi '^Database *= *sample' "$dsn_file" || fail "the file DSN has no Database"
    out=$(echo "SELECT name FROM customers WHERE id = 1" | "$isql" -b -d'|' -k "FILEDSN=$dsn_file" 2>&1) ||
      fail "isql through the file data source: $out"
    echo "isql through $dsn_file: $out"
  else
    fail "the driver manager wrote no $dsn_file"
  fi
else
  fail "the file data-source dialog did not open"
fi

echo "--- SQLDriverConnect with SAVEFILE, Cancel"
if open_dialog "$caption" savefile --window "DRIVER={$QD_DRIVER};SAVEFILE=$QD_TMP/cancelled.dsn"; then
  shot savefile_cancel
  cancel
  finish
  status=$?
  [ "$status" -eq 3 ] || fail "Cancel did not give SQL_NO_DATA (status $status)"
  [ -e "$QD_TMP/cancelled.dsn" ] && fail "Cancel wrote a file"
else
  fail "the file data-source dialog did not open for Cancel"
fi

ls "$artifacts"
if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all dialogs behaved; screenshots in $artifacts"
