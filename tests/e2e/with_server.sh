#!/usr/bin/env bash
# Runs one end-to-end test against a qdserver of its own: a fresh sample database on a free port,
# the driver and a data source registered in a unixODBC configuration that only this test sees.
#
#   with_server.sh --server QDSERVER --driver LIBQD6ODBC [--preload LIBS] [--tls]
#                  [--server-arg ARG]... [--dsn-key KEY=VALUE]... -- COMMAND ARGS...
#
# The command runs in the test's temporary directory with ODBCSYSINI and ODBCINI set and
#   QD_DSN     data source name (Server, ServerPort, Database, Encryption=No or, with --tls, Yes)
#   QD_PORT    the server's port
#   QD_DRIVER  the driver's name in odbcinst.ini ("QD6 ODBC Driver")
#   QD_TMP     the temporary directory
#   QD_SERVER_PID_FILE  holds the server's pid; QD_RESTART_SERVER starts it again on the same
#              database and port (for fault tests; the harness stops whichever runs last)
# --tls makes a certificate authority and a server certificate for 127.0.0.1 with the openssl
# tool, runs the server with them and the data source with Encryption=Yes, trusting that
# authority through SSL_CERT_FILE.
# --dsn-key adds a line to the data source (Charset=UTF-8, TrimTrailingBlanks=Yes) for clients
# that are run with a data source set up as their users set it up.
# With QD_E2E_TRACE set to an absolute file name, unixODBC traces every ODBC call of the test
# into it.
# --preload is for programs that are not built with the sanitizers (isql, python3) but load the
# sanitized driver: their runtime must come first. The server is stopped and the directory
# removed whatever happens; the exit status is the command's.
set -uo pipefail

server= driver= preload= tls=
server_args=() dsn_keys=()
while (($#)); do
  case $1 in
    --server) server=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --tls) tls=1; shift ;;
    --server-arg) server_args+=("$2"); shift 2 ;;
    --dsn-key) dsn_keys+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "with_server.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$server" ] || [ -z "$driver" ] || (($# == 0)); then
  echo "usage: with_server.sh --server QDSERVER --driver LIB [--preload LIBS] -- COMMAND..." >&2
  exit 2
fi

# The command runs elsewhere, and odbcinst.ini needs the driver's full path.
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qd-e2e.XXXXXX")
pid=
stop() {
  local status=$?
  # A fault test may have stopped the server or started it again: the latest one is stopped.
  [ -s "$tmp/qdserver.pid" ] && pid=$(cat "$tmp/qdserver.pid")
  if [ -n "$pid" ]; then
    kill -CONT "$pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null
    # A server that does not stop within 5 s is killed: a test must never leave one behind.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  if [ "$status" -ne 0 ] && [ -s "$tmp/qdserver.log" ]; then
    echo "--- qdserver log" >&2
    tail -n 40 "$tmp/qdserver.log" >&2
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT TERM

encryption=No
if [ -n "$tls" ]; then
  (
    cd "$tmp" &&
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=qd e2e CA" &&
      openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" &&
      printf 'subjectAltName = IP:127.0.0.1\n' >server.ext &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
        -extfile server.ext
  ) >"$tmp/openssl.log" 2>&1 || { echo "could not make test certificates" >&2; cat "$tmp/openssl.log" >&2; exit 1; }
  server_args+=(--tls-cert "$tmp/server.pem" --tls-key "$tmp/server.key")
  export SSL_CERT_FILE=$tmp/ca.pem
  encryption=Yes
fi

"$server" --database "$tmp/db.sqlite" --sample --port 0 --port-file "$tmp/port" \
  ${server_args[@]+"${server_args[@]}"} 2>"$tmp/qdserver.log" &
pid=$!
for _ in $(seq 200); do
  [ -s "$tmp/port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$tmp/port" ]; then
  echo "qdserver did not start" >&2
  exit 1
fi
port=$(cat "$tmp/port")
echo "$pid" >"$tmp/qdserver.pid"
# For fault tests: starts the server again on the same database and port.
{
  echo '#!/usr/bin/env bash'
  echo "rm -f $(printf '%q' "$tmp/port")"
  printf '%q ' "$server" --database "$tmp/db.sqlite" --sample --port "$port" --port-file "$tmp/port" \
    ${server_args[@]+"${server_args[@]}"}
  echo "2>>$(printf '%q' "$tmp/qdserver.log") &"
  echo "echo \$! >$(printf '%q' "$tmp/qdserver.pid")"
  echo "for _ in \$(seq 200); do [ -s $(printf '%q' "$tmp/port") ] && exit 0; sleep 0.05; done"
  echo 'exit 1'
} >"$tmp/restart_server.sh"
chmod +x "$tmp/restart_server.sh"
export QD_SERVER_PID_FILE=$tmp/qdserver.pid QD_RESTART_SERVER=$tmp/restart_server.sh

export QD_DRIVER="QD6 ODBC Driver" QD_DSN=qde2e QD_PORT=$port QD_TMP=$tmp
cat >"$tmp/odbcinst.ini" <<INI
[$QD_DRIVER]
Description = Kelo QD ODBC driver
Driver = $driver
Threading = 0
INI
if [ -n "${QD_E2E_TRACE:-}" ]; then
  printf '[ODBC]\nTrace = Yes\nTraceFile = %s\n' "$QD_E2E_TRACE" >>"$tmp/odbcinst.ini"
fi
cat >"$tmp/odbc.ini" <<INI
[$QD_DSN]
Driver = $QD_DRIVER
Description = qdserver sample database
Server = 127.0.0.1
ServerPort = $port
Database = sample
Encryption = $encryption
INI
for key in ${dsn_keys[@]+"${dsn_keys[@]}"}; do
  printf '%s = %s\n' "${key%%=*}" "${key#*=}" >>"$tmp/odbc.ini"
done
export ODBCSYSINI=$tmp ODBCINI=$tmp/odbc.ini

cd "$tmp"
if [ -n "$preload" ]; then
  LD_PRELOAD=$preload${LD_PRELOAD:+:$LD_PRELOAD} ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} "$@"
else
  "$@"
fi
