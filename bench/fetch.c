/* Fetch throughput through the driver manager: SELECT of N rows of an integer, a CHAR(20), a
 * NUMERIC(10,2) and a DATE, bound with SQLBindCol and fetched with SQLFetch. Prints rows per
 * second and the peak resident set size; bench/run_all.sh adds the system calls and the driver's
 * instructions per row (fetch_rows is the function it measures).
 *
 *   fetch --setup TOTAL       create and fill the table bench_rows with TOTAL rows (at most 200,000)
 *   fetch [--rows N] [--pipeline P] [--rowset R]
 *                             fetch the first N rows (default 200,000); with P the connection asks
 *                             for P requests in flight (key Pipeline); with R each SQLFetch fills a
 *                             rowset of R rows, bound row-wise, with a row status array
 * The data source is QD_DSN (default qdbench); any driver's data source with the same table will do.
 * Exit status 3: the driver did not take the rowset size, and no figure is printed. */
#include <string.h>

#include "bench_odbc.h"

typedef struct {
    SQLINTEGER id;
    SQLCHAR name[21];
    double amount;
    SQL_DATE_STRUCT day;
    SQLLEN id_ind, name_ind, amount_ind, day_ind;
} Row;

/* The measured loop: one SQLFetch per row into the bound buffers. Returns the rows fetched, or -1
 * when a row is not the one expected. Kept out of line so that callgrind can toggle on it. */
__attribute__((noinline)) long fetch_rows(SQLHSTMT s, Row* row) {
    long rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        ++rows;
        if (row->id != rows || row->name_ind != 20 || row->day.year < 2000) return -1;
    }
    if (rc != SQL_NO_DATA) bench_fail(SQL_HANDLE_STMT, s, "SQLFetch");
    return rows;
}

/* The same through rowsets of `size` rows bound row-wise: every row's status and values are checked,
 * so a rowset that repeats, skips or leaves rows unfilled shows as a wrong count (-1). */
__attribute__((noinline)) long fetch_rowsets(SQLHSTMT s, Row* rows, SQLUSMALLINT* status, SQLULEN size) {
    long total = 0;
    SQLULEN got = 0;
    SQLRETURN rc;
    BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0));
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        if (got == 0 || got > size) return -1;
        for (SQLULEN i = 0; i < got; ++i) {
            ++total;
            if (status[i] != SQL_ROW_SUCCESS || rows[i].id != total || rows[i].name_ind != 20 ||
                rows[i].day.year < 2000)
                return -1;
        }
        for (SQLULEN i = got; i < size; ++i)
            if (status[i] != SQL_ROW_NOROW) return -1;
    }
    if (rc != SQL_NO_DATA) bench_fail(SQL_HANDLE_STMT, s, "SQLFetch");
    return total;
}

static void setup(BenchConnection* c, long total) {
    char sql[512];
    if (total > 200000) total = 200000;
    bench_exec(c, "DROP TABLE IF EXISTS bench_rows");
    bench_exec(
        c, "CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, name CHAR(20), amount NUMERIC(10,2), day DATE)");
    /* series holds 1..10,000; its cross product with itself gives up to 100 million ids. */
    snprintf(sql, sizeof sql,
             "INSERT INTO bench_rows SELECT a.n + 10000 * (b.n - 1), 'name ' || (a.n + 10000 * (b.n - 1)), "
             "(a.n * 37 %% 100000) / 4.0, date('2000-01-01', '+' || (a.n %% 7300) || ' days') "
             "FROM series a, series b WHERE b.n <= %ld AND a.n + 10000 * (b.n - 1) <= %ld",
             (total + 9999) / 10000, total);
    bench_exec(c, sql);
    printf("fetch: table bench_rows filled with %ld rows\n", total);
}

int main(int argc, char** argv) {
    long rows = 200000, setup_total = 0, pipeline = 0, rowset = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = atol(argv[++i]);
        else if (!strcmp(argv[i], "--setup") && i + 1 < argc)
            setup_total = atol(argv[++i]);
        else if (!strcmp(argv[i], "--pipeline") && i + 1 < argc)
            pipeline = atol(argv[++i]);
        else if (!strcmp(argv[i], "--rowset") && i + 1 < argc)
            rowset = atol(argv[++i]);
        else {
            fprintf(stderr, "usage: fetch [--setup TOTAL] [--rows N] [--pipeline P] [--rowset R]\n");
            return 2;
        }
    }
    if (rowset < 0 || rowset > 100000) {
        fprintf(stderr, "fetch: --rowset takes 1 to 100,000\n");
        return 2;
    }
    BenchConnection c = bench_connect_pipeline(bench_dsn(), pipeline);
    if (setup_total > 0) {
        setup(&c, setup_total);
        bench_disconnect(&c);
        return 0;
    }

    SQLHSTMT s;
    BENCH_OK(SQL_HANDLE_DBC, c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s));
    char sql[160];
    snprintf(sql, sizeof sql, "SELECT id, name, amount, day FROM bench_rows WHERE id <= %ld", rows);
    SQLULEN size = rowset > 0 ? (SQLULEN)rowset : 1;
    Row* row = calloc(size, sizeof(Row));
    SQLUSMALLINT* status = calloc(size, sizeof(SQLUSMALLINT));
    if (!row || !status) return 1;
    if (rowset > 0) {
        bench_require_size(s, SQL_ATTR_ROW_ARRAY_SIZE, "SQL_ATTR_ROW_ARRAY_SIZE", rowset);
        BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
        BENCH_OK(SQL_HANDLE_STMT, s, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    }
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 1, SQL_C_LONG, &row->id, 0, &row->id_ind));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 2, SQL_C_CHAR, row->name, sizeof row->name, &row->name_ind));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 3, SQL_C_DOUBLE, &row->amount, 0, &row->amount_ind));
    BENCH_OK(SQL_HANDLE_STMT, s, SQLBindCol(s, 4, SQL_C_TYPE_DATE, &row->day, 0, &row->day_ind));
    /* The time runs from the execution: a driver that reads the whole result there (PostgreSQL's
     * with its defaults) would otherwise be timed on copying rows out of its own memory only. */
    double t_exec = bench_now();
    BENCH_OK(SQL_HANDLE_STMT, s, SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS));

    long rss_before = bench_peak_rss_kb();
    double t0 = bench_now();
    long got = rowset > 0 ? fetch_rowsets(s, row, status, size) : fetch_rows(s, row);
    double t1 = bench_now();
    if (got != rows) {
        fprintf(stderr, "fetch: %ld rows fetched, %ld expected (or a wrong row)\n", got, rows);
        return 1;
    }
    SQLCloseCursor(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    bench_disconnect(&c);
    free(row);
    free(status);
    printf(
        "fetch: %ld rows in %.3f s = %.0f rows/s (execution and fetch; the fetch alone %.0f rows/s), "
        "peak RSS %ld kB (before the fetch %ld kB)\n",
        got, t1 - t_exec, got / (t1 - t_exec), got / (t1 - t0), bench_peak_rss_kb(), rss_before);
    return 0;
}
