/*
 * Reads UTF-8 text into the driver's single-byte characters. Each routine rests on utf8_sequence,
 * which gives the length of the sequence at a position, or 0 when no valid one starts there.
 */
#include "codec/text.h"

#include <cstdint>

namespace qd {

size_t utf8_sequence(const unsigned char* s, size_t n) {
    unsigned char b = s[0];
    // C0 and C1 are not accepted as lead bytes, since they only begin overlong two-byte forms. F5
    // and above start nothing.
    size_t len = b < 0x80                   ? 1
                 : (b >= 0xC2 && b <= 0xDF) ? 2
                 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4
                                            : 0;
    // When the text ends before the sequence, the lead's length is returned unchecked; callers
    // compare it with n.
    if (len <= 1 || len > n) return len;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

size_t utf8_next_char(const unsigned char* s, size_t n, unsigned char& out) {
    size_t len = utf8_sequence(s, n);
    if (len <= 1 || len > n) {
        out = s[0];  // ASCII, or not UTF-8: the byte stands for itself
        return 1;
    }
    static constexpr unsigned char LEAD_BITS[] = {0, 0, 0x1F, 0x0F, 0x07};
    // Keeps the lead byte's payload bits for its length: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    uint32_t cp = s[0] & LEAD_BITS[len];
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    out = cp <= 0xFF ? static_cast<unsigned char>(cp) : static_cast<unsigned char>('?');
    return len;
}

size_t utf8_char_count(const unsigned char* s, size_t n) {
    size_t count = 0;
    size_t i = 0;
    while (i < n) {
        size_t len = utf8_sequence(s + i, n - i);
        // An invalid or cut-off sequence advances one byte and counts one, as utf8_next_char
        // consumes it.
        i += len == 0 || len > n - i ? 1 : len;
        ++count;
    }
    return count;
}

std::string utf8_to_latin1(const char* s, size_t n) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned char c;
        i += utf8_next_char(p + i, n - i, c);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace qd
