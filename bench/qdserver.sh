# Sourced by the benchmark scripts: qdserver on a database in a scratch folder, and a project-local
# unixODBC data source that points at it.

# qd_start BUILD TMP [qdserver options...]: starts qdserver (its pid in `pid`) on TMP/db.sqlite,
# and waits for the port it writes to TMP/port.
qd_start() {
  local build=$1 tmp=$2
  shift 2
  rm -f "$tmp/port"
  "$build/bin/qdserver" --database "$tmp/db.sqlite" --port 0 --port-file "$tmp/port" --log-level warn "$@" \
    2>>"$tmp/qdserver.log" &
  pid=$!
  for _ in $(seq 600); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  [ -s "$tmp/port" ] || { echo "qdserver did not start" >&2; cat "$tmp/qdserver.log" >&2; exit 1; }
}

# qd_data_source TMP DRIVER_LIB NAME [LINE...]: the driver and the data source NAME (plain TCP,
# database bench, the port in TMP/port, then each LINE) in TMP, exported for the driver manager
# and the benchmarks (QD_DSN).
qd_data_source() {
  local tmp=$1 driver=$2 name=$3
  shift 3
  printf '[QD6 ODBC Driver]\nDriver = %s\nThreading = 0\n' "$driver" >"$tmp/odbcinst.ini"
  {
    printf '[%s]\nDriver = QD6 ODBC Driver\nServer = 127.0.0.1\nServerPort = %s\nDatabase = bench\nEncryption = No\n' \
      "$name" "$(cat "$tmp/port")"
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$tmp/odbc.ini"
  export ODBCSYSINI=$tmp ODBCINI=$tmp/odbc.ini QD_DSN=$name
}
