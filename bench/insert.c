/* Insert throughput through the driver manager: one prepared single-row INSERT with three bound
 * parameters (SQL_C_LONG, SQL_C_CHAR, SQL_C_DOUBLE) executed N times. Prints executions per
 * second; bench/run_all.sh adds the system calls per execution.
 *
 *   insert [--count N]        default 20,000; the table bench_insert is made anew
 *   insert --array M          the same rows sent as parameter arrays of M sets, bound
 *                             column-wise; prints rows per second
 * The data source is QD_DSN (default qdbench). */
#include <string.h>

#include "bench_odbc.h"

int main(int argc, char** argv) {
    long count = 20000, array = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--count") && i + 1 < argc)
            count = atol(argv[++i]);
        else if (!strcmp(argv[i], "--array") && i + 1 < argc)
            array = atol(argv[++i]);
        else {
            fprintf(stderr, "usage: insert [--count N] [--array M]\n");
            return 2;
        }
    }
    if (array < 0 || array > 100000) {
        fprintf(stderr, "insert: --array takes 1 to 100000 sets\n");
        return 2;
    }
    BenchConnection c = bench_connect(bench_dsn());
    bench_exec(&c, "DROP TABLE IF EXISTS bench_insert");
    bench_exec(&c,
               "CREATE TABLE bench_insert (id INTEGER PRIMARY KEY, name VARCHAR(20), value NUMERIC(12,2))");

    SQLHSTMT s;
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLPrepare(s, (SQLCHAR*)"INSERT INTO bench_insert (id, name, value) VALUES (?, ?, ?)", SQL_NTS));
    SQLINTEGER id = 0;
    char name[21];
    double value = 0;
    SQLLEN name_len = SQL_NTS;
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, &id, 0, NULL));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name,
                              &name_len));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 12, 2, &value, 0, NULL));

    double t0 = bench_now();
    if (array > 0) {
        /* The same rows, array sets at a time: column-wise arrays bound once, refilled per call. */
        SQLINTEGER* ids = calloc((size_t)array, sizeof *ids);
        char(*names)[21] = calloc((size_t)array, sizeof *names);
        SQLLEN* name_lens = calloc((size_t)array, sizeof *name_lens);
        double* values = calloc((size_t)array, sizeof *values);
        if (!ids || !names || !name_lens || !values) {
            fprintf(stderr, "insert: out of memory\n");
            return 1;
        }
        BENCH_OK(SQL_HANDLE_STMT, s, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, ids, 0, NULL));
        BENCH_OK(SQL_HANDLE_STMT, s,
                 SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, sizeof names[0],
                                  name_lens));
        BENCH_OK(SQL_HANDLE_STMT, s,
                 SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC, 12, 2, values, 0, NULL));
        for (long first = 1; first <= count; first += array) {
            long n = count - first + 1 < array ? count - first + 1 : array;
            for (long k = 0; k < n; ++k) {
                long i = first + k;
                ids[k] = (SQLINTEGER)i;
                snprintf(names[k], sizeof names[k], "name %d", (int)(i % 1000000));
                name_lens[k] = SQL_NTS;
                values[k] = (double)i / 4;
            }
            BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)n, 0));
            if (SQLExecute(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLExecute");
        }
        free(ids);
        free(names);
        free(name_lens);
        free(values);
    } else {
        for (long i = 1; i <= count; ++i) {
            id = (SQLINTEGER)i;
            snprintf(name, sizeof name, "name %d", (int)(i % 1000000));
            value = (double)i / 4;
            if (SQLExecute(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLExecute");
        }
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
    if (array > 0)
        printf("insert: %ld rows in arrays of %ld sets in %.3f s = %.0f rows/s, peak RSS %ld kB\n", count, array,
               t1 - t0, count / (t1 - t0), bench_peak_rss_kb());
    else
        printf("insert: %ld executions in %.3f s = %.0f executions/s, peak RSS %ld kB\n", count, t1 - t0,
               count / (t1 - t0), bench_peak_rss_kb());
    return 0;
}
