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

inline bool unicode_is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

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
inline size_t utf16_length(uint32_t cp) { return (cp >= 0x10000 && cp <= UNICODE_MAX) ? 2 : 1; }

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
