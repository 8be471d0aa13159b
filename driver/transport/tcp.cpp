// TCP connect, listen, accept, send and receive with time-outs and text mode.
//
// Sockets stay in blocking mode once connected; a call with a time-out asks for a
// non-blocking operation with MSG_DONTWAIT and waits for readiness only when the data (or
// room) is not there yet, so a request and its reply cost one send and one receive.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/unicode.h"
#include "transport/transport.h"
#include "transport/wait.h"

thread_local char transport_error[TRANSPORT_ERROR_SIZE];

const char* transport_error_text() {
    return transport_error;
}

namespace {
constexpr int STAGING_SIZE = 4096;
constexpr int MAX_SERVER_NAME = 250;
constexpr int MAX_ACCEPTED_ADDRESSES = 16;

std::atomic<int64_t> sends{0}, receives{0}, waits{0}, mode_switches{0}, bytes_sent{0};

bool is_dotted_address(const char* host) {
    if (!*host) return false;
    for (const char* p = host; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    return true;
}

// Resolves host to its IPv4 addresses; returns how many, or -1 with the error text set.
int resolve_ipv4(const char* host, in_addr* out, int capacity) {
    if (is_dotted_address(host)) {
        if (inet_pton(AF_INET, host, &out[0]) != 1) {
            set_transport_error("inet_addr failed (invalid ip address?), error = %d", EINVAL);
            return -1;
        }
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0 || !list) {
        set_transport_error("gethostbyname failed (invalid server name?), error = %d", rc);
        return -1;
    }
    int n = 0;
    for (addrinfo* a = list; a && n < capacity; a = a->ai_next)
        out[n++] = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return n;
}

// Keeps socket numbers above 0: a connection uses 0 to mean "never connected".
int keep_off_zero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Keep-alive probes after a minute of silence, ten seconds apart, six unanswered: a host
// that vanished is found in about two minutes even by a call without a time limit.
constexpr int KEEPALIVE_IDLE = 60, KEEPALIVE_INTERVAL = 10, KEEPALIVE_PROBES = 6;

void set_connected_options(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE, sizeof KEEPALIVE_IDLE);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL, sizeof KEEPALIVE_INTERVAL);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_PROBES, sizeof KEEPALIVE_PROBES);
    linger l{1, 3};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int64_t finish_connection(int fd, const char* host, int32_t flags, int32_t timeout) {
    set_connected_options(fd);
    if ((flags & TRANSPORT_TLS) && tls_client_start(fd, host, timeout) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends what is left after a first call that did not take everything (n: its result),
// waiting for room within the deadline. Out of line: nearly every request leaves in one call.
[[gnu::noinline]] int32_t send_rest(int fd, const char* data, int32_t length, ssize_t n, int mode,
                                    LazyDeadline& deadline, bool* sent_any) {
    int32_t done = 0;
    for (;;) {
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                set_transport_error("send failed, error = %d", errno);
                return -1;
            }
            n = 0;
        }
        if (n > 0 && sent_any) *sent_any = true;
        done += static_cast<int32_t>(n);
        if (done >= length) return length;
        short revents = 0;
        WaitResult w = wait_socket(fd, POLLOUT, deadline.at(), &revents);
        if (w == WAIT_FAILED) {
            set_transport_error("select failed, error = %d", errno);
            return -1;
        }
        if (w == WAIT_TIMEOUT) {
            set_transport_error("send timed out");
            return 0;
        }
        if ((revents & POLLERR) && !(revents & POLLOUT)) {
            set_transport_error("select signaled exception on socket");
            return -1;
        }
        n = send(fd, data + done, length - done, mode);
        count_send(n > 0 ? n : 0);
    }
}

[[gnu::always_inline]] inline int32_t send_plain(int fd, const char* data, int32_t length, int32_t timeout,
                                                 LazyDeadline& deadline, bool* sent_any) {
    const int mode = MSG_NOSIGNAL | (timeout >= 0 ? MSG_DONTWAIT : 0);
    const ssize_t n = send(fd, data, length, mode);
    count_send(n > 0 ? n : 0);
    if (n == length) {
        if (sent_any) *sent_any = true;
        return length;
    }
    return send_rest(fd, data, length, n, mode, deadline, sent_any);
}

[[gnu::always_inline]] inline int32_t send_buffer(int64_t sock, const char* data, int32_t length,
                                                  int32_t flags, int32_t timeout, LazyDeadline& deadline,
                                                  bool* sent_any) {
    if (flags & TRANSPORT_TLS) {
        int32_t n = ssl_send(sock, data, length, deadline.at());
        if (n > 0 && sent_any) *sent_any = true;
        if (n == 0) set_transport_error("send timed out");
        return n == length ? length : n;
    }
    return send_plain(static_cast<int>(sock), data, length, timeout, deadline, sent_any);
}

// What follows a first read that brought nothing: the end of the stream, a failure, or a
// wait within the deadline and another read. Out of line: replies are nearly always there.
[[gnu::noinline]] int32_t read_rest(int fd, char* buffer, int32_t size, ssize_t first, int mode,
                                    int32_t timeout, LazyDeadline& deadline) {
    for (ssize_t n = first;; n = recv(fd, buffer, size, mode), count_receive()) {
        if (n > 0) return static_cast<int32_t>(n);
        if (n == 0) {
            set_transport_error("socket disconnected");
            return -1;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            set_transport_error("recv failed, error = %d", errno);
            return -1;
        }
        if (errno == EINTR && timeout < 0) continue;
        short revents = 0;
        WaitResult w = wait_socket(fd, POLLIN, deadline.at(), &revents);
        if (w == WAIT_FAILED) {
            set_transport_error("select failed, error = %d", errno);
            return -1;
        }
        if (w == WAIT_TIMEOUT) {
            set_transport_error("receive timed out");
            return 0;
        }
        if ((revents & POLLERR) && !(revents & POLLIN)) {
            set_transport_error("select signaled exception on socket");
            return -1;
        }
    }
}

// One read of at most size bytes, waiting within the deadline when nothing is there.
[[gnu::always_inline]] inline int32_t read_once(int64_t sock, char* buffer, int32_t size, int32_t flags,
                                                int32_t timeout, LazyDeadline& deadline) {
    const int fd = static_cast<int>(sock);
    if (flags & TRANSPORT_TLS) {
        if (ssl_pending(sock) < 0) {
            set_transport_error("sslpending failed");
            return -1;
        }
        int32_t n = ssl_recv(sock, buffer, size, deadline.at());
        if (n == TLS_TIMED_OUT) {
            set_transport_error("receive timed out");
            return 0;
        }
        if (n == 0) {
            set_transport_error("socket disconnected");
            return -1;
        }
        if (n < 0) {
            set_transport_error("sslrecv failed");
            return -1;
        }
        return n;
    }
    const int mode = timeout >= 0 ? MSG_DONTWAIT : 0;
    const ssize_t n = recv(fd, buffer, size, mode);
    count_receive();
    if (n > 0) return static_cast<int32_t>(n);
    return read_rest(fd, buffer, size, n, mode, timeout, deadline);
}

// Whether every byte is 0x01 to 0x7F, the bytes text mode sends unchanged. Words of eight
// bytes, four at a time, flags gathered without a branch per word; the tail is the last
// word again, overlapping what was already seen.
bool plain_ascii(const char* data, int32_t length) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto odd = [](uint64_t w) { return w | ((w - ones) & ~w); };  // high bit set where a byte is 0 or >= 0x80
    auto word = [data](int32_t at) {
        uint64_t w;
        std::memcpy(&w, data + at, 8);
        return w;
    };
    if (length < 8) {
        for (int32_t i = 0; i < length; ++i)
            if (static_cast<unsigned char>(data[i] - 1) >= 0x7F) return false;
        return true;
    }
    uint64_t flags = 0;
    int32_t i = 0;
    for (; i + 32 <= length; i += 32)
        flags |= odd(word(i)) | odd(word(i + 8)) | odd(word(i + 16)) | odd(word(i + 24));
    for (; i + 8 <= length; i += 8) flags |= odd(word(i));
    flags |= odd(word(length - 8));
    return (flags & highs) == 0;
}

// Length of the leading run of bytes below 0x80, which decode to themselves.
int32_t ascii_prefix(const unsigned char* p, int32_t length) {
#if defined(__SSE2__)
    // Sixteen bytes per load, high bits gathered 64 bytes at a time; the search stops at the
    // first such run that holds another byte, so text dense with them costs no more than its
    // first bytes (a scan of the whole rest per character would make a reply quadratic).
    if (length >= 16) {
        auto block = [p](int32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
        int32_t at = 0;
        for (; at + 64 <= length; at += 64) {
            const __m128i any = _mm_or_si128(_mm_or_si128(block(at), block(at + 16)),
                                             _mm_or_si128(block(at + 32), block(at + 48)));
            if (_mm_movemask_epi8(any)) break;
        }
        for (; at + 16 <= length; at += 16)
            if (const int mask = _mm_movemask_epi8(block(at)))
                return at + std::countr_zero(static_cast<unsigned>(mask));
        // The tail overlaps bytes already seen to be plain, so its first other byte is past them.
        const int mask = _mm_movemask_epi8(block(length - 16));
        return mask ? length - 16 + std::countr_zero(static_cast<unsigned>(mask)) : length;
    }
#endif
    constexpr uint64_t highs = 0x8080808080808080ULL;
    auto word = [p](int32_t at) {
        uint64_t w;
        std::memcpy(&w, p + at, 8);
        return w;
    };
    int32_t i = 0;
    for (; i + 32 <= length; i += 32)
        if ((word(i) | word(i + 8) | word(i + 16) | word(i + 24)) & highs) break;
    for (; i + 8 <= length; i += 8)
        if (word(i) & highs) break;
    if (i + 8 > length && length >= 8 && !(word(length - 8) & highs)) return length;
    while (i < length && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

void set_transport_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(transport_error, sizeof transport_error, format, ap);
    va_end(ap);
}

int64_t deadline_after(int32_t timeout_seconds) {
    if (timeout_seconds < 0) return NO_DEADLINE;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + int64_t(timeout_seconds) * 1000;
}

int remaining_ms(int64_t deadline) {
    if (deadline == NO_DEADLINE) return -1;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t left = deadline - (ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    return left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

WaitResult wait_socket(int fd, short events, int64_t deadline, short* revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        count_wait();
        int rc = poll(&p, 1, remaining_ms(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return WAIT_FAILED;
        }
        if (rc == 0) return WAIT_TIMEOUT;
        *revents = p.revents;
        return WAIT_READY;
    }
}

void count_wait() {
    waits.fetch_add(1, std::memory_order_relaxed);
}
void count_send(int64_t bytes) {
    sends.fetch_add(1, std::memory_order_relaxed);
    bytes_sent.fetch_add(bytes, std::memory_order_relaxed);
}
void count_receive() {
    receives.fetch_add(1, std::memory_order_relaxed);
}
void count_mode_switch() {
    mode_switches.fetch_add(1, std::memory_order_relaxed);
}

TransportCounters transport_counters() {
    return {sends.load(), receives.load(), waits.load(), mode_switches.load(), bytes_sent.load()};
}

int64_t tcp_connect(const char* server, int32_t port, int32_t flags, int32_t timeout) {
    if (timeout == 0) return -1;
    if (!server || strnlen(server, MAX_SERVER_NAME + 1) > MAX_SERVER_NAME) {
        set_transport_error("server name is too long");
        return -1;
    }
    if (port < 1 || port > 65535) {
        set_transport_error("port number is invalid");
        return -1;
    }
    in_addr address;
    if (resolve_ipv4(server, &address, 1) < 0) return -1;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) fd = keep_off_zero(fd);
    if (fd < 0) {
        set_transport_error("socket() failed, error = %d", errno);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = address;
    // Connecting without blocking serves both the limited and the unlimited wait, and an
    // interrupted connect needs no special handling.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            if (errno == ECONNREFUSED)
                set_transport_error("connection refused");
            else
                set_transport_error(
                    timeout < 0 ? "connect() failed, error = %d" : "connect failed, error = %d", errno);
            close(fd);
            return -1;
        }
        short revents = 0;
        WaitResult w = wait_socket(fd, POLLOUT, deadline_after(timeout), &revents);
        if (w != WAIT_READY) {
            if (w == WAIT_FAILED)
                set_transport_error("select() failed, error = %d", errno);
            else
                set_transport_error("connection timed out");
            close(fd);
            return -1;
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
            set_transport_error("getsockopt() failed, error = %d", errno);
            close(fd);
            return -1;
        }
        if (pending != 0 || !(revents & POLLOUT)) {
            if (pending == ECONNREFUSED || pending == 0)
                set_transport_error("connection refused");
            else
                set_transport_error("connect() failed, error = %d", pending);
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    count_mode_switch();
    return finish_connection(fd, server, flags, timeout);
}

bool tcp_local_address(int64_t sock, uint32_t* address) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (sock <= 0 || getsockname(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET) {
        *address = 0;
        return false;
    }
    *address = sa.sin_addr.s_addr;
    return true;
}

int64_t tcp_listen(int32_t port, int32_t* reported, uint32_t local_address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) fd = keep_off_zero(fd);
    if (fd < 0) {
        set_transport_error("socket failed, error = %d", errno);
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = local_address;
    if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        set_transport_error("bind failed, error = %d", port < 0 || port > 65535 ? EINVAL : errno);
        close(fd);
        return -1;
    }
    if (listen(fd, 1) != 0) {
        set_transport_error("listen failed, error = %d", errno);
        close(fd);
        return -1;
    }
    if (port == 0) {
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            set_transport_error("getsockname failed, error = %d", errno);
            close(fd);
            return -1;
        }
        port = ntohs(sa.sin_port);
    }
    if (reported) *reported = port;
    return fd;
}

int64_t tcp_accept(int64_t listener, const char* expected_host, int32_t flags, int32_t timeout) {
    const int lfd = static_cast<int>(listener);
    in_addr allowed[MAX_ACCEPTED_ADDRESSES];
    int allowed_count = expected_host ? resolve_ipv4(expected_host, allowed, MAX_ACCEPTED_ADDRESSES) : -1;
    if (allowed_count < 0) {
        if (!expected_host) set_transport_error("accept failed, error = %d", EINVAL);
        close(lfd);
        return -1;
    }
    const int64_t deadline = deadline_after(timeout);
    for (;;) {
        short revents = 0;
        WaitResult w = wait_socket(lfd, POLLIN, deadline, &revents);
        if (w != WAIT_READY) {
            if (w == WAIT_FAILED)
                set_transport_error("select failed, error = %d", errno);
            else
                set_transport_error("accept timed out");
            close(lfd);
            return -1;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            set_transport_error("accept failed, error = %d", errno);
            close(lfd);
            return -1;
        }
        fd = keep_off_zero(fd);
        bool expected = false;
        for (int i = 0; i < allowed_count; ++i)
            if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == allowed[i].s_addr) expected = true;
        if (!expected) {
            // Someone other than the server: the log-in must not go to them.
            close(fd);
            continue;
        }
        close(lfd);
        return finish_connection(fd, expected_host, flags, timeout);
    }
}

namespace {
// One unit of request text in text mode: UTF-8 sequences go out as they are, a NUL as
// C0 80, and a byte that starts no valid sequence as the two-byte form of its Latin-1
// character. Writes up to 4 bytes to out when given; returns the input bytes taken.
size_t text_unit(const unsigned char* p, size_t n, unsigned char* out, size_t* out_length) {
    const unsigned char b = p[0];
    if (b == 0x00 || b >= 0x80) {
        const CodePoint cp = b ? utf8_decode(p, n) : CodePoint{0, 1};
        if (b && cp.length > 1) {
            for (size_t i = 0; i < cp.length; ++i) out[i] = p[i];
            *out_length = cp.length;
            return cp.length;
        }
        out[0] = static_cast<unsigned char>(0xC0 | (b >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (b & 0x3F));
        *out_length = 2;
        return 1;
    }
    out[0] = b;
    *out_length = 1;
    return 1;
}

// Text mode for bytes that are not all plain ASCII, through a staging area. Kept apart so
// the plain path needs no room for it.
[[gnu::noinline]] int32_t send_encoded(int64_t sock, const char* data, int32_t length, int32_t flags,
                                       int32_t timeout, LazyDeadline& deadline, bool* sent_any) {
    unsigned char staging[STAGING_SIZE];
    int used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (int32_t i = 0; i < length;) {
        size_t produced = 0;
        i += static_cast<int32_t>(
            text_unit(p + i, static_cast<size_t>(length - i), staging + used, &produced));
        used += static_cast<int>(produced);
        if (used > STAGING_SIZE - 4 || i == length) {
            int32_t n =
                send_buffer(sock, reinterpret_cast<char*>(staging), used, flags, timeout, deadline, sent_any);
            if (n != used) return n;
            used = 0;
        }
    }
    return length;
}
}  // namespace

int32_t tcp_text_chars(const char* data, int32_t length) {
    if (!data || length <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    int32_t i = ascii_prefix(p, length);
    int32_t chars = i;
    while (i < length) {
        unsigned char unit[4];
        size_t produced;
        i += static_cast<int32_t>(text_unit(p + i, static_cast<size_t>(length - i), unit, &produced));
        ++chars;
    }
    return chars;
}

int32_t text_ascii_prefix(const unsigned char* p, int32_t length) {
    return ascii_prefix(p, length);
}

int32_t tcp_send(int64_t sock, const char* data, int32_t length, int32_t flags, int32_t timeout,
                 bool* sent_any) {
    transport_error[0] = '\0';
    if (sent_any) *sent_any = false;
    if (length == -1 && data) length = static_cast<int32_t>(std::strlen(data));
    if (length < 1 || sock == -1 || !data) return 0;
    LazyDeadline deadline(timeout);
    // Requests are nearly always plain ASCII, whose UTF-8 form is the bytes themselves.
    if ((flags & TRANSPORT_UTF8) && !plain_ascii(data, length))
        return send_encoded(sock, data, length, flags, timeout, deadline, sent_any);
    return send_buffer(sock, data, length, flags, timeout, deadline, sent_any);
}

int32_t tcp_recv(int64_t sock, char* buffer, int32_t size, int32_t flags, int32_t timeout) {
    transport_error[0] = '\0';
    if (size < 1 || sock == -1 || !buffer) return 0;
    LazyDeadline deadline(timeout);
    // Text mode keeps the server's UTF-8 as it came: the reply's reader counts its
    // characters, since only it knows where a reply ends.
    return read_once(sock, buffer, size, flags, timeout, deadline);
}

void tcp_close(int64_t sock, int32_t flags, bool shutdown_first) {
    if (sock <= 0) return;
    if (flags & TRANSPORT_TLS) tls_release(sock);
    if (shutdown_first) shutdown(static_cast<int>(sock), SHUT_RDWR);
    close(static_cast<int>(sock));
}
