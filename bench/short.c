/* Short queries through the driver manager: a prepared one-row SELECT executed, its row fetched and
 * its cursor closed, in a loop; the shape of a lookup by key. Prints queries per second.
 *
 *   short [--count N] [--pipeline P]
 *       N queries (default 20,000) on rows of bench_rows (fetch --setup fills it); with P the
 *       connection asks for P requests in flight (key Pipeline)
 * The data source is QD_DSN (default qdbench); any driver's data source with the same table will do. */
#include <string.h>

#include "bench_odbc.h"

int main(int argc, char** argv) {
    long count = 20000, pipeline = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--count") && i + 1 < argc)
            count = atol(argv[++i]);
        else if (!strcmp(argv[i], "--pipeline") && i + 1 < argc)
            pipeline = atol(argv[++i]);
        else {
            fprintf(stderr, "usage: short [--count N] [--pipeline P]\n");
            return 2;
        }
    }
    BenchConnection c = bench_connect_pipeline(bench_dsn(), pipeline);
    SQLHSTMT s;
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLPrepare(s, (SQLCHAR*)"SELECT id, name FROM bench_rows WHERE id = ?", SQL_NTS));
    SQLINTEGER key = 0, id = 0;
    SQLCHAR name[21];
    SQLLEN id_ind = 0, name_ind = 0;
    BENCH_OK(SQL_HANDLE_STMT, s,
             SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &key, 0, NULL));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 1, SQL_C_LONG, &id, 0, &id_ind));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &name_ind));

    double t0 = bench_now();
    for (long i = 0; i < count; ++i) {
        key = (SQLINTEGER)(i % 2000 + 1);
        if (SQLExecute(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLExecute");
        if (SQLFetch(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLFetch");
        if (id != key || name_ind != 20) {
            fprintf(stderr, "short: row %d read for key %d\n", (int)id, (int)key);
            return 1;
        }
        if (SQLCloseCursor(s) != SQL_SUCCESS) bench_fail(SQL_HANDLE_STMT, s, "SQLCloseCursor");
    }
    double t1 = bench_now();
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    bench_disconnect(&c);
    printf("short: %ld queries in %.3f s = %.0f queries/s\n", count, t1 - t0, count / (t1 - t0));
    return 0;
}
