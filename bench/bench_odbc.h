/* Shared by the ODBC benchmarks: connecting to a data source, running a statement, failing with
 * the driver's diagnostics, timing and peak memory. */
#ifndef BENCH_ODBC_H
#define BENCH_ODBC_H

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static __attribute__((unused)) void bench_fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    fprintf(stderr, "%s failed\n", what);
    for (SQLSMALLINT i = 1;
         h && SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len)); ++i)
        fprintf(stderr, "  [%s] %s\n", (char*)state, (char*)text);
    exit(1);
}

#define BENCH_OK(type, h, call)                               \
    do {                                                      \
        if (!SQL_SUCCEEDED(call)) bench_fail(type, h, #call); \
    } while (0)

typedef struct {
    SQLHENV env;
    SQLHDBC dbc;
} BenchConnection;

static __attribute__((unused)) BenchConnection bench_connect(const char* dsn) {
    BenchConnection c = {SQL_NULL_HENV, SQL_NULL_HDBC};
    BENCH_OK(SQL_HANDLE_ENV, NULL, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env));
    BENCH_OK(SQL_HANDLE_ENV, c.env, SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    BENCH_OK(SQL_HANDLE_ENV, c.env, SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc));
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLConnect(c.dbc, (SQLCHAR*)dsn, SQL_NTS, NULL, 0, NULL, 0));
    return c;
}

/* With pipeline > 0 the connection string adds the key Pipeline (requests in flight) to the data
 * source's own settings; 0 connects with the data source alone, as every program did before the key
 * existed. */
static __attribute__((unused)) BenchConnection bench_connect_pipeline(const char* dsn, long pipeline) {
    if (pipeline <= 0) return bench_connect(dsn);
    BenchConnection c = {SQL_NULL_HENV, SQL_NULL_HDBC};
    char in[256];
    snprintf(in, sizeof in, "DSN=%s;Pipeline=%ld", dsn, pipeline);
    BENCH_OK(SQL_HANDLE_ENV, NULL, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env));
    BENCH_OK(SQL_HANDLE_ENV, c.env, SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    BENCH_OK(SQL_HANDLE_ENV, c.env, SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc));
    BENCH_OK(SQL_HANDLE_DBC, c.dbc,
             SQLDriverConnect(c.dbc, NULL, (SQLCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
    return c;
}

/* Sets a size attribute (rowset, parameter set) and reads it back. A driver that does not take the
 * size answers with an error or changes the value (01S02); the benchmark then has no figure to
 * give and says so, exit status 3, rather than measure something else under the asked-for name. */
static __attribute__((unused)) void bench_require_size(SQLHSTMT s, SQLINTEGER attr, const char* name,
                                                       long size) {
    SQLRETURN rc = SQLSetStmtAttr(s, attr, (SQLPOINTER)(SQLULEN)size, 0);
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    /* Read before the next call clears it. */
    if (rc != SQL_SUCCESS) SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &len);
    SQLULEN got = 0;
    if (SQL_SUCCEEDED(rc)) SQLGetStmtAttr(s, attr, &got, 0, NULL);
    if (SQL_SUCCEEDED(rc) && got == (SQLULEN)size) return;
    fprintf(stderr, "the driver does not take %s = %ld (%s%s%s, value now %lu): no figure\n", name, size,
            state[0] ? (char*)state : "no diagnostic", state[0] ? " " : "", (char*)text, (unsigned long)got);
    exit(3);
}

static __attribute__((unused)) void bench_disconnect(BenchConnection* c) {
    SQLDisconnect(c->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, c->env);
}

static __attribute__((unused)) void bench_exec(BenchConnection* c, const char* sql) {
    SQLHSTMT s;
    BENCH_OK(SQL_HANDLE_DBC, c->dbc, SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &s));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

static __attribute__((unused)) double bench_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Peak resident set size of this process in kB. */
static __attribute__((unused)) long bench_peak_rss_kb(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

static __attribute__((unused)) const char* bench_dsn(void) {
    const char* dsn = getenv("QD_DSN");
    return dsn && *dsn ? dsn : "qdbench";
}

#endif
