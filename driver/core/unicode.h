// Code points in UTF-8 (the server's encoding) and UTF-16 (unixODBC's SQLWCHAR). Every
// reader advances by at least one unit and never past the end it is given, so a damaged
// or hostile byte stream can be walked safely; what cannot be read becomes U+FFFD.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t UNICODE_REPLACEMENT = 0xFFFD;
inline constexpr uint32_t UNICODE_MAX = 0x10FFFF;

struct CodePoint {
    uint32_t value;
    size_t length;  // units consumed: bytes for UTF-8, 16-bit units for UTF-16; 0 only at the end
};

inline bool unicode_is_surrogate(uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// One UTF-8 sequence at p, n bytes available. Overlong forms, surrogates, values past
// U+10FFFF, stray continuation bytes and truncated sequences read as U+FFFD over one byte.
inline CodePoint utf8_decode(const unsigned char* p, size_t n) {
    if (n == 0) return {0, 0};
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1};
    size_t need;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {UNICODE_REPLACEMENT, 1};
    }
    if (n < need) return {UNICODE_REPLACEMENT, 1};
    for (size_t i = 1; i < need; ++i) {
        if ((p[i] & 0xC0) != 0x80) return {UNICODE_REPLACEMENT, 1};
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > UNICODE_MAX || unicode_is_surrogate(cp)) return {UNICODE_REPLACEMENT, 1};
    return {cp, need};
}

// Bytes the UTF-8 form of cp takes (a surrogate or out-of-range value is sent as U+FFFD).
inline size_t utf8_length(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000 || cp > UNICODE_MAX) return 3;
    return 4;
}

// Writes the UTF-8 form of cp to out (room for 4 bytes) and returns its length.
inline size_t utf8_encode(uint32_t cp, unsigned char* out) {
    if (unicode_is_surrogate(cp) || cp > UNICODE_MAX) cp = UNICODE_REPLACEMENT;
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// 16-bit units the UTF-16 form of cp takes.
inline size_t utf16_length(uint32_t cp) {
    return (cp >= 0x10000 && cp <= UNICODE_MAX) ? 2 : 1;
}

// Writes the UTF-16 form of cp to out (room for 2 units) and returns its length in units.
inline size_t utf16_encode(uint32_t cp, uint16_t* out) {
    if (unicode_is_surrogate(cp) || cp > UNICODE_MAX) cp = UNICODE_REPLACEMENT;
    if (cp < 0x10000) {
        out[0] = static_cast<uint16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<uint16_t>(0xD800 | (cp >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    return 2;
}

// One code point from UTF-16 units at p, n available; an unpaired surrogate reads as
// U+FFFD over one unit.
inline CodePoint utf16_decode(const uint16_t* p, size_t n) {
    if (n == 0) return {0, 0};
    const uint32_t u0 = p[0];
    if (!unicode_is_surrogate(u0)) return {u0, 1};
    if (u0 >= 0xDC00 || n < 2 || p[1] < 0xDC00 || p[1] > 0xDFFF) return {UNICODE_REPLACEMENT, 1};
    return {0x10000 + ((u0 - 0xD800) << 10) + (p[1] - 0xDC00u), 2};
}

// ---- text as it travels between the driver and the server

// How many leading bytes of p are below 0x80, eight at a time.
inline size_t ascii_prefix_length(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// The bytes a character takes in a server reply, read from its lead byte alone (the server
// sends each character as one UTF-8 sequence and counts it as one). A byte that cannot
// lead a sequence still takes the length its value gives, so the count never depends on
// the bytes that follow: every walk over a reply agrees with the one that read it.
inline int utf8_wire_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Bytes of the first chars characters of p (n bytes); stops at n, never inside it.
inline size_t utf8_wire_skip(const unsigned char* p, size_t n, size_t chars) {
    size_t i = 0;
    while (chars > 0 && i < n) {
        const size_t len = static_cast<size_t>(utf8_wire_length(p[i]));
        i = len > n - i ? n : i + len;
        --chars;
    }
    return i;
}

// One character of reply text: like utf8_decode, but the two bytes C0 80, which the
// server sends for U+0000, read as that character.
inline CodePoint utf8_decode_wire(const unsigned char* p, size_t n) {
    if (n >= 2 && p[0] == 0xC0 && p[1] == 0x80) return {0, 2};
    return utf8_decode(p, n);
}

// The application's character set for SQL_C_CHAR text.
enum AppCharset : uint8_t { CHARSET_LATIN1 = 0, CHARSET_UTF8 = 1 };

// Application text in its character set as UTF-8, the form requests carry. Latin-1 bytes
// become their two-byte sequences; UTF-8 text is copied as it is. out_size bytes at most
// are written (never half a sequence) and the bytes the whole text needs are returned, so
// a caller can size its buffer with a first call of out_size 0.
inline size_t app_text_to_utf8(const char* text, size_t length, AppCharset charset, char* out,
                               size_t out_size) {
    if (charset == CHARSET_UTF8) {
        size_t n = length;
        if (out && out_size) {
            size_t copy = length < out_size ? length : out_size;
            // A cut inside a sequence goes back to its lead byte.
            for (int back = 0; copy < length && copy > 0 && back < 3 &&
                               (static_cast<unsigned char>(text[copy]) & 0xC0) == 0x80;
                 ++back)
                --copy;
            for (size_t i = 0; i < copy; ++i) out[i] = text[i];
        }
        return n;
    }
    size_t need = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t len = b < 0x80 ? 1 : 2;
        if (out && need + len <= out_size) {
            if (len == 1) {
                out[need] = static_cast<char>(b);
            } else {
                out[need] = static_cast<char>(0xC0 | (b >> 6));
                out[need + 1] = static_cast<char>(0x80 | (b & 0x3F));
            }
        } else if (out) {
            out_size = need;  // full: nothing more is written
        }
        need += len;
    }
    return need;
}
