// Transport and framing of the Kelo QD protocol, server side.
// Text mode: every character of the driver (one byte, 0x00-0xFF) travels as UTF-8 (0x00 as
// C0 80); every length in a frame counts characters, not wire bytes.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

// Most characters of data in one request or reply. The 8-digit length field would allow 99,999,999;
// 16 MiB bounds what one session makes the server hold while still carrying any value a client
// sends whole.
constexpr size_t MAX_FRAME_DATA = 16u << 20;

// Appends the wire form of one driver character.
inline void wire_put_char(std::string& out, unsigned char c) {
    if (c != 0 && c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one character of UTF-8 text stored by SQLite: a code point up to U+00FF becomes that
// character, a larger one '?', an invalid byte stands for itself. Returns the bytes consumed (>= 1).
size_t utf8_next_char(const unsigned char* s, size_t n, unsigned char& out);

// Bytes of the valid UTF-8 sequence at s (1 for ASCII), or 0 when none starts there.
size_t utf8_sequence(const unsigned char* s, size_t n);

// Number of characters in UTF-8 text: each valid sequence and each other byte counts one.
size_t utf8_char_count(const unsigned char* s, size_t n);

// Text of the driver's characters (ISO 8859-1) as UTF-8, for SQLite.
std::string latin1_to_utf8(std::string_view text);

// Reads a decimal field strictly: blanks and digits, an optional leading '-'.
bool parse_decimal(std::string_view field, int64_t& out);

// Appends a whole reply whose data is already in wire form: `chars` characters, at most
// MAX_FRAME_DATA.
void append_reply(std::string& out, const char* seq8, std::string_view code, std::string_view wire,
                  size_t chars);

// A reply under construction: header, then data whose length in characters is counted.
class Reply {
  public:
    void start(const char* seq8, std::string_view code);
    void ascii(std::string_view s);   // characters below 0x80 only (not 0x00)
    void latin1(std::string_view s);  // any driver characters
    void blanks(size_t n);
    void right(std::string_view ascii, size_t width);  // right-aligned in `width` >= its size
    // A field of exactly `width` characters from UTF-8 text, padded with blanks. False when the
    // text is longer: the field then holds only its first `width` characters.
    bool utf8_field(const unsigned char* s, size_t n, size_t width);
    void raw(const char* wire, size_t wire_len, size_t chars);  // already encoded data
    void finish();                                              // writes the data length into the header
    void reserve(size_t bytes) { buf_.reserve(bytes); }
    void reset() {  // data only, no header (rows kept for later replies)
        buf_.clear();
        chars_ = 0;
    }
    const std::string& bytes() const { return buf_; }
    size_t chars() const { return chars_; }

  private:
    std::string buf_;
    size_t chars_ = 0;
};

struct Frame {
    char seq[8];
    char conn[8];
    char stmt[8];
    char cmd[8];
    std::string data;
};

// What frame_extent saw of a whole request besides its extent.
struct FrameScan {
    size_t head_at = 0;   // where its header starts, after the "ALIVEACK"s before it
    size_t data_len = 0;  // its data's characters, when plain
    bool plain = false;   // a good header, and every byte up to its end below 0x80
};

// One accepted or opened TCP connection, optionally with TLS in the server role.
class Conn {
  public:
    Conn(int fd, std::string peer_ip);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    enum class Io { Ok, Closed, Timeout, Error };

    // The TLS handshake, which must end within timeout_ms.
    bool start_tls(SSL_CTX* ctx, int timeout_ms, std::string& err);
    // No read waits past `at` (until cleared): a client that has not logged in gets a fixed time.
    void set_deadline(std::chrono::steady_clock::time_point at) {
        deadline_ = at;
        has_deadline_ = true;
    }
    void clear_deadline();
    // Reads exactly n driver characters; the first waits at most first_ms (negative: no limit),
    // the rest at most rest_ms each.
    Io read_chars(char* out, size_t n, int first_ms, int rest_ms);
    // Reads n characters of request text and stores them as UTF-8 (C0 80 as NUL).
    Io read_text(std::string& out, size_t n, int first_ms, int rest_ms);
    bool send_all(const char* data, size_t len);
    // Whether a whole request (or a header that fails at once) is already buffered, so that
    // read_frame would return without waiting.
    bool frame_buffered(size_t max_data) const { return buffered_extent(max_data) > 0; }
    // Takes the buffered request when it is whole and in plain characters (bytes below 0x80, each
    // its own character, as almost every request is): its fields are its bytes. False, with
    // nothing consumed, otherwise.
    bool take_plain_frame(Frame& frame, size_t max_data);
    // With nothing buffered, waits up to first_ms (negative: no limit) for what arrives next.
    Io await_input(int first_ms) { return rpos_ < rlen_ ? Io::Ok : fill(1, first_ms); }
    // Takes in what has already arrived without waiting for more: decrypted TLS data, and on plain
    // TCP one read that does not block when part of a request is buffered (its rest most likely
    // follows within the same batch). True when anything was added.
    bool read_arrived();
    // Looks for input without sleeping for up to `us` microseconds; true when some is there. A
    // client that keeps several requests in flight sends its next ones within microseconds, and
    // waking a sleeping thread costs far longer than that on an idle machine.
    bool poll_briefly(int us);
    int fd() const { return fd_; }
    const std::string& peer_ip() const { return peer_; }
    bool tls() const { return ssl_ != nullptr; }

  private:
    // frame_extent of the buffered bytes, kept while they stay where they are: the batch loop asks
    // before each request whether another is whole, and read_frame then takes it.
    size_t buffered_extent(size_t max_data) const;
    Io fill(size_t need, int timeout_ms);
    // Reads n characters: each run of plain ones goes to plain(bytes, index, count), each other
    // one, once the length(lead) bytes of its sequence are in, to other(bytes, index, length).
    template <class Length, class Plain, class Other>
    Io read_characters(size_t n, int first_ms, int rest_ms, Length length, Plain plain, Other other);
    void compact();
    Io read_raw(int timeout_ms);
    bool set_receive_timeout(int ms);  // negative: no limit

    int fd_;
    SSL* ssl_ = nullptr;
    std::string peer_;
    unsigned char raw_[16384];
    size_t rpos_ = 0;
    size_t rlen_ = 0;
    int rcv_timeout_ms_ = -2;  // SO_RCVTIMEO as last set here (-1: no limit), -2 not set yet
    std::chrono::steady_clock::time_point deadline_{};
    bool has_deadline_ = false;
    // The last frame_extent at rpos_ that found a whole request; cleared whenever rpos_ or the
    // buffered bytes move.
    mutable bool scanned_ = false;
    mutable size_t scan_max_ = 0;
    mutable size_t scan_extent_ = 0;
    mutable FrameScan scan_{};
};

// Tunes a fresh TCP socket: no delay, keep-alive probes, send and receive time-outs.
void tune_socket(int fd);

// Milliseconds from now until `at`, at least 0.
int ms_until(std::chrono::steady_clock::time_point at);

enum class FrameStatus { Ok, Closed, Idle, Malformed };

// Bytes of the first whole request at the start of `p` (with the "ALIVEACK"s before it), decoded
// as read_frame decodes them; 0 when more bytes are needed. A header whose length field is bad or
// over max_data counts as whole: read_frame refuses it without reading further.
// `scan`, when given, receives what else the scan saw.
size_t frame_extent(const unsigned char* p, size_t n, size_t max_data, FrameScan* scan = nullptr);

// Reads one request; "ALIVEACK" between frames is consumed. idle_ms bounds the wait for the
// first byte (negative: no limit). `why` says what was wrong for Closed and Malformed.
FrameStatus read_frame(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why);
// The same, character by character as the bytes arrive, without the step for a whole plain
// request (read_frame's way for everything else).
FrameStatus read_frame_piecewise(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why);

SSL_CTX* make_server_tls(const std::string& cert, const std::string& key, std::string& err);
std::string tls_error_text();

}  // namespace qd
