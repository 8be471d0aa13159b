#include "wire/frame.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "codec/numbers.h"

namespace qd {

namespace {

constexpr int IN_FRAME_MS = 30000;

// Decodes `count` characters of a header from p[0, n) into `out`: a byte below 0x80 is itself;
// 0x80-0xDF lead two bytes and 0xE0 and above three, the character being the low 8 bits of their
// value (the driver's rule). Returns the bytes used, or 0 when p ends first; `plain` is cleared
// unless the characters were plain ASCII.
inline size_t decode_header(const unsigned char* p, size_t n, char* out, size_t count, bool& plain) {
    if (n >= count) {
        unsigned char any = 0;
        for (size_t k = 0; k < count; ++k) any |= p[k];
        if (any < 0x80) {  // plain ASCII, as a header almost always is
            memcpy(out, p, count);
            return count;
        }
    }
    plain = false;
    size_t i = 0;
    for (size_t k = 0; k < count; ++k) {
        if (i >= n) return 0;
        unsigned lead = p[i];
        if (lead < 0x80) {
            out[k] = static_cast<char>(lead);
            ++i;
            continue;
        }
        size_t len = lead < 0xE0 ? 2 : 3;
        if (n - i < len) return 0;
        uint32_t value = len == 2 ? ((lead - 0xC0u) << 6) + (p[i + 1] - 0x80u)
                                  : ((lead - 0xE0u) << 12) + ((p[i + 1] - 0x80u) << 6) + (p[i + 2] - 0x80u);
        out[k] = static_cast<char>(value & 0xFF);
        i += len;
    }
    return i;
}

// Bytes of one character of request data, from its lead byte; C0 80 stands for NUL.
inline size_t data_char_length(unsigned lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether len bytes from p are all below 0x80, eight at a time.
bool all_plain(const unsigned char* p, size_t len) {
    size_t k = 0;
    uint64_t high = 0;
    for (; k + 8 <= len; k += 8) {
        uint64_t word;
        memcpy(&word, p + k, 8);
        high |= word;
    }
    for (; k < len; ++k) high |= p[k];
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

size_t frame_extent(const unsigned char* p, size_t n, size_t max_data, FrameScan* scan) {
    size_t i = 0;
    bool plain = true;
    char head[40];
    size_t head_at;
    do {
        head_at = i;
        size_t used = decode_header(p + i, n - i, head, 8, plain);
        if (used == 0) return 0;
        i += used;
    } while (memcmp(head, "ALIVEACK", 8) == 0);
    size_t used = decode_header(p + i, n - i, head + 8, 32, plain);
    if (used == 0) return 0;
    i += used;
    int64_t length = 0;
    if (!parse_decimal(std::string_view(head + 32, 8), length) || length < 0 ||
        static_cast<uint64_t>(length) > max_data) {
        if (scan) scan->plain = false;  // the reader refuses it
        return i;
    }
    if (n - i < static_cast<uint64_t>(length)) return 0;  // a character takes a byte at least
    if (plain && all_plain(p + i, static_cast<size_t>(length))) {
        // Bytes below 0x80 are a character each.
        if (scan) *scan = {head_at, static_cast<size_t>(length), true};
        return i + static_cast<size_t>(length);
    }
    if (scan) scan->plain = false;
    for (int64_t k = 0; k < length; ++k) {
        if (i >= n) return 0;
        size_t len = data_char_length(p[i]);
        if (n - i < len) return 0;
        i += len;
    }
    return i;
}

namespace {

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

// Reads `count` characters of a header as they arrive; the first wait is first_ms when nothing is
// buffered, every other one IN_FRAME_MS.
Conn::Io read_header(Conn& conn, char* out, size_t count, int first_ms) {
    int wait = conn.size() == 0 ? first_ms : IN_FRAME_MS;
    for (;;) {
        bool plain = true;
        size_t used = decode_header(conn.data(), conn.size(), out, count, plain);
        if (used > 0) {
            conn.consume(used);
            return Conn::Io::Ok;
        }
        Conn::Io io = conn.fill(conn.size() + 1, wait);
        if (io != Conn::Io::Ok) return io;
        wait = IN_FRAME_MS;
    }
}

// Reads n characters of request data and stores them as UTF-8 (C0 80 as NUL).
Conn::Io read_data(Conn& conn, std::string& out, size_t n) {
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        if (conn.size() == 0) {
            Conn::Io io = conn.fill(1, IN_FRAME_MS);
            if (io != Conn::Io::Ok) return io;
        }
        const unsigned char* p = conn.data();
        if (p[0] < 0x80) {  // a run of plain characters
            size_t run = 0, avail = conn.size(), want = n - i;
            while (run < avail && run < want && p[run] < 0x80) ++run;
            out.append(reinterpret_cast<const char*>(p), run);
            conn.consume(run);
            i += run;
            continue;
        }
        size_t len = data_char_length(p[0]);
        Conn::Io io = conn.fill(len, IN_FRAME_MS);
        if (io != Conn::Io::Ok) return io;
        p = conn.data();
        if (p[0] == 0xC0 && p[1] == 0x80)
            out.push_back('\0');
        else
            out.append(reinterpret_cast<const char*>(p), len);
        conn.consume(len);
        ++i;
    }
    return Conn::Io::Ok;
}

}  // namespace

FrameStatus first_read_failed(Conn::Io io, std::string& why) {
    if (io == Conn::Io::Timeout) {
        why = "idle time-out";
        return FrameStatus::Idle;
    }
    why = io_text(io);
    return io == Conn::Io::Closed ? FrameStatus::Closed : FrameStatus::Malformed;
}

FrameStatus read_frame_piecewise(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why) {
    char head[40];
    for (;;) {
        Conn::Io io = read_header(conn, head, 8, idle_ms);
        if (io != Conn::Io::Ok) return first_read_failed(io, why);
        if (memcmp(head, "ALIVEACK", 8) != 0) break;
    }
    Conn::Io io = read_header(conn, head + 8, 32, IN_FRAME_MS);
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
        io = read_data(conn, frame.data, static_cast<size_t>(length));
        if (io != Conn::Io::Ok) {
            why = io_text(io);
            return FrameStatus::Malformed;
        }
    }
    return FrameStatus::Ok;
}

}  // namespace qd
