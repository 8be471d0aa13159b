#include "codec/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qd {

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

// printf's "%.*g" or "%.*f" of v, NUL-terminated, without printf's cost: std::to_chars with a
// precision writes the same text. Returns the length, or `size` when it does not fit.
int print_double(double v, std::chars_format format, int precision, char* buf, size_t size) {
    auto r = std::to_chars(buf, buf + size - 1, v, format, precision);
    if (r.ec != std::errc()) return static_cast<int>(size);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - buf);
}

}  // namespace

int fixed_decimals(double v, int decimals, char* buf, size_t size) {
    // A value that is exact at the scale, as a DECIMAL column's mostly are, without the general
    // routine: when v * 10^decimals comes out a whole number n below 2^50, the product was off by
    // at most 1/8, so n is what rounding v to `decimals` places gives.
    constexpr int MAX_QUICK = 15;
    static constexpr double POWERS[MAX_QUICK + 1] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (decimals >= 0 && decimals <= MAX_QUICK) {
        double scaled = v * POWERS[decimals];
        if (std::fabs(scaled) < 0x1p50 && scaled == static_cast<double>(static_cast<int64_t>(scaled))) {
            uint64_t n = static_cast<uint64_t>(std::fabs(scaled));
            char text[40];
            char* end = text + sizeof text;
            char* p = end;
            for (int k = 0; k < decimals; ++k, n /= 10) *--p = static_cast<char>('0' + n % 10);
            if (decimals > 0) *--p = '.';
            do {
                *--p = static_cast<char>('0' + n % 10);
                n /= 10;
            } while (n > 0);
            if (std::signbit(v)) *--p = '-';  // printf keeps the sign of a negative zero
            size_t len = static_cast<size_t>(end - p);
            if (len >= size) return static_cast<int>(size);
            memcpy(buf, p, len);
            buf[len] = '\0';
            return static_cast<int>(len);
        }
    }
    return print_double(v, std::chars_format::fixed, decimals, buf, size);
}

int format_double(double v, char* buf, size_t size) {
    if (std::isnan(v)) return snprintf(buf, size, "NaN");
    int n = 0;
    for (int precision = 15; precision <= 17; ++precision) {
        n = print_double(v, std::chars_format::general, precision, buf, size);
        if (precision == 17 || strtod(buf, nullptr) == v) break;
    }
    // A numeric field holds digits, a sign and a point: the driver reads "1.5e-07" as 1. Plain
    // notation whenever it fits the column; only magnitudes that cannot keep the exponent.
    const char* e = strchr(buf, 'e');
    if (!e) return n;
    int exponent = atoi(e + 1);
    int digits = 0;
    for (const char* p = buf; p < e; ++p) digits += *p >= '0' && *p <= '9';
    int decimals = exponent < 0 ? digits - 1 - exponent : 0;
    char plain[64];
    int m = fixed_decimals(v, decimals, plain, sizeof plain);
    if (m < 0 || m > REAL_WIDTH || static_cast<size_t>(m) >= size) return n;
    memcpy(buf, plain, static_cast<size_t>(m) + 1);
    return m;
}

}  // namespace qd
