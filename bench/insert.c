/* Insert throughput through the driver manager: one prepared single-row INSERT with three bound
 * parameters (SQL_C_LONG, SQL_C_CHAR, SQL_C_DOUBLE) executed N times. Prints executions per
 * second; bench/run_all.sh adds the system calls per execution.
 *
 *   insert [--count N] [--pipeline P] [--paramset S]
 *       N rows (default 20,000) into the table bench_insert, made anew; with P the connection
 *       asks for P requests in flight (key Pipeline); with S each SQLExecute carries S parameter
 *       sets bound column-wise (N a multiple of S), and the figure stays in rows per second;
 *       --array is the same option
 * The data source is QD_DSN (default qdbench).
 * Exit status 3: the driver did not take the parameter set size, and no figure is printed. */
#include <string.h>

#include "bench_odbc.h"

/* Executions of `sets` parameter sets bound column-wise: each execution's status array, processed
 * count and row count must show every set inserted. */
static void insert_arrays(SQLHSTMT s, long count, long sets) {
    SQLINTEGER* id = calloc((size_t)sets, sizeof(SQLINTEGER));
    char(*name)[21] = calloc((size_t)sets, sizeof *name);
    SQLLEN* name_len = calloc((size_t)sets, sizeof(SQLLEN));
    double* value = calloc((size_t)sets, sizeof(double));
    SQLUSMALLINT* status = calloc((size_t)sets, sizeof(SQLUSMALLINT));
    if (!id || !name || !name_len || !value || !status) exit(1);
    SQLULEN processed = 0;
    bench_require_size(s, SQL_ATTR_PARAMSET_SIZE, "SQL_ATTR_PARAMSET_SIZE", sets);
    BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, id, 0, NULL));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof *name,
                              name_len));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 12, 2, value, 0, NULL));
    for (long first = 1; first <= count; first += sets) {
        for (long j = 0; j < sets; ++j) {
            long i = first + j;
            id[j] = (SQLINTEGER)i;
            snprintf(name[j], sizeof *name, "name %d", (int)(i % 1000000));
            name_len[j] = SQL_NTS;
            value[j] = (double)i / 4;
        }
        processed = 0;
        SQLRETURN rc = SQLExecute(s);
        if (rc != SQL_SUCCESS && first == 1) {
            /* A driver may take the size and refuse only the execution. */
            SQLCHAR state[6] = {0}, text[512] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &len);
            if (!strcmp((char*)state, "HYC00")) {
                fprintf(stderr, "the driver does not execute parameter arrays (%s %s): no figure\n",
                        (char*)state, (char*)text);
                exit(3);
            }
        }
        if (rc != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLExecute");
        SQLLEN changed = 0;
        BENCH_OK(SQL_HANDLE_STMT, s, SQLRowCount(s, &changed));
        if (processed != (SQLULEN)sets || changed != sets) {
            fprintf(stderr, "insert: %lu sets processed, %ld rows changed; %ld expected\n",
                    (unsigned long)processed, (long)changed, sets);
            exit(1);
        }
        for (long j = 0; j < sets; ++j)
            if (status[j] != SQL_PARAM_SUCCESS) {
                fprintf(stderr, "insert: set %ld of the execution from row %ld has status %d\n", j, first,
                        status[j]);
                exit(1);
            }
    }
    free(id);
    free(name);
    free(name_len);
    free(value);
    free(status);
}

int main(int argc, char** argv) {
    long count = 20000, pipeline = 0, sets = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--count") && i + 1 < argc)
            count = atol(argv[++i]);
        else if (!strcmp(argv[i], "--pipeline") && i + 1 < argc)
            pipeline = atol(argv[++i]);
        else if ((!strcmp(argv[i], "--paramset") || !strcmp(argv[i], "--array")) && i + 1 < argc)
            sets = atol(argv[++i]);
        else {
            fprintf(stderr, "usage: insert [--count N] [--pipeline P] [--paramset S]\n");
            return 2;
        }
    }
    if (count <= 0 || sets < 0 || (sets > 0 && count % sets != 0)) {
        fprintf(stderr, "insert: --count must be a positive multiple of --paramset\n");
        return 2;
    }
    BenchConnection c = bench_connect_pipeline(bench_dsn(), pipeline);
    bench_exec(&c, "DROP TABLE IF EXISTS bench_insert");
    bench_exec(&c,
               "CREATE TABLE bench_insert (id INTEGER PRIMARY KEY, name VARCHAR(20), value NUMERIC(12,2))");

    SQLHSTMT s;
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLPrepare(s, (SQLCHAR*)"INSERT INTO bench_insert (id, name, value) VALUES (?, ?, ?)", SQL_NTS));
    double t0 = bench_now();
    if (sets > 0) insert_arrays(s, count, sets);
    SQLINTEGER id = 0;
    char name[21];
    double value = 0;
    SQLLEN name_len = SQL_NTS;
    if (sets == 0) {
        BENCH_OK(SQL_HANDLE_STMT, s,
                 SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, &id, 0, NULL));
        BENCH_OK(SQL_HANDLE_STMT, s,
                 SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name,
                                  &name_len));
        BENCH_OK(SQL_HANDLE_STMT, s,
                 SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 12, 2, &value, 0, NULL));
    }
    for (long i = 1; sets == 0 && i <= count; ++i) {
        id = (SQLINTEGER)i;
        snprintf(name, sizeof name, "name %d", (int)(i % 1000000));
        value = (double)i / 4;
        if (SQLExecute(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLExecute");
    }
    double t1 = bench_now();
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    /* Every row arrived. */
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLExecDirect(s, (SQLCHAR*)"SELECT COUNT(*), SUM(value) FROM bench_insert", SQL_NTS));
    SQLINTEGER rows = 0;
    double sum = 0;
    BENCH_OK(SQL_HANDLE_STMT, s, SQLFetch(s));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLGetData(s, 1, SQL_C_LONG, &rows, 0, NULL));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLGetData(s, 2, SQL_C_DOUBLE, &sum, 0, NULL));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    bench_disconnect(&c);
    if (rows != count || sum != (double)count * (count + 1) / 8) {
        fprintf(stderr, "insert: table holds %d rows, sum %.2f; expected %ld rows\n", (int)rows, sum, count);
        return 1;
    }
    if (sets > 0)
        printf("insert: %ld rows in %ld executions of %ld sets in %.3f s = %.0f rows/s, peak RSS %ld kB\n",
               count, count / sets, sets, t1 - t0, count / (t1 - t0), bench_peak_rss_kb());
    else
        printf("insert: %ld executions in %.3f s = %.0f executions/s, peak RSS %ld kB\n", count, t1 - t0,
               count / (t1 - t0), bench_peak_rss_kb());
    return 0;
}
