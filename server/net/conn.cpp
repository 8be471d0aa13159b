#include "net/conn.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "net/sockets.h"
#include "net/tls.h"

namespace qd {

Conn::Conn(int fd, std::string peer_ip) : fd_(fd), peer_(std::move(peer_ip)) {}

Conn::~Conn() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) close(fd_);
}

bool Conn::start_tls(SSL_CTX* ctx, int timeout_ms, std::string& err) {
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        err = "SSL_new failed";
        return false;
    }
    // The handshake reads the blocking socket itself: its receive time-out bounds each wait.
    set_receive_timeout(std::max(timeout_ms, 1));
    ERR_clear_error();
    bool ok = SSL_accept(ssl_) == 1;
    if (!ok) err = tls_error_text();
    set_receive_timeout(SOCKET_TIMEOUT_S * 1000);
    if (!ok) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    return ok;
}

void Conn::clear_deadline() {
    has_deadline_ = false;
    if (ssl_) set_receive_timeout(SOCKET_TIMEOUT_S * 1000);
}

Conn::Io Conn::read_raw(int timeout_ms) {
    if (has_deadline_) {
        int left = ms_until(deadline_);
        if (left == 0) return Io::Timeout;
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    if (rpos_ == rlen_) rpos_ = rlen_ = 0;
    if (rpos_ > 0 && rlen_ == sizeof raw_) {
        memmove(raw_, raw_ + rpos_, rlen_ - rpos_);
        rlen_ -= rpos_;
        rpos_ = 0;
    }
    if (ssl_ && SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        int rc;
        do {
            rc = poll(&p, 1, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) return Io::Error;
        if (rc == 0) return Io::Timeout;
    }
    // Plain TCP waits in recv itself under a receive time-out: a poll before every request would
    // be one more system call on each round trip.
    if (!ssl_ && !set_receive_timeout(timeout_ms)) return Io::Error;
    // SSL_read may wait for the rest of a record on the blocking socket: before the log-in that
    // wait, too, ends at the deadline.
    if (ssl_ && has_deadline_ && !set_receive_timeout(timeout_ms)) return Io::Error;
    for (;;) {
        ssize_t got;
        if (ssl_) {
            ERR_clear_error();
            int r = SSL_read(ssl_, raw_ + rlen_, static_cast<int>(sizeof raw_ - rlen_));
            if (r <= 0) {
                int e = SSL_get_error(ssl_, r);
                return e == SSL_ERROR_ZERO_RETURN ? Io::Closed : Io::Error;
            }
            got = r;
        } else {
            got = recv(fd_, raw_ + rlen_, sizeof raw_ - rlen_, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::Timeout : Io::Error;
            if (got == 0) return Io::Closed;
        }
        rlen_ += static_cast<size_t>(got);
        return Io::Ok;
    }
}

bool Conn::set_receive_timeout(int ms) {
    if (ms < 0) ms = -1;
    if (ms == rcv_timeout_ms_) return true;
    // SO_RCVTIMEO reads zero as "no limit"; a wait of 0 ms becomes the shortest one it has.
    timeval tv{0, 0};
    if (ms == 0) tv.tv_usec = 1;
    if (ms > 0) tv = {ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    rcv_timeout_ms_ = ms;
    return true;
}

void Conn::compact() {
    if (rpos_ == 0) return;
    memmove(raw_, raw_ + rpos_, rlen_ - rpos_);
    rlen_ -= rpos_;
    rpos_ = 0;
}

bool Conn::read_arrived() {
    if (ssl_) {
        if (SSL_pending(ssl_) <= 0) return false;
    } else if (rpos_ == rlen_) {
        // The input ended on a whole request: the client sent its batch, not a part of one.
        return false;
    }
    compact();
    if (rlen_ == sizeof raw_) return false;
    if (ssl_) {
        ERR_clear_error();
        int r = SSL_read(ssl_, raw_ + rlen_, static_cast<int>(sizeof raw_ - rlen_));
        if (r <= 0) return false;  // the next blocking read meets the same failure
        rlen_ += static_cast<size_t>(r);
        return true;
    }
    ssize_t got;
    do {
        got = recv(fd_, raw_ + rlen_, sizeof raw_ - rlen_, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    rlen_ += static_cast<size_t>(got);
    return true;
}

bool Conn::poll_briefly(int us) {
    if (rpos_ < rlen_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    if (us <= 0) return false;
    // Looking costs a core: at most half of them look at once, so that sessions that look never
    // starve the ones that work.
    static std::atomic<int> looking{0};
    static const int most = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    if (looking.fetch_add(1, std::memory_order_relaxed) >= most) {
        looking.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    bool ready = false;
    do {
        pollfd p{fd_, POLLIN, 0};
        ready = poll(&p, 1, 0) > 0;
    } while (!ready && std::chrono::steady_clock::now() < until);
    looking.fetch_sub(1, std::memory_order_relaxed);
    return ready;
}

Conn::Io Conn::fill(size_t need, int timeout_ms) {
    while (rlen_ - rpos_ < need) {
        Io io = read_raw(timeout_ms);
        if (io != Io::Ok) return io;
    }
    return Io::Ok;
}

bool Conn::send_all(const char* data, size_t len) {
    while (len > 0) {
        if (ssl_) {
            ERR_clear_error();
            int w = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(len, 1 << 30)));
            if (w <= 0) return false;
            data += w;
            len -= static_cast<size_t>(w);
        } else {
            ssize_t w = send(fd_, data, len, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            len -= static_cast<size_t>(w);
        }
    }
    return true;
}

}  // namespace qd
