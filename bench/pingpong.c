/* The loopback round-trip ceiling: a bare client and server exchanging a 40-byte
 * request and a reply of 24 + 60 bytes over TCP with TCP_NODELAY and blocking sockets,
 * the shape of one fetch. Prints round trips per second and the CPU time (user + system) that the
 * echoing side spends per round trip, the least a server can spend on one request.
 * Usage: pingpong [round_trips] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { REQUEST = 40, REPLY = 24 + 60 };

static int read_full(int fd, char* buf, int n) {
    int got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, (size_t)(n - got), 0);
        if (r <= 0) return -1;
        got += (int)r;
    }
    return 0;
}

static int write_full(int fd, const char* buf, int n) {
    int sent = 0;
    while (sent < n) {
        ssize_t w = send(fd, buf + sent, (size_t)(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return -1;
        sent += (int)w;
    }
    return 0;
}

static void nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int main(int argc, char** argv) {
    long rounds = argc > 1 ? atol(argv[1]) : 200000;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&addr, &len) != 0) {
        perror("listen");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        int fd = accept(listener, NULL, NULL);
        nodelay(fd);
        char req[REQUEST], rep[REPLY];
        memset(rep, 'r', sizeof rep);
        while (read_full(fd, req, REQUEST) == 0 && write_full(fd, rep, REPLY) == 0) {
        }
        _exit(0);
    }
    close(listener);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        perror("connect");
        kill(child, SIGTERM);
        return 1;
    }
    nodelay(fd);
    char req[REQUEST], rep[REPLY];
    memset(req, 'q', sizeof req);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < rounds; ++i) {
        if (write_full(fd, req, REQUEST) != 0 || read_full(fd, rep, REPLY) != 0) {
            fprintf(stderr, "exchange failed\n");
            return 1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    close(fd);
    waitpid(child, NULL, 0);
    struct rusage echo;
    getrusage(RUSAGE_CHILDREN, &echo);
    double echo_cpu = (double)(echo.ru_utime.tv_sec + echo.ru_stime.tv_sec) +
                      (double)(echo.ru_utime.tv_usec + echo.ru_stime.tv_usec) / 1e6;
    double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    printf("pingpong: %ld round trips in %.3f s = %.0f round trips/s, echo side CPU %.1f us per round trip\n",
           rounds, secs, rounds / secs, echo_cpu * 1e6 / rounds);
    return 0;
}
