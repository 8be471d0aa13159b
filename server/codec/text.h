// The driver's characters and SQLite's text. The driver speaks single-byte characters (ISO 8859-1,
// 0x00-0xFF), each travelling as UTF-8 (0x00 as C0 80); SQLite keeps UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace qd {

// Appends the wire form of one driver character.
inline void wire_put_char(std::string& out, unsigned char c) {
    if (c != 0 && c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Bytes of the valid UTF-8 sequence at s (1 for ASCII), or 0 when none starts there. A lead byte
// whose sequence runs past n gives the sequence's length unchecked.
size_t utf8_sequence(const unsigned char* s, size_t n);

// Decodes one character of UTF-8 text stored by SQLite: a code point up to U+00FF becomes that
// character, a larger one '?', an invalid byte stands for itself. Returns the bytes consumed (>= 1).
size_t utf8_next_char(const unsigned char* s, size_t n, unsigned char& out);

// Number of characters in UTF-8 text: each valid sequence and each other byte counts one.
size_t utf8_char_count(const unsigned char* s, size_t n);

// UTF-8 text in the driver's characters, as utf8_next_char reads it.
std::string utf8_to_latin1(const char* s, size_t n);

}  // namespace qd
