/* qdserver under pipelined requests, without the driver: a bare client of the frame protocol logs
 * in, then either fetches the rows of bench_rows with DEPTH "GETROWN " requests in each write, or
 * inserts rows with DEPTH "EXECUTE " requests in each write, reading the replies of each write
 * before the next. Prints the rows and the rate; the server's CPU time is measured by the caller
 * (bench/server_costs.sh).
 *   server_pipeline --port-file FILE --user U --password P [--rows N] [--inserts N] [--depth D]
 * Text is ASCII only, so that characters and bytes are the same on the wire. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Shared by every connection in turn: seq numbers the frames, and inbuf holds received bytes of
   which those from inpos up to inlen are unread, so one recv can serve several replies of a
   pipelined write. */
static int seq;
static char inbuf[1 << 16];
static size_t inpos, inlen;

static void die(const char* what) {
    fprintf(stderr, "server_pipeline: %s\n", what);
    exit(1);
}

static int connect_port(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) die("cannot connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

/* Repeats send until all n bytes are out; MSG_NOSIGNAL turns a closed peer into an error and die
   instead of SIGPIPE. */
static void write_full(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) die("send failed");
        p += w;
        n -= (size_t)w;
    }
}

/* Takes n bytes from inbuf, refilling it with up to 64 KiB per recv whenever it is empty; a null
   out discards the bytes. */
static void read_full(int fd, char* out, size_t n) {
    while (n > 0) {
        if (inpos == inlen) {
            ssize_t r = recv(fd, inbuf, sizeof inbuf, 0);
            if (r <= 0) die("connection closed");
            inpos = 0;
            inlen = (size_t)r;
        }
        size_t take = inlen - inpos < n ? inlen - inpos : n;
        if (out) memcpy(out, inbuf + inpos, take), out += take;
        inpos += take;
        n -= take;
    }
}

/* Appends one request frame to buf; returns its length. */
static size_t frame(char* buf, const char* stmt, const char* cmd, const char* data) {
    /* The 40-character header holds the sequence number in 8 digits, 8 spaces, the statement id
       right-aligned in 8, the command left-aligned in 8 and the data length in 8. The NUL that
       sprintf leaves at buf[40] is overwritten by the data or lies past the frame. */
    size_t len = strlen(data);
    /* Wraps from 99,999,999 to 1 so the number stays within its 8 digits. */
    seq = seq >= 99999999 ? 1 : seq + 1;
    sprintf(buf, "%8d        %8s%-8s%8zu", seq, stmt, cmd, len);
    memcpy(buf + 40, data, len);
    return 40 + len;
}

/* Reads one reply: its code (8 characters and a NUL) and up to cap - 1 data characters. */
static void reply(int fd, char code[9], char* data, size_t cap) {
    /* The reply header has the code at 8 to 15 and the data length from 16. Data past cap - 1 is
       read and dropped so the next reply starts at its header: with cap 4096 and length 5000, 4095
       are kept and 905 discarded. */
    char head[24];
    read_full(fd, head, 24);
    memcpy(code, head + 8, 8);
    code[8] = 0;
    long n = strtol(head + 16, NULL, 10);
    size_t keep = (size_t)n < cap - 1 ? (size_t)n : cap - 1;
    read_full(fd, data, keep);
    data[keep] = 0;
    read_full(fd, NULL, (size_t)n - keep);
}

/* One request and its reply; returns 1 for OK, 2 for SET (a result) and 0 for any other code. */
static int exchange(int fd, const char* stmt, const char* cmd, const char* data, char* out, size_t cap) {
    static char buf[4096];
    char code[9];
    write_full(fd, buf, frame(buf, stmt, cmd, data));
    reply(fd, code, out, cap);
    return strcmp(code, "OK      ") == 0 ? 1 : strcmp(code, "SET     ") == 0 ? 2 : 0;
}

/* Logs in over three connections: HELLO on the given port, START whose reply data is the session's
   port, then CONNECT with user and password there; the session's socket is returned. */
static int login(int port, const char* user, const char* password) {
    char data[512];
    int hello = connect_port(port);
    if (!exchange(hello, "", "HELLO", "", data, sizeof data)) die("HELLO refused");
    close(hello);
    int start = connect_port(port);
    snprintf(data, sizeof data, "0 %s", user);
    /* data is both request and reply: frame copies it into the send buffer before reply overwrites
       it. */
    if (!exchange(start, "", "START", data, data, sizeof data)) die("START refused");
    close(start);
    int fd = connect_port(atoi(data));
    /* Buffered bytes came from the closed sockets, so the buffer is emptied before the session's
       first read. */
    inpos = inlen = 0;
    char request[512];
    snprintf(request, sizeof request, "%s %s DATABASE DEFAULT CLIENT", user, password);
    if (!exchange(fd, "", "CONNECT", request, data, sizeof data)) die("CONNECT refused");
    return fd;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const char *port_file = NULL, *user = "DEFAULTUSER", *password = "KESTRELZ";
    long rows = 0, inserts = 0;
    int depth = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--port-file"))
            port_file = argv[i + 1];
        else if (!strcmp(argv[i], "--user"))
            user = argv[i + 1];
        else if (!strcmp(argv[i], "--password"))
            password = argv[i + 1];
        else if (!strcmp(argv[i], "--rows"))
            rows = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--inserts"))
            inserts = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--depth"))
            depth = atoi(argv[i + 1]);
        else
            die("usage: server_pipeline --port-file FILE [--user U] [--password P] [--rows N] [--inserts N] "
                "[--depth D]");
    }
    /* Exactly one of --rows and --inserts must be positive, and depth is held to 1 to 4096; each
       frame of a batch must fit in its 256 bytes. */
    if (!port_file || depth < 1 || depth > 4096 || (rows <= 0) == (inserts <= 0)) die("bad arguments");
    FILE* f = fopen(port_file, "r");
    int port = 0;
    if (!f || fscanf(f, "%d", &port) != 1) die("cannot read the port file");
    fclose(f);
    int fd = login(port, user, password);

    char* batch = malloc((size_t)depth * 256);
    char data[4096], code[9];
    long done = 0;
    double t0 = now();
    if (rows > 0) {
        char sql[256], id[16];
        snprintf(sql, sizeof sql, "SELECT id, name, amount, day FROM bench_rows WHERE id <= %ld", rows);
        /* A SET reply's data starts with the statement id that the GETROWN requests name. */
        if (exchange(fd, "", "EXECUTE", sql, data, sizeof data) != 2) die("the query has no result");
        sscanf(data, "%15s", id);
        int more = 1;
        /* Each round writes depth GETROWN frames at once and reads all depth replies before the
           next write. OK counts a row, SQL20000 ends the loop after the round, and any other code
           stops the program; 100 rows at depth 64 take two rounds. */
        while (more) {
            size_t len = 0;
            for (int i = 0; i < depth; ++i) len += frame(batch + len, id, "GETROWN", "");
            write_full(fd, batch, len);
            for (int i = 0; i < depth; ++i) {
                reply(fd, code, data, sizeof data);
                if (!strcmp(code, "OK      "))
                    ++done;
                else if (!strcmp(code, "SQL20000"))
                    more = 0;
                else
                    die(code);
            }
        }
        exchange(fd, id, "DISCARD", "", data, sizeof data);
    } else {
        exchange(fd, "", "EXECUTE", "DROP TABLE IF EXISTS bench_pipe", data, sizeof data);
        if (!exchange(
                fd, "", "EXECUTE",
                "CREATE TABLE bench_pipe (id INTEGER PRIMARY KEY, name VARCHAR(20), value NUMERIC(12,2))",
                data, sizeof data))
            die(data);
        /* The last write holds the rest: 100 inserts at depth 64 go as 64 and then 36. */
        while (done < inserts) {
            size_t len = 0;
            int n = inserts - done < depth ? (int)(inserts - done) : depth;
            for (int i = 0; i < n; ++i) {
                char sql[160];
                /* Ids start at 0; k = 1234 gives VALUES (1234, 'name 1234', 234.34). */
                long k = done + i;
                /* The text the driver sends for a parameter array's set, literals substituted. */
                snprintf(sql, sizeof sql,
                         "INSERT INTO bench_pipe (id, name, value) VALUES (%ld, 'name %ld', %ld.%02ld)", k, k,
                         k % 1000, k % 100);
                len += frame(batch + len, "", "EXECUTE", sql);
            }
            write_full(fd, batch, len);
            for (int i = 0; i < n; ++i) {
                reply(fd, code, data, sizeof data);
                /* Each insert must answer OK with data 1. */
                if (strcmp(code, "OK      ") != 0 || strcmp(data, "1") != 0) die(code);
            }
            done += n;
        }
    }
    /* The time runs from before the query's EXECUTE, or before the DROP and CREATE of bench_pipe,
       up to the last reply; login is left out. */
    double seconds = now() - t0;
    exchange(fd, "", "DISCNCT", "", data, sizeof data);
    close(fd);
    free(batch);
    printf("%s %ld, depth %d: %.3f s, %.0f per second\n", rows > 0 ? "rows" : "inserts", done, depth, seconds,
           (double)done / seconds);
    return 0;
}
