/* Connections on threads of their own: T threads (1, 2, 4 and 8 in one run), each with its own
 * environment and connection to the data source, fetch rows of bench_rows one SQLFetch (one round
 * trip to the server) at a time. Prints the total round trips per second for each thread count and
 * the ratio of 4 threads to 1. bench/run_all.sh fills bench_rows first (fetch --setup).
 *
 *   threads [--rows N]   rows each thread fetches per count (default 20,000)
 * The data source is QD_DSN (default qdbench). */
#include <pthread.h>
#include <string.h>

#include "bench_odbc.h"

typedef struct {
    BenchConnection c;
    SQLHSTMT stmt;
    long rows;
    long fetched;
    pthread_barrier_t* start;
} Worker;

static void* work(void* arg) {
    Worker* w = (Worker*)arg;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    BENCH_OK(SQL_HANDLE_STMT, w->stmt, SQLBindCol(w->stmt, 1, SQL_C_LONG, &id, 0, &ind));
    pthread_barrier_wait(w->start);
    BENCH_OK(SQL_HANDLE_STMT, w->stmt,
             SQLExecDirect(w->stmt, (SQLCHAR*)"SELECT id FROM bench_rows", SQL_NTS));
    long n = 0;
    while (n < w->rows && SQLFetch(w->stmt) == SQL_SUCCESS) ++n;
    SQLCloseCursor(w->stmt);
    w->fetched = n;
    pthread_barrier_wait(w->start);
    return NULL;
}

/* Round trips per second of T threads together, from the start barrier to the last one's end. */
static double run(const char* dsn, int threads, long rows) {
    Worker w[8];
    pthread_t t[8];
    pthread_barrier_t start;
    pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
    for (int i = 0; i < threads; ++i) {
        w[i].c = bench_connect(dsn);
        BENCH_OK(SQL_HANDLE_DBC, w[i].c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, w[i].c.dbc, &w[i].stmt));
        w[i].rows = rows;
        w[i].fetched = 0;
        w[i].start = &start;
        pthread_create(&t[i], NULL, work, &w[i]);
    }
    pthread_barrier_wait(&start);
    double t0 = bench_now();
    pthread_barrier_wait(&start);
    double seconds = bench_now() - t0;
    long total = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(t[i], NULL);
        total += w[i].fetched;
        SQLFreeHandle(SQL_HANDLE_STMT, w[i].stmt);
        bench_disconnect(&w[i].c);
    }
    pthread_barrier_destroy(&start);
    if (total != rows * threads) {
        fprintf(stderr, "threads: %ld of %ld rows fetched\n", total, rows * threads);
        exit(1);
    }
    return (double)total / seconds;
}

int main(int argc, char** argv) {
    long rows = 20000;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = atol(argv[++i]);
    const char* dsn = bench_dsn();
    const int counts[] = {1, 2, 4, 8};
    double rate[4];
    for (int i = 0; i < 4; ++i) {
        rate[i] = run(dsn, counts[i], rows);
        printf("threads: %d thread%s on own connections = %.0f round trips/s\n", counts[i],
               counts[i] > 1 ? "s" : "", rate[i]);
    }
    printf("threads: 4 threads / 1 thread = %.2f (target >= 2)\n", rate[2] / rate[0]);
    return 0;
}
