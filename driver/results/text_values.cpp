// Reading character data as numbers, dates, times and exact numerics: the readers that go
// digit by digit, for what the word-at-a-time readers of text_values.h do not take.
#include "results/text_values.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "results/results.h"

namespace {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the digit run at pos (pos may be at the end).
size_t digit_run(std::string_view s, size_t pos) {
    size_t n = 0;
    while (pos + n < s.size() && is_digit(s[pos + n])) ++n;
    return n;
}

bool at_end_or(std::string_view s, size_t pos, char sep) {
    return pos == s.size() || s[pos] == sep;
}

// Plain decimal text ("123.45": no exponent, at most 19 digits, at most 22 after the
// point, a value below 2^53) is exactly an integer over an exact power of ten, so one
// correctly rounded division gives the correctly rounded double. Otherwise false.
bool parse_plain_decimal(const char* p, const char* end, double* out) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t m = 0;  // wraps past 19 digits, which then go the general way
    unsigned d;
    const char* start = p;
    for (; p < end && (d = digit_value(*p)) <= 9; ++p) m = m * 10 + d;
    std::ptrdiff_t digits = p - start, fraction = 0;
    if (p < end && *p == '.') {
        const char* point = ++p;
        for (; p < end && (d = digit_value(*p)) <= 9; ++p) m = m * 10 + d;
        fraction = p - point;
        digits += fraction;
    }
    if (digits == 0 || digits > 19 || fraction > 22 || m > (uint64_t{1} << 53)) return false;
    if (p < end && (*p == 'e' || *p == 'E')) return false;
    *out = static_cast<double>(m) / powers[fraction];
    return true;
}
}  // namespace

int32_t parse_int32_digits(std::string_view s, size_t i, bool negative) {
    const size_t first = i;
    uint64_t v = 0;  // exact for up to 19 digits; more always saturate below
    for (unsigned d; i < s.size() && (d = digit_value(s[i])) <= 9; ++i) v = v * 10 + d;
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (i - first > 10 || v > limit) v = limit;  // saturates at the range's limit
    return negative ? static_cast<int32_t>(0 - static_cast<uint32_t>(v)) : static_cast<int32_t>(v);
}

double parse_double_general(std::string_view s, size_t i, bool negative) {
    // from_chars takes no sign of its own and ignores the locale, which is what is wanted.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) return 0.0;
    double v = 0.0;
    if (parse_plain_decimal(s.data() + i, s.data() + s.size(), &v)) return negative ? -v : v;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small to represent: the nearest is infinity or zero.
        size_t mantissa_end = i;
        while (mantissa_end < s.size() && s[mantissa_end] != 'e' && s[mantissa_end] != 'E') ++mantissa_end;
        bool tiny = mantissa_end + 1 < s.size() && s[mantissa_end + 1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        v = 0.0;
    }
    (void)end;
    return negative ? -v : v;
}

int parse_datetime_text(const char* text, int32_t length, int kind, char* out) {
    int count;
    int from;
    switch (kind) {
        case SQL_TYPE_DATE:
            count = 10, from = 0;
            break;
        case SQL_TYPE_TIME:
            count = 12, from = 11;
            break;
        case SQL_TYPE_TIMESTAMP:
            count = 23, from = 0;
            break;
        default:
            return -1;
    }
    std::string_view s(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) {
        std::memset(out, ' ', count);
        return count;
    }

    char work[] = "0000-00-00 00:00:00.000000";
    size_t pos = 0;
    // Date: exactly 4 digits of year, then optionally 2 of month and 2 of day.
    if (digit_run(s, 0) == 4) {
        if (!at_end_or(s, 4, '-')) return -1;
        std::memcpy(work, s.data(), 4);
        pos = 4 + (pos + 4 < s.size());
        if (size_t n = digit_run(s, pos); n) {
            if (n != 2 || !at_end_or(s, pos + 2, '-')) return -1;
            std::memcpy(work + 5, s.data() + pos, 2);
            pos += 2 + (pos + 2 < s.size());
            if (size_t d = digit_run(s, pos); d) {
                if (d != 2 || !at_end_or(s, pos + 2, ' ')) return -1;
                std::memcpy(work + 8, s.data() + pos, 2);
                pos += 2 + (pos + 2 < s.size());
            }
        }
    }
    // Time: hours, then optionally minutes, seconds and a fraction of which 3 digits count.
    static constexpr struct {
        int at;
        char sep;
    } parts[] = {{11, ':'}, {14, ':'}, {17, '.'}};
    for (const auto& part : parts) {
        size_t n = digit_run(s, pos);
        if (n == 0) break;
        if (n != 2 || !at_end_or(s, pos + 2, part.sep)) return -1;
        std::memcpy(work + part.at, s.data() + pos, 2);
        pos += 2 + (pos + 2 < s.size());
        if (part.sep == '.' && pos < s.size()) {
            size_t f = digit_run(s, pos);
            std::memcpy(work + 20, s.data() + pos, f < 3 ? f : 3);
            pos += f;
        }
    }
    if (pos != s.size()) return -1;
    std::memcpy(out, work + from, count);
    return count;
}

void text_to_numeric(const char* text, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
    std::string_view s(text ? text : "");
    size_t pos = 0;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    const uint8_t sign = (pos < s.size() && s[pos] == '-') ? 0 : 1;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;

    // The number is the digits around at most one point; anything else ends it.
    size_t int_start = pos;
    int int_digits = static_cast<int>(digit_run(s, pos));
    pos += int_digits;
    int frac_digits = 0;
    size_t frac_start = pos;
    if (pos < s.size() && s[pos] == '.') {
        frac_start = pos + 1;
        frac_digits = static_cast<int>(digit_run(s, frac_start));
    }

    if (precision < 0) precision = int_digits + frac_digits;
    if (scale < 0) scale = frac_digits;
    if (precision < scale) precision = scale;
    // Integer digits beyond precision - scale are the most significant ones: they are lost.
    while (precision - scale < int_digits) {
        ++int_start;
        --int_digits;
    }

    constexpr int LIMBS = 9;
    uint16_t limb[LIMBS] = {};
    auto times_ten_plus = [&](unsigned digit) {
        uint32_t carry = digit;
        for (uint16_t& l : limb) {
            uint32_t v = l * 10u + carry;
            l = static_cast<uint16_t>(v);
            carry = v >> 16;
        }
    };
    for (int i = 0; i < int_digits; ++i) times_ten_plus(static_cast<unsigned>(s[int_start + i] - '0'));
    int taken = 0;
    for (; taken < frac_digits && taken < scale; ++taken)
        times_ten_plus(static_cast<unsigned>(s[frac_start + taken] - '0'));
    for (int missing = scale - taken; missing > 0; --missing) times_ten_plus(0);

    out->precision = static_cast<SQLCHAR>(precision);
    out->scale = static_cast<SQLSCHAR>(scale);
    out->sign = sign;
    for (int i = 0; i < 8; ++i) {
        out->val[2 * i] = static_cast<SQLCHAR>(limb[i] & 0xFF);
        out->val[2 * i + 1] = static_cast<SQLCHAR>(limb[i] >> 8);
    }
}
