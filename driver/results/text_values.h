// Readers of number and date text, shared by the conversion table and the bound-column plan.
// Numbers arrive right-aligned in blank-padded fields: the fast readers take a word of eight
// bytes at a time and are inlined where they are used; what they do not take goes to the
// digit-by-digit readers in text_values.cpp.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// The numeric parsers work on at most this much of a field.
inline constexpr size_t NUMBER_TEXT_MAX = 64;

[[gnu::always_inline]] inline std::string_view number_text(std::string_view field) {
    return field.substr(0, NUMBER_TEXT_MAX);
}

inline constexpr uint64_t BLANKS = 0x2020202020202020ULL;  // eight blanks

// Index of the first byte that is not a blank. Numbers arrive right-aligned in wide fields,
// so runs of blanks are long: compare eight at a time.
[[gnu::always_inline]] inline size_t first_non_blank(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (const uint64_t other = w ^ BLANKS) {
            if constexpr (std::endian::native == std::endian::little)
                return i + (std::countr_zero(other) >> 3);
            else
                return i + (std::countl_zero(other) >> 3);
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

[[gnu::always_inline]] inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

[[gnu::always_inline]] inline unsigned digit_value(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';  // > 9 for a non-digit
}

// Where a number's text starts once blanks (already counted in lead) and other white space
// are skipped.
[[gnu::always_inline]] inline size_t number_start(std::string_view s, size_t lead) {
    size_t i = std::min(lead, s.size());
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// ---- right-aligned numbers, a word at a time

inline constexpr uint64_t ZEROS = 0x3030303030303030ULL;  // eight '0' characters

// Eight digit values (0 to 9, one per byte, the first digit in the lowest byte) as one number.
[[gnu::always_inline]] inline uint64_t eight_digits_value(uint64_t v) {
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
            (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
           32;
}

// Non-zero when a byte of w is no ASCII digit.
[[gnu::always_inline]] inline uint64_t non_digits(uint64_t w) {
    constexpr uint64_t nibbles = 0xF0F0F0F0F0F0F0F0ULL;
    return ((w & nibbles) ^ ZEROS) | (((w + 0x0606060606060606ULL) & nibbles) ^ ZEROS);
}

// 0x80 in each byte of w that is zero, and nothing elsewhere.
[[gnu::always_inline]] inline uint64_t zero_bytes(uint64_t w) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((w & low7) + low7) | w | low7);
}

// w (as loaded from memory on a little-endian machine) with its leading blanks read as '0'
// (a blank with 0x10 added is '0'). w must hold something other than blanks.
[[gnu::always_inline]] inline uint64_t blanks_as_zeros(uint64_t w) {
    const uint64_t before = (uint64_t{1} << (std::countr_zero(w ^ BLANKS) & ~7)) - 1;
    return w | (before & 0x1010101010101010ULL);
}

// The number in w, eight digit characters with the first in the lowest byte and at most one
// decimal point where allowed: *mantissa gets the digits as one integer and *fraction the
// count after the point. false when a byte is something else.
[[gnu::always_inline]] inline bool word_number(uint64_t w, bool point_allowed, uint64_t* mantissa,
                                               int* fraction) {
    int after_point = 0;
    if (point_allowed) {
        if (const uint64_t points = zero_bytes(w ^ 0x2E2E2E2E2E2E2E2EULL)) {
            const int j = std::countr_zero(points) >> 3;  // a second point stays, and is no digit
            after_point = 7 - j;
            // Close the gap: the bytes below the point move up into its place, a '0' comes in.
            const uint64_t below = (uint64_t{1} << (8 * j)) - 1;
            w = (w & ~(below | (uint64_t{0xFF} << (8 * j)))) | ((w & below) << 8) | 0x30;
        }
    }
    if (non_digits(w)) return false;
    *mantissa = eight_digits_value(w - ZEROS);
    *fraction = after_point;
    return true;
}

// Numbers arrive right-aligned in their fields. When the text from `at` to the end of s is
// at most eight bytes of digits (with one decimal point where allowed) and s holds a whole
// word there, the digits are read in one go. false sends the caller to its digit-by-digit loop.
[[gnu::always_inline]] inline bool last_word_number(std::string_view s, size_t at, bool point_allowed,
                                                    uint64_t* mantissa, int* fraction) {
    if constexpr (std::endian::native != std::endian::little) return false;
    const size_t n = s.size();
    if (n < 8 || at >= n || n - at > 8) return false;
    uint64_t w;
    std::memcpy(&w, s.data() + n - 8, 8);
    const int skip = static_cast<int>(8 - (n - at));  // bytes before the number: read as '0'
    const uint64_t before = (uint64_t{1} << (8 * skip)) - 1;
    w = (w & ~before) | (ZEROS & before);
    return word_number(w, point_allowed, mantissa, fraction);
}

// The usual shape of a bound number's field, 8 to 24 bytes: blanks, then at most eight digits
// (one decimal point where allowed), read with a few words and no scan. false for any other
// shape (a null, a sign, a longer number), which the full parse handles the same way.
[[gnu::always_inline]] inline bool right_aligned_number(std::string_view s, bool point_allowed,
                                                        uint64_t* mantissa, int* fraction) {
    if constexpr (std::endian::native != std::endian::little) return false;
    const size_t n = s.size();
    if (n < 8 || n > 24) return false;
    auto word = [&s](size_t at) {
        uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        return w;
    };
    // The bytes before the last word must be blanks: a masked word, or two whole ones.
    const uint64_t head = n >= 16 ? (word(0) ^ BLANKS) | (word(n - 16) ^ BLANKS)
                                  : (word(0) ^ BLANKS) & ((uint64_t{1} << (8 * (n - 8))) - 1);
    const uint64_t w = word(n - 8);
    if (head || w == BLANKS) return false;
    return word_number(blanks_as_zeros(w), point_allowed, mantissa, fraction);
}

// Powers of ten below 10^8, exact as doubles.
inline constexpr double eight_powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

// Digit by digit from i on (after the sign), for what the one-word reading does not take:
// saturates at the range's limits.
int32_t parse_int32_digits(std::string_view s, size_t i, bool negative);
// Everything but a short right-aligned decimal: from i on, after the sign.
double parse_double_general(std::string_view s, size_t i, bool negative);

[[gnu::always_inline]] inline int32_t parse_int32(std::string_view s, size_t lead) {
    size_t i = number_start(s, lead);
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    while (i < s.size() && s[i] == '0') ++i;  // leading zeros add no digits
    uint64_t word;
    int no_fraction;
    if (last_word_number(s, i, false, &word, &no_fraction))  // at most eight digits: within range
        return negative ? static_cast<int32_t>(0 - static_cast<uint32_t>(word)) : static_cast<int32_t>(word);
    return parse_int32_digits(s, i, negative);
}

[[gnu::always_inline]] inline double parse_double(std::string_view s, size_t lead) {
    size_t i = number_start(s, lead);
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    uint64_t mantissa;
    int fraction;
    if (last_word_number(s, i, true, &mantissa, &fraction)) {
        // Below 10^8, so exact, like the power: one correctly rounded division.
        const double v = static_cast<double>(mantissa) / eight_powers[fraction];
        return negative ? -v : v;
    }
    return parse_double_general(s, i, negative);
}

// A date whose ten characters are all in the field, read in place by the same rule as
// Canonical::number: a position that is no digit counts as 0.
[[gnu::always_inline]] inline DATE_STRUCT read_date(const char* f) {
    DATE_STRUCT d;
    uint64_t w;
    std::memcpy(&w, f, 8);
    constexpr uint64_t separators = (uint64_t{0xFF} << 32) | (uint64_t{0xFF} << 56);  // "YYYY-MM-"
    w = (w & ~separators) | (ZEROS & separators);
    const unsigned d8 = digit_value(f[8]), d9 = digit_value(f[9]);
    if (std::endian::native == std::endian::little && !non_digits(w) && d8 <= 9 && d9 <= 9) {
        const uint64_t pairs =
            (w - ZEROS) * 10 + ((w - ZEROS) >> 8);  // byte k: digit k and k + 1 as a number
        d.year = static_cast<SQLSMALLINT>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
        d.month = static_cast<SQLUSMALLINT>((pairs >> 40) & 0xFF);
        d.day = static_cast<SQLUSMALLINT>(d8 * 10 + d9);
        return d;
    }
    auto n = [f](int at) {
        unsigned v = digit_value(f[at]);
        return v <= 9 ? v : 0u;
    };
    d.year = static_cast<SQLSMALLINT>(n(0) * 1000 + n(1) * 100 + n(2) * 10 + n(3));
    d.month = static_cast<SQLUSMALLINT>(n(5) * 10 + n(6));
    d.day = static_cast<SQLUSMALLINT>(n(8) * 10 + n(9));
    return d;
}
