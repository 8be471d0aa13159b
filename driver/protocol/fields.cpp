// The protocol's text fields: fixed-width decimal numbers and quoted tokens.
#include <cstring>

#include "core/decimal.h"
#include "protocol/protocol.h"

// Right-aligns the digits in exactly width chars, space-padded and unterminated; -42 in width 5
// gives "  -42".
void format_decimal_field(int32_t value, char* field, int32_t width) {
    if (width <= 0) return;
    // Widened to 64 bits so negating INT32_MIN cannot overflow.
    int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && n < 12);
    if (n > width) n = width;  // only the lowest digits, and no room for a sign
    int pos = width;
    for (int i = 0; i < n; ++i) field[--pos] = digits[i];
    // The sign is written only if room remains: -5 in width 1 gives "5".
    if (value < 0 && pos > 0) field[--pos] = '-';
    while (pos > 0) field[--pos] = ' ';
}

int parse_decimal_field(const char* text, int32_t length, int32_t* value) {
    return read_decimal(text, length, value);
}

int32_t quote_token(char* dest, const char* value, int32_t length) {
    // A length of -1 means value is NUL-terminated; null counts as empty.
    if (length == -1) length = value ? static_cast<int32_t>(std::strlen(value)) : 0;
    if (length <= 0) {
        // Empty input still yields a quoted pair, returning 2 bytes.
        dest[0] = dest[1] = '"';
        return 2;
    }
    int32_t out = 0;
    bool opened = false;
    for (int32_t i = 0; i < length; ++i) {
        char c = value[i];
        // A quote opens just before the first space and closes at the end: "a b" gives a" b".
        if (c == ' ' && !opened) {
            dest[out++] = '"';
            opened = true;
        }
        if (c == '\\' || c == '"') dest[out++] = '\\';
        dest[out++] = c;
    }
    if (opened) dest[out++] = '"';
    // Returns the bytes written; dest gets no terminator.
    return out;
}
