/*
 * Applies decimal.h's rules in one pass, accumulating in 64 bits so an overflow is caught before
 * it wraps.
 */
#include "core/decimal.h"

int read_decimal(const char* text, int32_t length, int32_t* value) {
    int64_t v = 0;
    bool negative = false, bad = false;
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > INT32_MAX) {
                bad = true;
                v = INT32_MAX;
            }
        } else if (c == '-') {
            negative = true;
        } else if (c != ' ') {
            bad = true;
        }
    }
    *value = static_cast<int32_t>(negative ? -v : v);
    return bad ? -1 : 0;
}
