/* The storage floor of one insert: SQLite alone, no protocol, no driver. The same table and values
 * as bench/insert.c, one autocommit INSERT at a time on a WAL database with the settings qdserver
 * gives its session connections (synchronous=NORMAL, busy time-out, extended result codes, no
 * connection mutex). Prints microseconds per insert through one prepared statement kept for the
 * whole run (what qdserver's statement cache does), and, for comparison, with a prepare per insert.
 *
 *   storage_floor --dir DIR [--count N] [--synchronous MODE] [--exclusive]
 * The database DIR/storage_floor.db is made anew and removed at the end; put DIR on the file
 * system of the server's database, so that both pay the same for locks and writes.
 * --exclusive takes the database in exclusive locking mode (no file locks per transaction, no
 * other connection): not what a server with several connections can do, shown for the floor
 * under the floor. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void check(sqlite3* db, int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
    fprintf(stderr, "storage_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    exit(1);
}

static void exec(sqlite3* db, const char* sql) {
    check(db, sqlite3_exec(db, sql, NULL, NULL, NULL), sql);
}

static const char* kInsert = "INSERT INTO bench_insert (id, name, value) VALUES (?, ?, ?)";

static void bind_row(sqlite3_stmt* s, long i) {
    char name[32];
    int n = snprintf(name, sizeof name, "name %ld", i % 1000000);
    sqlite3_bind_int64(s, 1, i);
    sqlite3_bind_text(s, 2, name, n, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, (double)i / 4);
}

/* Inserts ids first .. first + count - 1; returns the seconds taken. */
static double run(sqlite3* db, long first, long count, int prepare_each) {
    sqlite3_stmt* s = NULL;
    double t0 = now();
    for (long i = first; i < first + count; ++i) {
        if (!s)
            check(db, sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &s, NULL), "prepare");
        bind_row(s, i);
        check(db, sqlite3_step(s), "insert");
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (prepare_each) {
            sqlite3_finalize(s);
            s = NULL;
        }
    }
    double t1 = now();
    sqlite3_finalize(s);
    return t1 - t0;
}

int main(int argc, char** argv) {
    const char* dir = NULL;
    const char* sync = "NORMAL";
    long count = 20000;
    int exclusive = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!strcmp(argv[i], "--count") && i + 1 < argc)
            count = atol(argv[++i]);
        else if (!strcmp(argv[i], "--synchronous") && i + 1 < argc)
            sync = argv[++i];
        else if (!strcmp(argv[i], "--exclusive"))
            exclusive = 1;
        else
            dir = NULL, count = 0;
    }
    if (!dir || count <= 0) {
        fprintf(stderr, "usage: storage_floor --dir DIR [--count N] [--synchronous MODE] [--exclusive]\n");
        return 2;
    }
    char path[4096], sql[128];
    snprintf(path, sizeof path, "%s/storage_floor.db", dir);
    unlink(path);
    sqlite3* db = NULL;
    check(db,
          sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, NULL),
          "open");
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 10000);
    if (exclusive) exec(db, "PRAGMA locking_mode=EXCLUSIVE"); /* before WAL: no shared-memory index */
    exec(db, "PRAGMA journal_mode=WAL");
    snprintf(sql, sizeof sql, "PRAGMA synchronous=%s", sync);
    exec(db, sql);
    exec(db, "CREATE TABLE bench_insert (id INTEGER PRIMARY KEY, name VARCHAR(20), value NUMERIC(12,2))");

    double cached = run(db, 1, count, 0);
    double each = run(db, count + 1, count, 1);
    sqlite3_close(db);
    char side[4200];
    unlink(path);
    snprintf(side, sizeof side, "%s-wal", path);
    unlink(side);
    snprintf(side, sizeof side, "%s-shm", path);
    unlink(side);
    printf(
        "storage floor: %ld autocommit INSERTs, WAL, synchronous=%s%s: cached statement = %.1f us/insert, "
        "prepared each time = %.1f us/insert\n",
        count, sync, exclusive ? ", exclusive locking" : "", cached * 1e6 / count, each * 1e6 / count);
    return 0;
}
