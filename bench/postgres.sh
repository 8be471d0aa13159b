# shellcheck shell=bash
# Sourced by bench/run_all.sh: a private PostgreSQL cluster for the comparison figures, in a
# temporary directory of its own on a free port, with the benchmark table bench_rows holding the
# same columns and values as qdserver's (fetch --setup), and the PostgreSQL ODBC driver registered
# as "PostgreSQL Unicode" in the benchmark's odbcinst.ini ($1 of pg_register) with a data source
# pgbench in its odbc.ini ($2), at the driver's defaults.
#   pg_start ROWS   pg_register ODBCINST ODBCINI   pg_stop
# PostgreSQL will not run as root: then the cluster belongs to the unprivileged user postgres
# (made by the Debian package) and its commands run through runuser.

pg_dir='' pg_port='' pg_bin=''
pg_as() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
pg_start() {
  local rows=$1 initdb
  # The package installs its server programs outside PATH, one directory per major version.
  initdb=$(dpkg -S '*/bin/initdb' 2>/dev/null | awk '{ print $2 }' | sort -V | tail -n 1)
  [ -x "$initdb" ] || { echo "PostgreSQL's initdb not found (scripts/deps.sh --bench installs it)" >&2; return 1; }
  pg_bin=$(dirname "$initdb")
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/qd-bench-pg.XXXXXX")
  [ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir"
  pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  pg_as "$pg_bin/initdb" -D "$pg_dir/data" -U bench --auth=trust -E UTF8 --locale=C.UTF-8 >"$pg_dir/initdb.log" 2>&1 ||
    { cat "$pg_dir/initdb.log" >&2; return 1; }
  pg_as "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
    -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1" start >/dev/null ||
    { cat "$pg_dir/server.log" >&2; return 1; }
  # The same values as fetch --setup makes from qdserver's series table: a is id's place in its
  # block of 10,000.
  pg_as "$pg_bin/psql" -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U bench -d postgres >/dev/null <<SQL
CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, name CHAR(20), amount NUMERIC(10,2), day DATE);
INSERT INTO bench_rows
  SELECT id, 'name ' || id, ((a * 37) % 100000) / 4.0, DATE '2000-01-01' + (a % 7300)
  FROM (SELECT id, (id - 1) % 10000 + 1 AS a FROM generate_series(1, $rows) AS id) AS s;
VACUUM ANALYZE bench_rows;
SQL
}
pg_register() {
  local lib
  lib=$(dpkg -L odbc-postgresql 2>/dev/null | grep '/psqlodbcw\.so$' | head -n 1)
  [ -n "$lib" ] || { echo "the PostgreSQL ODBC driver is not installed (scripts/deps.sh --bench)" >&2; return 1; }
  printf '[PostgreSQL Unicode]\nDriver = %s\n' "$lib" >>"$1"
  printf '[pgbench]\nDriver = PostgreSQL Unicode\nServername = 127.0.0.1\nPort = %s\nDatabase = postgres\nUsername = bench\n' \
    "$pg_port" >>"$2"
}
pg_stop() {
  if [ -n "$pg_dir" ]; then
    pg_as "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
    pg_dir=
  fi
}
