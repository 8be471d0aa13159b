/*
 * Sets up IPv4 TCP sockets for the server: a listener bound to a given address, an accept that
 * reports the peer's dotted address, an accept restricted to one expected peer, and an outgoing
 * connect bounded in time. Sockets that accept_from and connect_to return are already tuned by
 * tune_socket; accept_peer leaves that to its caller. Failures come back as -1, with text in `why`
 * where the routine takes one.
 */
#include "net/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qd {

void tune_socket(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // Keep-alive probes start after 60 s of silence and repeat every 10 s. After 6 unanswered
    // probes the kernel drops the connection, about two minutes after the peer went silent.
    int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Blocking sends and receives give up after SOCKET_TIMEOUT_S seconds instead of hanging on a
    // stalled peer.
    timeval tv{SOCKET_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int listen_on(const ListenSpec& spec, int& port, std::string& why) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(spec.port));
    if (inet_pton(AF_INET, spec.address.c_str(), &addr.sin_addr) != 1) {
        why = "bind address " + spec.address + " is not an IPv4 address";
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0 && spec.reuse_address) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof addr;
    // The chain stops at the first failing call, so the errno in the message is that call's.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(fd, spec.backlog) < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        why = "cannot listen on " + spec.address + ":" + std::to_string(spec.port) + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    // The port is read back through getsockname, so a requested port of 0 reports the port the
    // kernel picked.
    port = ntohs(addr.sin_port);
    return fd;
}

int accept_peer(int listener, std::string& ip) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    return fd;
}

int accept_from(int listener, const std::string& ip, int limit_ms, const std::atomic<bool>& stopping) {
    // Each pass counts as 500 ms however soon poll returned. A limit of 1200 ms gives waits of
    // 500, 500 and 200 ms, and the stop flag is checked between them.
    for (int waited = 0; waited < limit_ms && !stopping; waited += 500) {
        pollfd p{listener, POLLIN, 0};
        int rc = poll(&p, 1, std::min(500, limit_ms - waited));
        if (rc <= 0) continue;
        std::string from;
        int fd = accept_peer(listener, from);
        if (fd < 0) continue;
        if (from == ip) {
            tune_socket(fd);
            return fd;
        }
        close(fd);
    }
    return -1;
}

namespace {

// Waits for a non-blocking connect to finish; its result as connect's (errno set on failure).
int finish_connect(int fd, int limit_ms) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = poll(&p, 1, limit_ms);
    } while (rc < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (rc == 0)
        soerr = ETIMEDOUT;
    else if (rc < 0)
        soerr = errno;
    else
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    errno = soerr;
    return soerr == 0 ? 0 : -1;
}

}  // namespace

int connect_to(const std::string& ip, int port, int limit_ms, std::string& why) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        why = "bad peer address";
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = strerror(errno);
        return -1;
    }
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno == EINPROGRESS) rc = finish_connect(fd, limit_ms);
    if (rc < 0) {
        why = strerror(errno);
        close(fd);
        return -1;
    }
    // The socket is blocking again once connected, so its sends and receives wait under the
    // time-outs that tune_socket sets.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    tune_socket(fd);
    return fd;
}

}  // namespace qd
