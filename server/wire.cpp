/*
 * Frames requests and replies on a session connection, over plain TCP or TLS. Incoming bytes
 * collect in the Conn's raw_ buffer between rpos_ and rlen_. read_frame first tries
 * take_plain_frame, which uses frame_extent to find a whole all-ASCII request already buffered and
 * copies it without decoding. Otherwise read_frame_piecewise decodes the header and data character
 * by character through read_chars and read_text, waiting for more bytes as needed. A Reply is
 * built by start (a 24-byte header with a blank length), appends that count characters, and
 * finish, which writes the count; every wait is bounded by a cached receive time-out and an
 * optional deadline.
 */
#include "wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qd {

namespace {
// The default send and receive time-out: tune_socket sets it, and start_tls and clear_deadline
// restore it.
constexpr int SOCKET_TIMEOUT_S = 60;  // send, and receive outside an explicit wait
}  // namespace

// Reads s[0], so n must be at least 1. Leads 0xC2-0xDF, 0xE0-0xEF and 0xF0-0xF4 start 2, 3 and 4
// byte sequences; a bad lead, a sequence cut short by n or a bad continuation byte gives the lead
// byte and 1. Example: C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9, out 0xE9, returns 2; a code
// point above 0xFF becomes '?'.
size_t utf8_next_char(const unsigned char* s, size_t n, unsigned char& out) {
    unsigned char b = s[0];
    if (b < 0x80) {
        out = b;
        return 1;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    }
    if (len == 0 || len > n) {
        out = b;  // not UTF-8: the byte stands for itself
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            out = b;
            return 1;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    out = cp <= 0xFF ? static_cast<unsigned char>(cp) : static_cast<unsigned char>('?');
    return len;
}

// Returns 1 for ASCII and 0 for a bad lead or continuation byte. A sequence running past n returns
// its full length unchecked, so callers compare the result with n.
size_t utf8_sequence(const unsigned char* s, size_t n) {
    unsigned char b = s[0];
    size_t len = b < 0x80                   ? 1
                 : (b >= 0xC2 && b <= 0xDF) ? 2
                 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4
                                            : 0;
    if (len <= 1 || len > n) return len;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

// Counts characters as utf8_field sends them: each well-formed sequence is one and every other
// byte is one. Example: 61 C3 A9 counts 2.
size_t utf8_char_count(const unsigned char* s, size_t n) {
    size_t count = 0;
    size_t i = 0;
    while (i < n) {
        size_t len = utf8_sequence(s + i, n - i);
        i += len == 0 || len > n - i ? 1 : len;
        ++count;
    }
    return count;
}

// Each byte from 0x80 up becomes two bytes: 0xE9 becomes C3 A9.
std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Fast path: blanks, then at most 12 digits that reach the end. Example: "      42" gives 42. The
// slow path allows blanks around the number and one leading minus, refuses a blank inside the
// digits ("1 2") and a thirteenth digit, and returns false for an empty or all-blank field.
bool parse_decimal(std::string_view field, int64_t& out) {
    // Blanks, then digits to the end: a length or id field as it almost always is.
    size_t i = 0, n = field.size();
    while (i < n && field[i] == ' ') ++i;
    size_t j = i;
    uint64_t quick = 0;
    while (j < n && j - i < 12 && field[j] >= '0' && field[j] <= '9')
        quick = quick * 10 + static_cast<uint64_t>(field[j++] - '0');
    if (j > i && j == n) {
        out = static_cast<int64_t>(quick);
        return true;
    }
    int64_t value = 0;
    bool digits = false, negative = false, done = false;
    for (char c : field) {
        if (c == ' ') {
            if (digits) done = true;
            continue;
        }
        if (done) return false;
        if (c == '-' && !digits && !negative) {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            if (value > 99999999999LL) return false;
            value = value * 10 + (c - '0');
            digits = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    out = negative ? -value : value;
    return true;
}

namespace {

// A reply header is 8 characters of sequence number, 8 of code and 8 of length.
constexpr size_t HEADER = 24;  // sequence number, code, data length

// The header of a reply at `h`; its length field blank.
void put_header(char* h, const char* seq8, std::string_view code) {
    // The code is cut to 8 characters, and blanks fill the rest of positions 8-23, the length
    // field included.
    size_t n = std::min<size_t>(code.size(), 8);
    memcpy(h, seq8, 8);
    memcpy(h + 8, code.data(), n);
    memset(h + 8 + n, ' ', 16 - n);
}

// The length field, right-aligned in its 8 positions.
void put_length(char* field, size_t chars) {
    // Clamped to 8 digits. Example: 305 becomes "     305".
    size_t n = chars > 99999999 ? size_t{99999999} : chars;
    memset(field, ' ', 8);
    int i = 7;
    do {
        field[i--] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
}

}  // namespace

// Appends a whole reply to out. The length field gets chars, the character count, which differs
// from wire's byte count when multi-byte characters are present.
void append_reply(std::string& out, const char* seq8, std::string_view code, std::string_view wire,
                  size_t chars) {
    size_t at = out.size();
    out.resize(at + HEADER);
    put_header(&out[at], seq8, code);
    put_length(&out[at + 16], chars);
    out.append(wire);
}

// Resets the buffer to just the header; chars_ then counts the data characters that finish writes.
void Reply::start(const char* seq8, std::string_view code) {
    buf_.resize(HEADER);
    put_header(&buf_[0], seq8, code);
    chars_ = 0;
}

void Reply::ascii(std::string_view s) {
    buf_.append(s);
    chars_ += s.size();
}

// Each byte counts as one character, whatever number of bytes wire_put_char writes for it.
void Reply::latin1(std::string_view s) {
    for (unsigned char c : s) wire_put_char(buf_, c);
    chars_ += s.size();
}

// Right-aligns ascii in width blanks; ascii must be no longer than width.
void Reply::right(std::string_view ascii, size_t width) {
    size_t at = buf_.size();
    buf_.resize(at + width, ' ');
    memcpy(&buf_[at + width - ascii.size()], ascii.data(), ascii.size());
    chars_ += width;
}

void Reply::blanks(size_t n) {
    buf_.append(n, ' ');
    chars_ += n;
}

// Writes exactly width characters. It copies a leading ASCII run in one append, then goes sequence
// by sequence, and pads the rest with blanks. It returns true only when all n bytes were used.
// Example: "né" at width 4 gives the run "n", C3 A9 as one character, two blanks, and true.
bool Reply::utf8_field(const unsigned char* s, size_t n, size_t width) {
    // Plain ASCII (no NUL) goes across as it is.
    size_t run = 0, limit = std::min(n, width);
    while (run < limit && s[run] != 0 && s[run] < 0x80) ++run;
    buf_.append(reinterpret_cast<const char*>(s), run);
    size_t i = run, used = run;
    while (i < n && used < width) {
        size_t len = utf8_sequence(s + i, n - i);
        if (len > 1 && len <= n - i) {
            // A character beyond ASCII travels as its UTF-8 sequence, counted as one.
            buf_.append(reinterpret_cast<const char*>(s + i), len);
            i += len;
        } else {
            wire_put_char(buf_, s[i]);  // NUL as C0 80; a stray byte as its Latin-1 character
            ++i;
        }
        ++used;
    }
    // Cannot underflow: the loop stops once used reaches width.
    buf_.append(width - used, ' ');
    chars_ += width;
    return i == n;
}

// The caller supplies bytes already encoded, with their character count.
void Reply::raw(const char* wire, size_t wire_len, size_t chars) {
    buf_.append(wire, wire_len);
    chars_ += chars;
}

// Call only after the last field: it writes chars_ into positions 16-23.
void Reply::finish() {
    put_length(&buf_[16], chars_);
}

Conn::Conn(int fd, std::string peer_ip) : fd_(fd), peer_(std::move(peer_ip)) {}

Conn::~Conn() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) close(fd_);
}

// The handshake must finish within timeout_ms; a time-out below 1 ms is raised to 1 ms. On failure
// ssl_ is freed and set to null, so the destructor does not shut down a failed session.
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

// Only TLS needs its time-out restored here: plain TCP sets the time-out again on every read_raw.
void Conn::clear_deadline() {
    has_deadline_ = false;
    if (ssl_) set_receive_timeout(SOCKET_TIMEOUT_S * 1000);
}

// Rounds up, so a deadline 0.2 ms away gives 1 ms instead of the 0 that read_raw treats as
// expired. Clamped to INT32_MAX.
int ms_until(std::chrono::steady_clock::time_point at) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

// Appends one read to raw_ after rlen_. A negative timeout_ms means no limit, a deadline caps the
// wait, and an expired deadline returns Timeout without reading. Clearing scanned_ drops the
// cached frame scan.
Conn::Io Conn::read_raw(int timeout_ms) {
    scanned_ = false;
    if (has_deadline_) {
        int left = ms_until(deadline_);
        if (left == 0) return Io::Timeout;
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    // An empty buffer rewinds to its start; a full buffer with a consumed prefix is compacted so
    // that the read has room.
    if (rpos_ == rlen_) rpos_ = rlen_ = 0;
    if (rpos_ > 0 && rlen_ == sizeof raw_) {
        memmove(raw_, raw_ + rpos_, rlen_ - rpos_);
        rlen_ -= rpos_;
        rpos_ = 0;
    }
    // poll runs only when OpenSSL holds no decrypted bytes, since those would not show as readable
    // on the socket.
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
            // EAGAIN here is SO_RCVTIMEO expiring.
            if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::Timeout : Io::Error;
            if (got == 0) return Io::Closed;
        }
        rlen_ += static_cast<size_t>(got);
        return Io::Ok;
    }
}

// The last value is cached so that repeating a time-out costs no system call. Any negative value
// becomes -1, no limit, and leaves tv at {0, 0}. Example: 1500 gives {1, 500000}.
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

// Moves the unread bytes to the front and drops the cached scan.
void Conn::compact() {
    if (rpos_ == 0) return;
    scanned_ = false;
    memmove(raw_, raw_ + rpos_, rlen_ - rpos_);
    rlen_ -= rpos_;
    rpos_ = 0;
}

// Returns the bytes of the first whole buffered request, or 0 if it is incomplete. A result of 0
// is not cached, so the next call scans again after more bytes arrive.
size_t Conn::buffered_extent(size_t max_data) const {
    if (scanned_ && scan_max_ == max_data) return scan_extent_;
    scan_extent_ = frame_extent(raw_ + rpos_, rlen_ - rpos_, max_data, &scan_);
    scan_max_ = max_data;
    scanned_ = scan_extent_ > 0;  // a part of a request may grow into a whole one
    return scan_extent_;
}

// Succeeds only when the buffered request is whole and all ASCII. It copies the header from
// head_at, past any ALIVEACK headers, and the data from 40 bytes on, then consumes the whole
// extent with the skipped keep-alives. A refused length field also has plain false, so it is left
// for read_frame_piecewise to report.
bool Conn::take_plain_frame(Frame& frame, size_t max_data) {
    size_t extent = buffered_extent(max_data);
    if (extent == 0 || !scan_.plain) return false;
    const unsigned char* head = raw_ + rpos_ + scan_.head_at;
    memcpy(frame.seq, head, 8);
    memcpy(frame.conn, head + 8, 8);
    memcpy(frame.stmt, head + 16, 8);
    memcpy(frame.cmd, head + 24, 8);
    frame.data.assign(reinterpret_cast<const char*>(head + 40), scan_.data_len);
    rpos_ += extent;
    scanned_ = false;
    return true;
}

// Adds bytes that are already available, without waiting, and returns true only when new bytes
// were added. Plain TCP tries only while part of a request is buffered; TLS tries only when
// OpenSSL has pending bytes. A full buffer returns false.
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

// Returns true at once if unread bytes are buffered or pending in TLS. Otherwise it spins on a
// zero-wait poll for up to us microseconds. Example: with 8 hardware threads, most is 4, so a
// fifth caller returns false without looking.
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

// Reads until at least need unread bytes are buffered; each read gets the whole timeout_ms.
Conn::Io Conn::fill(size_t need, int timeout_ms) {
    while (rlen_ - rpos_ < need) {
        Io io = read_raw(timeout_ms);
        if (io != Io::Ok) return io;
    }
    return Io::Ok;
}

// Reads n characters, the lead byte deciding each one's length. Only the first character waits
// first_ms; later characters and the continuation bytes wait rest_ms. Continuation bytes are not
// checked here.
template <class Length, class Plain, class Other>
Conn::Io Conn::read_characters(size_t n, int first_ms, int rest_ms, Length length, Plain plain, Other other) {
    scanned_ = false;
    for (size_t i = 0; i < n; ++i) {
        int wait = i == 0 ? first_ms : rest_ms;
        if (rpos_ == rlen_) {
            Io io = fill(1, wait);
            if (io != Io::Ok) return io;
        }
        unsigned char lead = raw_[rpos_];
        if (lead < 0x80) {
            // Fast path: a run of plain characters.
            size_t run = 0, avail = rlen_ - rpos_, want = n - i;
            while (run < avail && run < want && raw_[rpos_ + run] < 0x80) ++run;
            plain(raw_ + rpos_, i, run);
            rpos_ += run;
            // The loop's own increment adds the last one of the run.
            i += run - 1;
            continue;
        }
        size_t len = length(lead);
        Io io = fill(len, rest_ms);
        if (io != Io::Ok) return io;
        other(raw_ + rpos_, i, len);
        rpos_ += len;
    }
    return Io::Ok;
}

// Example: C3 A9 gives ((0xC3 - 0xC0) << 6) + (0xA9 - 0x80) = 0xE9, one byte in out.
Conn::Io Conn::read_chars(char* out, size_t n, int first_ms, int rest_ms) {
    // The driver's decoding rule: 0x80-0xDF lead two bytes, 0xE0 and above three; the
    // character is the low 8 bits of the value.
    return read_characters(
        n, first_ms, rest_ms, [](unsigned char lead) -> size_t { return lead < 0xE0 ? 2 : 3; },
        [out](const unsigned char* p, size_t at, size_t run) { memcpy(out + at, p, run); },
        [out](const unsigned char* p, size_t at, size_t len) {
            uint32_t value = len == 2 ? ((p[0] - 0xC0u) << 6) + (p[1] - 0x80u)
                                      : ((p[0] - 0xE0u) << 12) + ((p[1] - 0x80u) << 6) + (p[2] - 0x80u);
            out[at] = static_cast<char>(value & 0xFF);
        });
}

// The UTF-8 bytes are kept as they came, except that C0 80 becomes NUL. n counts characters, so
// out may end with more than n bytes.
Conn::Io Conn::read_text(std::string& out, size_t n, int first_ms, int rest_ms) {
    out.clear();
    out.reserve(n);
    // One character per sequence, its length from the lead byte; C0 80 is NUL.
    return read_characters(
        n, first_ms, rest_ms,
        [](unsigned char lead) -> size_t { return lead < 0xE0   ? 2
                                                  : lead < 0xF0 ? 3
                                                                : 4; },
        [&out](const unsigned char* p, size_t, size_t run) {
            out.append(reinterpret_cast<const char*>(p), run);
        },
        [&out](const unsigned char* p, size_t, size_t len) {
            if (p[0] == 0xC0 && p[1] == 0x80)
                out.push_back('\0');
            else
                out.append(reinterpret_cast<const char*>(p), len);
        });
}

// Loops over partial writes; each SSL_write is capped at 2^30 bytes so the length fits an int.
// MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE. Any failure, the send time-out
// included, returns false.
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

// TCP_NODELAY sends small replies at once. Keepalive probes start after 60 s idle and repeat every
// 10 s up to 6 times, so a dead peer is dropped about 120 s after it falls silent. Failures of
// setsockopt are ignored.
void tune_socket(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // A peer that stops reading or stalls inside a frame ends its session, not the server.
    timeval tv{SOCKET_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

namespace {
// The wait for each later part of a request once its first character has arrived.
constexpr int IN_FRAME_MS = 30000;

const char* io_text(Conn::Io io) {
    switch (io) {
        case Conn::Io::Closed:
            return "connection closed by peer";
        case Conn::Io::Timeout:
            return "timed out inside a frame";
        default:
            return "receive failed";
    }
}
}  // namespace

// Returns the bytes of the first whole request in p[0..n), or 0 when more bytes are needed.
// Leading ALIVEACK headers are skipped, and head_at marks the real request. A bad or too-long
// length returns the header's extent with scan->plain false. When all bytes are ASCII, scan
// records head_at, the data length and plain true.
size_t frame_extent(const unsigned char* p, size_t n, size_t max_data, FrameScan* scan) {
    size_t i = 0;
    bool plain = true;
    // The header's characters, decoded as read_chars decodes them.
    auto header = [&](char* out, size_t count) {
        // The fast path needs count bytes present and their OR below 0x80; otherwise the request
        // counts as not plain.
        if (n - i >= count) {
            unsigned char any = 0;
            for (size_t k = 0; k < count; ++k) any |= p[i + k];
            if (any < 0x80) {  // plain ASCII, as a header almost always is
                memcpy(out, p + i, count);
                i += count;
                return true;
            }
        }
        plain = false;
        for (size_t k = 0; k < count; ++k) {
            if (i >= n) return false;
            unsigned lead = p[i];
            if (lead < 0x80) {
                out[k] = static_cast<char>(lead);
                ++i;
                continue;
            }
            size_t len = lead < 0xE0 ? 2 : 3;
            if (n - i < len) return false;
            uint32_t value = len == 2
                                 ? ((lead - 0xC0u) << 6) + (p[i + 1] - 0x80u)
                                 : ((lead - 0xE0u) << 12) + ((p[i + 1] - 0x80u) << 6) + (p[i + 2] - 0x80u);
            out[k] = static_cast<char>(value & 0xFF);
            i += len;
        }
        return true;
    };
    char head[40];
    size_t head_at;
    do {
        head_at = i;
        if (!header(head, 8)) return 0;
    } while (memcmp(head, "ALIVEACK", 8) == 0);
    if (!header(head + 8, 32)) return 0;
    int64_t length = 0;
    if (!parse_decimal(std::string_view(head + 32, 8), length) || length < 0 ||
        static_cast<uint64_t>(length) > max_data) {
        if (scan) scan->plain = false;  // read_frame refuses it
        return i;
    }
    // Each character takes at least one byte, so fewer bytes than the length means the request is
    // incomplete.
    if (n - i < static_cast<uint64_t>(length)) return 0;  // a character takes a byte at least
    if (plain) {
        // Bytes below 0x80 are a character each: eight at a time, no decoding.
        size_t k = 0, len = static_cast<size_t>(length);
        uint64_t high = 0;
        // ORs eight bytes at once; a high bit set in any byte survives into the mask test.
        for (; k + 8 <= len; k += 8) {
            uint64_t word;
            memcpy(&word, p + i + k, 8);
            high |= word;
        }
        for (; k < len; ++k) high |= p[i + k];
        if ((high & 0x8080808080808080ull) == 0) {
            if (scan) *scan = {head_at, len, true};
            return i + len;
        }
    }
    if (scan) scan->plain = false;
    // The data's characters, sized as read_text sizes them.
    for (int64_t k = 0; k < length; ++k) {
        if (i >= n) return 0;
        unsigned lead = p[i];
        size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (n - i < len) return 0;
        i += len;
    }
    return i;
}

namespace {

// The first read of a request did not succeed.
FrameStatus first_read_failed(Conn::Io io, std::string& why) {
    if (io == Conn::Io::Timeout) {
        why = "idle time-out";
        return FrameStatus::Idle;
    }
    why = io_text(io);
    return io == Conn::Io::Closed ? FrameStatus::Closed : FrameStatus::Malformed;
}

}  // namespace

// First takes a whole plain request already buffered. Otherwise it waits through await_input with
// idle_ms and tries again, then falls back to the piecewise reader.
FrameStatus read_frame(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why) {
    if (conn.take_plain_frame(frame, max_data)) return FrameStatus::Ok;
    // The first read, as the piecewise reader makes it, most often brings the whole request.
    Conn::Io io = conn.await_input(idle_ms);
    if (io != Conn::Io::Ok) return first_read_failed(io, why);
    if (conn.take_plain_frame(frame, max_data)) return FrameStatus::Ok;
    return read_frame_piecewise(conn, frame, idle_ms, max_data, why);
}

// ALIVEACK headers are skipped. Only the first 8 characters wait idle_ms; everything after them
// waits IN_FRAME_MS and fails as Malformed with a reason. A zero length leaves data empty.
FrameStatus read_frame_piecewise(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why) {
    char head[40];
    for (;;) {
        Conn::Io io = conn.read_chars(head, 8, idle_ms, IN_FRAME_MS);
        if (io != Conn::Io::Ok) return first_read_failed(io, why);
        if (memcmp(head, "ALIVEACK", 8) != 0) break;
    }
    Conn::Io io = conn.read_chars(head + 8, 32, IN_FRAME_MS, IN_FRAME_MS);
    if (io != Conn::Io::Ok) {
        why = io_text(io);
        return FrameStatus::Malformed;
    }
    int64_t length = 0;
    if (!parse_decimal(std::string_view(head + 32, 8), length) || length < 0) {
        why = "bad data length field";
        return FrameStatus::Malformed;
    }
    if (static_cast<uint64_t>(length) > max_data) {
        why = "request data too long";
        return FrameStatus::Malformed;
    }
    memcpy(frame.seq, head, 8);
    memcpy(frame.conn, head + 8, 8);
    memcpy(frame.stmt, head + 16, 8);
    memcpy(frame.cmd, head + 24, 8);
    frame.data.clear();
    if (length > 0) {
        io = conn.read_text(frame.data, static_cast<size_t>(length), IN_FRAME_MS, IN_FRAME_MS);
        if (io != Conn::Io::Ok) {
            why = io_text(io);
            return FrameStatus::Malformed;
        }
    }
    return FrameStatus::Ok;
}

// Takes the earliest queued OpenSSL error and clears the rest; an empty queue gives a generic
// text.
std::string tls_error_text() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "TLS handshake failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Requires TLS 1.2 or later. SSL_MODE_AUTO_RETRY lets SSL_read and SSL_write on the blocking
// socket retry after records that carry no application data. On any failure ctx is freed, err is
// set and null is returned; on success the caller owns ctx.
SSL_CTX* make_server_tls(const std::string& cert, const std::string& key, std::string& err) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        err = tls_error_text();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        err = tls_error_text();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace qd
