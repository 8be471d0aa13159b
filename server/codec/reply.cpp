#include "codec/reply.h"

#include <algorithm>
#include <cstring>

#include "codec/text.h"

namespace qd {

namespace {

constexpr size_t HEADER = 24;  // sequence number, code, data length

// The header of a reply at `h`; its length field blank.
void put_header(char* h, const char* seq8, std::string_view code) {
    size_t n = std::min<size_t>(code.size(), 8);
    memcpy(h, seq8, 8);
    memcpy(h + 8, code.data(), n);
    memset(h + 8 + n, ' ', 16 - n);
}

// The length field, right-aligned in its 8 positions.
void put_length(char* field, size_t chars) {
    size_t n = chars > 99999999 ? size_t{99999999} : chars;
    memset(field, ' ', 8);
    int i = 7;
    do {
        field[i--] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
}

}  // namespace

void append_reply(std::string& out, const char* seq8, std::string_view code, std::string_view wire,
                  size_t chars) {
    size_t at = out.size();
    out.resize(at + HEADER);
    put_header(&out[at], seq8, code);
    put_length(&out[at + 16], chars);
    out.append(wire);
}

void Reply::start(const char* seq8, std::string_view code) {
    buf_.resize(HEADER);
    put_header(&buf_[0], seq8, code);
    chars_ = 0;
}

void Reply::ascii(std::string_view s) {
    buf_.append(s);
    chars_ += s.size();
}

void Reply::latin1(std::string_view s) {
    for (unsigned char c : s) wire_put_char(buf_, c);
    chars_ += s.size();
}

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
    buf_.append(width - used, ' ');
    chars_ += width;
    return i == n;
}

void Reply::raw(const char* wire, size_t wire_len, size_t chars) {
    buf_.append(wire, wire_len);
    chars_ += chars;
}

void Reply::finish() {
    put_length(&buf_[16], chars_);
}

}  // namespace qd
