// Conversion of row fields to the application's C types: one small function per
// (column type, C type) pair, looked up in a table.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "catalog/catalog.h"
#include "core/core.h"
#include "results/results.h"

namespace {
enum ColumnClass { COL_CHAR, COL_NUMERIC, COL_DATE, COL_TIME, COL_TIMESTAMP, COL_CLASSES };

ColumnClass column_class(int16_t concise_type) {
    switch (concise_type) {
        case SQL_NUMERIC:
        case SQL_SMALLINT:  // catalog columns that carry numbers
            return COL_NUMERIC;
        case SQL_TYPE_DATE:
            return COL_DATE;
        case SQL_TYPE_TIME:
            return COL_TIME;
        case SQL_TYPE_TIMESTAMP:
            return COL_TIMESTAMP;
        default:
            return COL_CHAR;  // every field is text; an unknown type reads as such
    }
}

struct Source {
    StmtHandle* stmt;
    const DescRecord* ird;
    std::string_view field;
    size_t lead;  // leading blanks of field (all of it when the field is blank)
    int precision;
    int scale;
};

// What a conversion produced: text (SQL_C_CHAR) or a fixed-size value. bytes is left
// uninitialised: size says how much of it a conversion wrote.
struct Converted {
    std::string_view text{};
    int32_t skipped = 0;  // leading field bytes that are not part of text
    int32_t size = 0;     // 0 for text
    alignas(8) unsigned char bytes[24];
};

using Converter = int (*)(const Source&, Converted&);

template <class T>
void put(Converted& out, const T& value) {
    static_assert(sizeof(T) <= sizeof out.bytes);
    std::memcpy(out.bytes, &value, sizeof value);
    out.size = sizeof value;
}

// ---- numbers from text

// The numeric parsers work on at most this much of a field.
constexpr size_t NUMBER_TEXT_MAX = 64;

std::string_view number_text(std::string_view field) {
    return field.substr(0, NUMBER_TEXT_MAX);
}

constexpr uint64_t BLANKS = 0x2020202020202020ULL;  // eight blanks

// Index of the first byte that is not a blank. Numbers arrive right-aligned in wide fields,
// so runs of blanks are long: compare eight at a time.
size_t first_non_blank(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (const uint64_t other = w ^ BLANKS) {
            if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(other) >> 3);
            else return i + (std::countl_zero(other) >> 3);
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

unsigned digit_value(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';  // > 9 for a non-digit
}

// Where a number's text starts once blanks (already counted in lead) and other white space
// are skipped.
size_t number_start(std::string_view s, size_t lead) {
    size_t i = std::min(lead, s.size());
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// ---- right-aligned numbers, a word at a time

constexpr uint64_t ZEROS = 0x3030303030303030ULL;  // eight '0' characters

// Eight digit values (0 to 9, one per byte, the first digit in the lowest byte) as one number.
uint64_t eight_digits_value(uint64_t v) {
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
            (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
           32;
}

// Non-zero when a byte of w is no ASCII digit.
uint64_t non_digits(uint64_t w) {
    constexpr uint64_t nibbles = 0xF0F0F0F0F0F0F0F0ULL;
    return ((w & nibbles) ^ ZEROS) | (((w + 0x0606060606060606ULL) & nibbles) ^ ZEROS);
}

// 0x80 in each byte of w that is zero, and nothing elsewhere.
uint64_t zero_bytes(uint64_t w) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((w & low7) + low7) | w | low7);
}

// w (as loaded from memory on a little-endian machine) with its leading blanks read as '0'
// (a blank with 0x10 added is '0'). w must hold something other than blanks.
uint64_t blanks_as_zeros(uint64_t w) {
    const uint64_t before = (uint64_t{1} << (std::countr_zero(w ^ BLANKS) & ~7)) - 1;
    return w | (before & 0x1010101010101010ULL);
}

// The number in w, eight digit characters with the first in the lowest byte and at most one
// decimal point where allowed: *mantissa gets the digits as one integer and *fraction the
// count after the point. false when a byte is something else.
[[gnu::always_inline]] inline bool word_number(uint64_t w, bool point_allowed, uint64_t* mantissa, int* fraction) {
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
[[gnu::always_inline]] inline bool right_aligned_number(std::string_view s, bool point_allowed, uint64_t* mantissa,
                                                       int* fraction) {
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
constexpr double eight_powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

// Digit by digit, for what the one-word reading does not take.
[[gnu::noinline]] int32_t parse_int32_digits(std::string_view s, size_t i, bool negative) {
    const size_t first = i;
    uint64_t v = 0;  // exact for up to 19 digits; more always saturate below
    for (unsigned d; i < s.size() && (d = digit_value(s[i])) <= 9; ++i) v = v * 10 + d;
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (i - first > 10 || v > limit) v = limit;  // saturates at the range's limit
    return negative ? static_cast<int32_t>(0 - static_cast<uint32_t>(v)) : static_cast<int32_t>(v);
}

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

int to_long(const Source& in, Converted& out) {
    put(out, parse_int32(number_text(in.field), in.lead));
    return 0;
}
int to_short(const Source& in, Converted& out) {
    put(out, static_cast<uint16_t>(static_cast<uint32_t>(parse_int32(number_text(in.field), in.lead))));
    return 0;
}
int to_tiny(const Source& in, Converted& out) {
    put(out, static_cast<uint8_t>(static_cast<uint32_t>(parse_int32(number_text(in.field), in.lead))));
    return 0;
}

int to_bigint(const Source& in, Converted& out) {
    std::string_view s = number_text(in.field);
    size_t i = std::min(in.lead, s.size());
    bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    uint64_t v = 0;  // wraps, as the value is documented to
    for (unsigned d; i < s.size() && (d = digit_value(s[i])) <= 9; ++i) v = v * 10 + d;
    put(out, negative ? 0 - v : v);
    return 0;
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
    ptrdiff_t digits = p - start, fraction = 0;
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

// Everything but a short right-aligned decimal: from i on, after the sign.
[[gnu::noinline]] double parse_double_general(std::string_view s, size_t i, bool negative) {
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

int to_double(const Source& in, Converted& out) {
    put(out, parse_double(number_text(in.field), in.lead));
    return 0;
}
int to_float(const Source& in, Converted& out) {
    double d = parse_double(number_text(in.field), in.lead);
    constexpr double max = std::numeric_limits<float>::max();
    float f = d > max ? HUGE_VALF : d < -max ? -HUGE_VALF : static_cast<float>(d);
    put(out, f);
    return 0;
}
int to_numeric(const Source& in, Converted& out) {
    char text[NUMBER_TEXT_MAX + 1];
    std::string_view s = number_text(in.field);
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = '\0';
    SQL_NUMERIC_STRUCT n{};
    text_to_numeric(text, in.precision, in.scale, &n);
    put(out, n);
    return 0;
}

// ---- text

int char_as_is(const Source& in, Converted& out) {
    out.text = in.field;
    return 0;
}
int numeric_as_text(const Source& in, Converted& out) {
    const size_t i = std::min(in.lead, in.field.size());
    out.text = in.field.substr(i);
    out.skipped = static_cast<int32_t>(i);
    return 0;
}

// ---- dates and times, assembled in one canonical timestamp text

constexpr int TIME_AT = 11;  // where the time part starts in the canonical text

struct Canonical {
    char text[27] = "0000-00-00 00:00:00.000000";
    static constexpr size_t room = sizeof text - 1;

    // Copies at most n bytes of src to position at, never past the text.
    void place(size_t at, std::string_view src, size_t n) {
        if (at >= room) return;
        n = std::min({n, src.size(), room - at});
        std::memcpy(text + at, src.data(), n);
    }
    // Blank or other non-digit positions read as 0; no range check.
    int number(int at, int width) const {
        int v = 0;
        for (int i = at; i < at + width; ++i)
            v = v * 10 + ((text[i] >= '0' && text[i] <= '9') ? text[i] - '0' : 0);
        return v;
    }
};

int emit_date(const Canonical& c, Converted& out) {
    DATE_STRUCT d{};
    d.year = static_cast<SQLSMALLINT>(c.number(0, 4));
    d.month = static_cast<SQLUSMALLINT>(c.number(5, 2));
    d.day = static_cast<SQLUSMALLINT>(c.number(8, 2));
    put(out, d);
    return 0;
}
int emit_time(const Canonical& c, Converted& out) {
    TIME_STRUCT t{};
    t.hour = static_cast<SQLUSMALLINT>(c.number(TIME_AT, 2));
    t.minute = static_cast<SQLUSMALLINT>(c.number(TIME_AT + 3, 2));
    t.second = static_cast<SQLUSMALLINT>(c.number(TIME_AT + 6, 2));
    put(out, t);
    return 0;
}
int emit_timestamp(const Canonical& c, Converted& out) {
    TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(c.number(0, 4));
    ts.month = static_cast<SQLUSMALLINT>(c.number(5, 2));
    ts.day = static_cast<SQLUSMALLINT>(c.number(8, 2));
    ts.hour = static_cast<SQLUSMALLINT>(c.number(11, 2));
    ts.minute = static_cast<SQLUSMALLINT>(c.number(14, 2));
    ts.second = static_cast<SQLUSMALLINT>(c.number(17, 2));
    ts.fraction = static_cast<SQLUINTEGER>(c.number(20, 3)) * 1000000u;
    put(out, ts);
    return 0;
}

// Character data through parse_datetime_text; at is where its canonical text belongs.
int from_char(const Source& in, int kind, int at, const char* failure, Canonical& c) {
    char parsed[23];
    int n = parse_datetime_text(in.field.data(), static_cast<int32_t>(in.field.size()), kind, parsed);
    if (n < 0) {
        diag_add(&in.stmt->diagnostics, diag::invalid_char_value, failure);
        return -1;
    }
    c.place(at, std::string_view(parsed, n), n);
    return 0;
}

int date_from_char(const Source& in, Converted& out) {
    Canonical c;
    if (from_char(in, SQL_TYPE_DATE, 0, "Could not convert CHAR to DATE", c) < 0) return -1;
    return emit_date(c, out);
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
        const uint64_t pairs = (w - ZEROS) * 10 + ((w - ZEROS) >> 8);  // byte k: digit k and k + 1 as a number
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

bool whole_date_in(std::string_view field, const DescRecord* ird) {
    return field.size() >= 10 && ird->length >= 10;
}

int date_from_field(const Source& in, Converted& out) {
    if (whole_date_in(in.field, in.ird)) {
        put(out, read_date(in.field.data()));
        return 0;
    }
    Canonical c;
    c.place(0, in.field, in.ird->length);
    return emit_date(c, out);
}
int time_from_char(const Source& in, Converted& out) {
    Canonical c;
    if (from_char(in, SQL_TYPE_TIME, TIME_AT, "Could not convert CHAR to TIME", c) < 0) return -1;
    return emit_time(c, out);
}
int time_from_time(const Source& in, Converted& out) {
    Canonical c;
    c.place(TIME_AT, in.field, in.ird->length);
    return emit_time(c, out);
}
int time_from_timestamp(const Source& in, Converted& out) {
    Canonical c;
    if (in.ird->length > TIME_AT && in.field.size() > TIME_AT)
        c.place(TIME_AT, in.field.substr(TIME_AT), in.ird->length - TIME_AT);
    return emit_time(c, out);
}
int timestamp_from_char(const Source& in, Converted& out) {
    Canonical c;
    if (from_char(in, SQL_TYPE_TIMESTAMP, 0, "Could not convert CHAR to TIMESTAMP", c) < 0) return -1;
    return emit_timestamp(c, out);
}
int timestamp_from_date(const Source& in, Converted& out) {
    Canonical c;
    c.place(0, in.field, in.field.size());
    return emit_timestamp(c, out);
}
int timestamp_from_time(const Source& in, Converted& out) {
    Canonical c;
    c.place(TIME_AT, in.field, in.field.size());
    return emit_timestamp(c, out);
}

// ---- the table

// A cell converts, or names the error the pair gives.
struct Cell {
    Converter convert;
    const char* error_detail;
};

constexpr Cell not_char_or_numeric{nullptr, "SQL type is not char or numeric"};
constexpr Cell not_for_date{nullptr, "SQL type is not char, date, or timestamp"};
constexpr Cell not_for_time{nullptr, "SQL type is not char, date or timestamp"};
constexpr Cell not_for_timestamp{nullptr, "SQL type is not char, date, time or timestamp"};

struct Conversion {
    int16_t c_type;
    Cell cells[COL_CLASSES];  // CHAR, NUMERIC, DATE, TIME, TIMESTAMP columns
};

constexpr Cell via(Converter fn) {
    return {fn, nullptr};
}

// Every number target reads character and numeric columns alike and refuses the others.
constexpr Conversion number_row(int16_t c_type, Converter fn) {
    return {c_type, {via(fn), via(fn), not_char_or_numeric, not_char_or_numeric, not_char_or_numeric}};
}

// clang-format off
constexpr Conversion conversions[] = {
    //                      CHAR                      NUMERIC                DATE                      TIME                      TIMESTAMP
    {SQL_C_CHAR,           {via(char_as_is),          via(numeric_as_text),  via(char_as_is),          via(char_as_is),          via(char_as_is)}},
    number_row(SQL_C_LONG, to_long),
    number_row(SQL_C_SLONG, to_long),
    number_row(SQL_C_ULONG, to_long),
    number_row(SQL_C_SHORT, to_short),
    number_row(SQL_C_SSHORT, to_short),
    number_row(SQL_C_USHORT, to_short),
    number_row(SQL_C_TINYINT, to_tiny),
    number_row(SQL_C_STINYINT, to_tiny),
    number_row(SQL_C_UTINYINT, to_tiny),
    number_row(SQL_C_BIT, to_tiny),
    number_row(SQL_C_SBIGINT, to_bigint),
    number_row(SQL_C_UBIGINT, to_bigint),
    number_row(SQL_C_DOUBLE, to_double),
    number_row(SQL_C_FLOAT, to_float),
    number_row(SQL_C_NUMERIC, to_numeric),
    {SQL_C_TYPE_DATE,      {via(date_from_char),      not_for_date,          via(date_from_field),     not_for_date,             via(date_from_field)}},
    {SQL_C_TYPE_TIME,      {via(time_from_char),      not_for_time,          not_for_time,             via(time_from_time),      via(time_from_timestamp)}},
    {SQL_C_TYPE_TIMESTAMP, {via(timestamp_from_char), not_for_timestamp,     via(timestamp_from_date), via(timestamp_from_time), via(timestamp_from_date)}},
};
// clang-format on

constexpr const Conversion* conversion_of(int16_t c_type) {
    for (const Conversion& c : conversions)
        if (c.c_type == c_type) return &c;
    return nullptr;
}

// A jump on the C type instead of a walk along the table; each entry is found at compile time.
const Conversion* find_conversion(int16_t c_type) {
#define QD_CONVERSION(t) \
    case t: {            \
        constexpr const Conversion* c = conversion_of(t); \
        static_assert(c != nullptr);                      \
        return c;                                         \
    }
    switch (c_type) {
        QD_CONVERSION(SQL_C_CHAR)
        QD_CONVERSION(SQL_C_LONG)
        QD_CONVERSION(SQL_C_SLONG)
        QD_CONVERSION(SQL_C_ULONG)
        QD_CONVERSION(SQL_C_SHORT)
        QD_CONVERSION(SQL_C_SSHORT)
        QD_CONVERSION(SQL_C_USHORT)
        QD_CONVERSION(SQL_C_TINYINT)
        QD_CONVERSION(SQL_C_STINYINT)
        QD_CONVERSION(SQL_C_UTINYINT)
        QD_CONVERSION(SQL_C_BIT)
        QD_CONVERSION(SQL_C_SBIGINT)
        QD_CONVERSION(SQL_C_UBIGINT)
        QD_CONVERSION(SQL_C_DOUBLE)
        QD_CONVERSION(SQL_C_FLOAT)
        QD_CONVERSION(SQL_C_NUMERIC)
        QD_CONVERSION(SQL_C_TYPE_DATE)
        QD_CONVERSION(SQL_C_TYPE_TIME)
        QD_CONVERSION(SQL_C_TYPE_TIMESTAMP)
        default:
            return nullptr;
    }
#undef QD_CONVERSION
}
static_assert(std::size(conversions) == 19, "each C type of the table needs its case in find_conversion");

int16_t resolve_default(const DescRecord* ird) {
    if (ird->default_c_type) return ird->default_c_type;
    switch (ird->concise_type) {
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        default:
            return SQL_C_CHAR;
    }
}

// An application pointer advanced by the binding offset; false when the arithmetic
// leaves the address space (no probe of the memory itself is made).
template <class T>
bool offset_pointer(T* p, SQLLEN offset, size_t span, T** out) {
    *out = nullptr;
    if (!p) return true;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    if (offset == 0 && start + span >= start) {
        *out = p;
        return true;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    const uintptr_t moved = base + static_cast<uintptr_t>(offset);
    if ((offset > 0 && moved < base) || (offset < 0 && moved > base) || moved == 0) return false;
    if (moved + span < moved) return false;
    *out = reinterpret_cast<T*>(moved);
    return true;
}

// Application length variables need not be aligned once an offset is added.
void store_sqllen(SQLLEN* p, SQLLEN v) {
    if (p) std::memcpy(p, &v, sizeof v);
}

}  // namespace

namespace {
[[gnu::always_inline]] inline std::string_view field_in_row(const StmtHandle* stmt, const DescRecord* ird_rec) {
    if (!stmt || !ird_rec || !stmt->row_buffer) return {};
    const int64_t valid = std::min<int64_t>(stmt->row_length, stmt->row_capacity);
    const int64_t offset = ird_rec->row_offset;
    const int64_t width = ird_rec->row_width;
    if (offset < 0 || width <= 0 || offset >= valid) return {};
    return {stmt->row_buffer + offset, static_cast<size_t>(std::min(width, valid - offset))};
}
}  // namespace

std::string_view row_field(const StmtHandle* stmt, const DescRecord* ird_rec) {
    return field_in_row(stmt, ird_rec);
}

std::string_view column_value(const StmtHandle* stmt, const DescRecord* ird_rec, int column, int16_t* c_type,
                              char* scratch) {
    if (stmt->state & RESULT_KINDS) {
        (void)c_type;
        int32_t n = catalog_derived_value(*stmt, column, scratch, CATALOG_VALUE_SIZE);
        if (n >= 0) return {scratch, static_cast<size_t>(std::min(n, CATALOG_VALUE_SIZE))};
    }
    return row_field(stmt, ird_rec);
}

namespace {
// The conversion itself, shared by convert_column and the bound-column loop, where it is
// inlined so that a fetched row costs no call per column.
[[gnu::always_inline]] inline SQLRETURN convert_field(StmtHandle* stmt, const DescRecord* ird,
                                                      std::string_view field, int16_t c_type, int precision,
                                                      int scale, void* target, SQLLEN buffer_length,
                                                      SQLLEN* length_ptr, SQLLEN* indicator_ptr, SQLLEN bind_offset,
                                                      int32_t* consumed) {
    DiagArea* diag = &stmt->diagnostics;
    if (consumed) *consumed = static_cast<int32_t>(field.size());

    if (stmt->state & RESULT_KINDS) {
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    }
    const size_t lead = first_non_blank(field);
    if (ird->nullable == SQL_NULLABLE && lead == field.size()) {
        SQLLEN* indicator;
        if (!indicator_ptr) {
            diag_add(diag, diag::indicator_required);
            return SQL_ERROR;
        }
        if (!offset_pointer(indicator_ptr, bind_offset, sizeof(SQLLEN), &indicator)) {
            diag_add(diag, diag::general_error, "invalid indicator offset");
            return SQL_ERROR;
        }
        store_sqllen(indicator, SQL_NULL_DATA);
        return SQL_SUCCESS;
    }

    if (c_type == SQL_C_DEFAULT) c_type = resolve_default(ird);
    const Conversion* conversion = find_conversion(c_type);
    if (!conversion) {
        diag_addf(diag, diag::restricted_type, "Target parameter: Unsupported C data type: %d", c_type);
        return SQL_ERROR;
    }
    const Cell& cell = conversion->cells[column_class(ird->concise_type)];
    if (!cell.convert) {
        diag_add(diag, diag::restricted_type, cell.error_detail);
        return SQL_ERROR;
    }
    Converted value;
    if (cell.convert(Source{stmt, ird, field, lead, precision, scale}, value) < 0) return SQL_ERROR;

    const bool is_text = c_type == SQL_C_CHAR;
    const size_t target_span =
        is_text ? static_cast<size_t>(buffer_length > 0 ? buffer_length : 0) : value.size;
    void* out;
    SQLLEN *length, *indicator;
    if (!offset_pointer(target, bind_offset, target_span, &out)) {
        diag_add(diag, diag::general_error, "invalid buffer offset");
        return SQL_ERROR;
    }
    if (!offset_pointer(indicator_ptr, bind_offset, sizeof(SQLLEN), &indicator)) {
        diag_add(diag, diag::general_error, "invalid indicator offset");
        return SQL_ERROR;
    }
    if (!offset_pointer(length_ptr, bind_offset, sizeof(SQLLEN), &length)) {
        diag_add(diag, diag::general_error, "invalid length offset");
        return SQL_ERROR;
    }

    SQLRETURN rc = SQL_SUCCESS;
    if (is_text) {
        bool truncated = copy_text_out(value.text, out, buffer_length);
        if (truncated) {
            diag_add(diag, diag::truncated);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        // A piece of text counts the field bytes behind what was stored, so the next piece
        // starts right after it; nothing stored means nothing consumed.
        if (consumed && truncated)
            *consumed = buffer_length > 0 ? value.skipped + static_cast<int32_t>(buffer_length - 1) : 0;
        else if (consumed && (!out || buffer_length <= 0))
            *consumed = 0;
    } else if (out) {
        std::memcpy(out, value.bytes, value.size);
    }
    if (indicator && indicator_ptr != length_ptr) store_sqllen(indicator, 0);
    store_sqllen(length, is_text ? static_cast<SQLLEN>(value.text.size()) : value.size);
    return rc;
}

// ---- the fetch's plan of bound columns

// How a bound column is converted in place. Every kind but GENERAL handles a value that is
// not null, fits its buffer and needs no diagnostic; anything else in that column, and every
// other pairing, goes through convert_field, so both ways give the same result.
enum PlanKind : uint8_t { PLAN_GENERAL, PLAN_TEXT, PLAN_NUMERIC_TEXT, PLAN_LONG, PLAN_DOUBLE, PLAN_DATE };

struct PlanColumn {
    PlanKind kind;
    bool nullable;
    int32_t row_offset;
    int32_t row_width;
    void* data;
    int64_t room;
    SQLLEN* length;
    SQLLEN* indicator;  // null when it is the length variable too
    const DescRecord* ard;
    const DescRecord* ird;
};

// Worked out from the descriptors once and kept while no descriptor changes (desc_generation),
// the statement keeps the same descriptors and their counts stay the same.
constexpr int PLAN_COLUMNS = 32;
}  // namespace

struct BoundPlan {
    uint64_t generation;
    const DescHandle* ard;
    const DescHandle* ird;
    uint16_t ard_count;
    uint16_t ird_count;
    bool usable;  // false: more bound columns than a plan holds
    bool beyond;  // a bound column after the converted ones lies beyond the result: an error
    int count;
    int64_t row_need;  // a row this long holds every column's whole field (INT64_MAX: none does)
    PlanColumn columns[PLAN_COLUMNS];
};

namespace {
PlanKind plan_kind(const DescRecord* ird, const DescRecord* ard) {
    const ColumnClass column = column_class(ird->concise_type);
    switch (ard->concise_type) {
        case SQL_C_CHAR:
            return column == COL_NUMERIC ? PLAN_NUMERIC_TEXT : PLAN_TEXT;
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
            return column == COL_CHAR || column == COL_NUMERIC ? PLAN_LONG : PLAN_GENERAL;
        case SQL_C_DOUBLE:
            return column == COL_CHAR || column == COL_NUMERIC ? PLAN_DOUBLE : PLAN_GENERAL;
        case SQL_C_TYPE_DATE:
            return (column == COL_DATE || column == COL_TIMESTAMP) && ird->length >= 10 ? PLAN_DATE : PLAN_GENERAL;
        default:
            return PLAN_GENERAL;
    }
}

void build_plan(BoundPlan& plan, const DescHandle* ard, const DescHandle* ird, uint64_t generation) {
    plan.generation = generation;
    plan.ard = ard;
    plan.ird = ird;
    plan.ard_count = ard->count;
    plan.ird_count = ird->count;
    plan.count = 0;
    plan.usable = true;
    plan.beyond = false;
    plan.row_need = 0;
    const DescRecord* irec = ird->first_record;
    int k = 1;
    for (const DescRecord* arec = ard->first_record; arec && k <= ard->count; arec = arec->next, ++k) {
        const DescRecord* column = (k <= ird->count) ? irec : nullptr;
        if (irec) irec = irec->next;
        if (!arec->data_ptr) continue;
        if (plan.count == PLAN_COLUMNS) {
            plan.usable = false;
            return;
        }
        if (!column) {
            plan.beyond = true;  // an error when the row is converted, after the columns before it
            return;
        }
        PlanColumn& c = plan.columns[plan.count++];
        c.ard = arec;
        c.ird = column;
        c.kind = plan_kind(column, arec);
        c.nullable = column->nullable == SQL_NULLABLE;
        c.row_offset = column->row_offset;
        c.row_width = column->row_width;
        c.data = arec->data_ptr;
        c.room = arec->octet_length;
        c.length = arec->octet_length_ptr;
        c.indicator = arec->indicator_ptr != arec->octet_length_ptr ? arec->indicator_ptr : nullptr;
        if (c.row_offset >= 0 && c.row_width > 0)
            plan.row_need = std::max(plan.row_need, int64_t{c.row_offset} + c.row_width);
        else
            plan.row_need = INT64_MAX;
        if (c.kind == PLAN_TEXT || c.kind == PLAN_NUMERIC_TEXT) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(c.data);
            if (c.room <= 0 || start + static_cast<uint64_t>(c.room) < start) c.kind = PLAN_GENERAL;
        }
    }
}

// The plan for the statement's current descriptors, worked out again when they changed; null
// when there is none (no memory, or too many bound columns), and the general loop serves.
BoundPlan* current_plan(StmtHandle* stmt, const DescHandle* ard, const DescHandle* ird) {
    const uint64_t generation = desc_generation();
    BoundPlan* plan = stmt->bound_plan;
    if (plan && plan->generation == generation && plan->ard == ard && plan->ird == ird &&
        plan->ard_count == ard->count && plan->ird_count == ird->count)
        return plan->usable ? plan : nullptr;
    if (!plan) {
        plan = static_cast<BoundPlan*>(heap_alloc(sizeof(BoundPlan), false));
        if (!plan) return nullptr;
        stmt->bound_plan = plan;
    }
    build_plan(*plan, ard, ird, generation);
    return plan->usable ? plan : nullptr;
}

// One column in place; false (nothing written) when the value needs the general conversion.
[[gnu::always_inline]] inline bool convert_in_place(const PlanColumn& c, std::string_view field) {
    SQLLEN size;
    switch (c.kind) {
        case PLAN_TEXT:
        case PLAN_NUMERIC_TEXT: {
            const bool numeric = c.kind == PLAN_NUMERIC_TEXT;
            const size_t lead = c.nullable || numeric ? first_non_blank(field) : 0;
            if (c.nullable && lead == field.size()) return false;
            const std::string_view text = numeric ? field.substr(lead) : field;
            if (static_cast<int64_t>(text.size()) >= c.room) return false;  // truncated: needs 01004
            if (!text.empty()) std::memcpy(c.data, text.data(), text.size());  // a missing field has no bytes
            static_cast<char*>(c.data)[text.size()] = '\0';
            size = static_cast<SQLLEN>(text.size());
            break;
        }
        case PLAN_LONG: {
            uint64_t word;
            int no_fraction;
            int32_t v;
            if (right_aligned_number(field, false, &word, &no_fraction)) {
                v = static_cast<int32_t>(word);  // at most eight digits: within range
            } else {
                const size_t lead = first_non_blank(field);
                if (c.nullable && lead == field.size()) return false;
                v = parse_int32(number_text(field), lead);
            }
            std::memcpy(c.data, &v, sizeof v);
            size = sizeof v;
            break;
        }
        case PLAN_DOUBLE: {
            uint64_t mantissa;
            int fraction;
            double v;
            if (right_aligned_number(field, true, &mantissa, &fraction)) {
                v = static_cast<double>(mantissa) / eight_powers[fraction];  // exact operands: rounded once
            } else {
                const size_t lead = first_non_blank(field);
                if (c.nullable && lead == field.size()) return false;
                v = parse_double(number_text(field), lead);
            }
            std::memcpy(c.data, &v, sizeof v);
            size = sizeof v;
            break;
        }
        case PLAN_DATE: {
            if (field.size() < 10) return false;
            // A date that is there starts with a digit; only a blank start needs the whole scan.
            if (c.nullable && field[0] == ' ' && first_non_blank(field) == field.size()) return false;
            const DATE_STRUCT d = read_date(field.data());
            std::memcpy(c.data, &d, sizeof d);
            size = sizeof d;
            break;
        }
        default:
            return false;
    }
    if (c.indicator) store_sqllen(c.indicator, 0);
    store_sqllen(c.length, size);
    return true;
}

// Converts the current row by the plan: in place where the value allows, through
// convert_field otherwise, in column order, stopping at the first error.
SQLRETURN run_plan(StmtHandle* stmt, const BoundPlan& plan) {
    SQLRETURN result = SQL_SUCCESS;
    const char* row = stmt->row_buffer;
    const int64_t valid = row ? std::min<int64_t>(stmt->row_length, stmt->row_capacity) : 0;
    const bool whole_row = valid >= plan.row_need;  // no field is cut short: no bounds per column
    for (int i = 0; i < plan.count; ++i) {
        const PlanColumn& c = plan.columns[i];
        std::string_view field;
        if (whole_row)
            field = {row + c.row_offset, static_cast<size_t>(c.row_width)};
        else if (c.row_offset >= 0 && c.row_width > 0 && c.row_offset < valid)
            field = {row + c.row_offset, static_cast<size_t>(std::min<int64_t>(c.row_width, valid - c.row_offset))};
        if (convert_in_place(c, field)) continue;
        const EnvHandle* env = stmt->connection ? stmt->connection->environment : nullptr;
        const bool odbc2 = env && env->odbc_version == SQL_OV_ODBC2;
        const DescRecord* a = c.ard;
        SQLRETURN rc = convert_field(stmt, c.ird, field, a->concise_type, odbc2 ? -1 : a->precision,
                                     odbc2 ? -1 : a->scale, a->data_ptr, static_cast<SQLLEN>(a->octet_length),
                                     a->octet_length_ptr, a->indicator_ptr, 0, nullptr);
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    if (plan.beyond) {
        diag_add(&stmt->diagnostics, diag::invalid_descriptor_index,
                 "Bound column exceeds number of columns in result set");
        return SQL_ERROR;
    }
    return result;
}
}  // namespace

SQLRETURN convert_column(StmtHandle* stmt, const DescRecord* ird, int column, const char* field_bytes,
                         int32_t field_length, int16_t c_type, int precision, int scale, void* target,
                         SQLLEN buffer_length, SQLLEN* length_ptr, SQLLEN* indicator_ptr, SQLLEN bind_offset,
                         int32_t* consumed) {
    (void)column;
    std::string_view field(field_bytes ? field_bytes : "", field_bytes && field_length > 0 ? field_length : 0);
    return convert_field(stmt, ird, field, c_type, precision, scale, target, buffer_length, length_ptr,
                         indicator_ptr, bind_offset, consumed);
}

SQLRETURN convert_bound_columns(StmtHandle* stmt) {
    DescHandle* ard = stmt->current_ard;
    DescHandle* ird = stmt->ird;
    if (!ard || !ird) return SQL_SUCCESS;
    const bool derived = stmt->state & RESULT_KINDS;
    SQLLEN bind_offset = 0;
    if (ard->bind_offset_ptr) std::memcpy(&bind_offset, ard->bind_offset_ptr, sizeof bind_offset);

    if (!derived && bind_offset == 0) {
        if (const BoundPlan* plan = current_plan(stmt, ard, ird)) return run_plan(stmt, *plan);
    }
    const EnvHandle* env = stmt->connection ? stmt->connection->environment : nullptr;
    const bool odbc2 = env && env->odbc_version == SQL_OV_ODBC2;

    SQLRETURN result = SQL_SUCCESS;
    const DescRecord* irec = ird->first_record;
    const int columns = ird->count;
    int k = 1;
    for (const DescRecord* arec = ard->first_record; arec && k <= ard->count; arec = arec->next, ++k) {
        const DescRecord* column = (k <= columns) ? irec : nullptr;
        if (irec) irec = irec->next;
        if (!arec->data_ptr) continue;
        if (!column) {
            diag_add(&stmt->diagnostics, diag::invalid_descriptor_index,
                     "Bound column exceeds number of columns in result set");
            return SQL_ERROR;
        }
        if (!derived) {
            std::string_view field = field_in_row(stmt, column);
            SQLRETURN rc = convert_field(stmt, column, field, arec->concise_type, odbc2 ? -1 : arec->precision,
                                         odbc2 ? -1 : arec->scale, arec->data_ptr,
                                         static_cast<SQLLEN>(arec->octet_length), arec->octet_length_ptr,
                                         arec->indicator_ptr, bind_offset, nullptr);
            if (rc == SQL_ERROR) return SQL_ERROR;
            if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
            continue;
        }
        int16_t c_type = arec->concise_type;
        char scratch[CATALOG_VALUE_SIZE];
        std::string_view field = column_value(stmt, column, k, &c_type, scratch);
        SQLRETURN rc = convert_field(stmt, column, field, c_type, odbc2 ? -1 : arec->precision,
                                     odbc2 ? -1 : arec->scale, arec->data_ptr,
                                     static_cast<SQLLEN>(arec->octet_length), arec->octet_length_ptr,
                                     arec->indicator_ptr, bind_offset, nullptr);
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    return result;
}
