// SQLBindParameter and the literal made from each bound value at execution.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "core/unicode.h"
#include "exec/exec.h"
#include "exec/text_scan.h"

using namespace exec_detail;
using u128 = unsigned __int128;

namespace {
// The shape of a bound value as its C type gives it, before the SQL type says what literal it makes.
enum Form { FORM_CHARACTER, FORM_NUMBER, FORM_DATE, FORM_TIME, FORM_TIMESTAMP, FORM_COUNT };

// Record n of a descriptor's list, whatever its count; never creates one.
const DescRecord* list_record(const DescHandle* d, int32_t n) {
    const DescRecord* r = d ? d->first_record : nullptr;
    for (int32_t i = 1; r && i < n; ++i) r = r->next;
    return r;
}

const DescRecord empty_record{};

template <class T>
T read_value(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // application buffers need not be aligned
    return v;
}

// The lowest `width` decimal digits of v, zero-padded.
char* put_digits(char* p, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

uint32_t magnitude(int v) {
    return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v);
}

char* put_date(char* p, const SQL_DATE_STRUCT& d) {
    p = put_digits(p, magnitude(d.year), 4);
    *p++ = '-';
    p = put_digits(p, d.month, 2);
    *p++ = '-';
    return put_digits(p, d.day, 2);
}

char* put_time(char* p, unsigned h, unsigned m, unsigned s) {
    p = put_digits(p, h, 2);
    *p++ = ':';
    p = put_digits(p, m, 2);
    *p++ = ':';
    return put_digits(p, s, 2);
}

// An exact numeric literal: optional sign, digits with at most one period, at least one
// digit, blanks around. Anything else could carry SQL of its own.
bool is_exact_numeric(const char* t, int32_t n) {
    int32_t i = 0, digits = 0, periods = 0;
    while (i < n && t[i] == ' ') ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < n && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            if (++periods > 1) return false;
        } else {
            ++digits;
        }
    }
    while (i < n && t[i] == ' ') ++i;
    return i == n && digits > 0;
}

// A number goes in unquoted; after a "-" of the statement its own sign would open a
// "--" comment that swallows the rest of the statement, so a blank separates them.
void append_number(TextBuilder* out, const char* t, int32_t n) {
    if (n > 0 && t[0] == '-' && out->length > 0 && out->data[out->length - 1] == '-') tb_put(out, ' ');
    tb_append(out, t, n);
}

// Index of the first apostrophe or backslash in t[from, n), or n. Texts rarely hold either,
// so eight bytes are looked at in one go.
int32_t next_special(const char* t, int32_t from, int32_t n) {
    int32_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
        auto zero_bytes = [](uint64_t w) { return ~(((w & low7) + low7) | w | low7); };  // 0x80 per zero byte
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, t + i, 8);
            if (const uint64_t hits =
                    zero_bytes(w ^ 0x2727272727272727ULL) | zero_bytes(w ^ 0x5C5C5C5C5C5C5C5CULL))
                return i + (std::countr_zero(hits) >> 3);
        }
    }
    while (i < n && t[i] != '\'' && t[i] != '\\') ++i;
    return i;
}

// Quoted literal in the server's dialect: a backslash before each apostrophe and backslash.
// Every other byte, a NUL included, is copied as it stands: the request carries its length.
[[gnu::always_inline]] inline void append_quoted(TextBuilder* out, const char* t, int32_t n) {
    tb_put(out, '\'');
    int32_t run = 0;
    for (int32_t i = next_special(t, 0, n); i < n; i = next_special(t, i + 1, n)) {
        tb_append(out, t + run, i - run);
        tb_put(out, '\\');
        run = i;  // the special character itself starts the next run
    }
    tb_append(out, t + run, n - run);
    tb_put(out, '\'');
}

// {d '...'}, {t '...'} or {ts '...'} whose body is one quoted literal without apostrophe or
// backslash inside: the body is sent as it stands. False for anything else.
bool datetime_escape_body(const char* t, int32_t n, int32_t* body, int32_t* body_length) {
    if (n < 4 || t[0] != '{' || t[n - 1] != '}') return false;
    int32_t drop;
    if (t[1] == 't' && t[2] == 's') {
        drop = 4;
    } else if (t[1] == 'd' || t[1] == 't') {
        drop = 3;
    } else {
        return false;
    }
    const int32_t end = n - 1;
    int32_t i = drop;
    while (i < end && t[i] == ' ') ++i;
    if (i >= end || t[i] != '\'') return false;
    for (++i; i < end && t[i] != '\''; ++i)
        if (t[i] == '\\') return false;
    if (i >= end) return false;
    for (++i; i < end && t[i] == ' ';) ++i;
    if (i != end) return false;
    *body = drop;
    *body_length = end - drop;
    return true;
}

void refuse_form(DiagArea* diag, int c_type, int sql_type) {
    diag_addf(diag, diag::not_implemented, "Binding parameters: Unable to convert C type %d to SQL type %d",
              c_type, sql_type);
}

int fail_if_overflow(TextBuilder* out, DiagArea* diag) {
    if (!out->overflow) return 0;
    report_text_overflow(diag);
    return -1;
}

bool need_data(const char* data, DiagArea* diag) {
    if (data) return true;
    diag_add(diag, diag::null_pointer, "parameter has no data buffer");
    return false;
}
}  // namespace

int numeric_struct_text(const SQL_NUMERIC_STRUCT* value, int scale, char* out) {
    unsigned __int128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | value->val[i];
    char digits[40];  // 2^128 has 39 decimal digits
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    const bool zero = nd == 1 && digits[0] == '0';
    const bool negative = value->sign != 1 && !zero;

    // A negative scale multiplies by ten per step; a zero stays "0".
    const int trailing_zeros = (scale < 0 && !zero) ? -scale : 0;
    const int frac = scale > 0 ? scale : 0;
    const int64_t total =
        (negative ? 1 : 0) + (frac > 0 ? 1 + std::max(nd - frac, 0) + frac : nd + int64_t{trailing_zeros});
    if (scale < 0 && zero) {
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    if (total > NUMERIC_TEXT_SIZE - 1) return -1;
    char* p = out;
    if (negative) *p++ = '-';
    if (frac == 0) {
        for (int i = nd - 1; i >= 0; --i) *p++ = digits[i];
        for (int i = 0; i < trailing_zeros; ++i) *p++ = '0';
    } else {
        for (int i = nd - 1; i >= frac; --i) *p++ = digits[i];
        *p++ = '.';
        for (int i = frac - 1; i >= 0; --i) *p++ = i < nd ? digits[i] : '0';
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

namespace {
// What a bound value reads as before its SQL type is considered: its form and its text
// (none when the value is null).
struct Value {
    Form form;
    bool null;
    const char* text;
    int32_t length;
};

// How a binary floating-point value is written for an SQL type: with the IPD scale's decimals
// (the exact types), as the shortest text that reads back to the same value (the approximate
// types), or as that shortest text without exponent, which the integer types then check for a
// fraction and their range. The character types take the scale's decimals only when the
// application gave a scale: a character parameter described with none (as clients that ask
// SQLDescribeParam bind a double) would otherwise lose the fraction.
enum RealText : uint8_t { REAL_SCALED, REAL_SHORTEST, REAL_FIXED, REAL_CHARACTER };

// What the readers of fixed-size C values need besides the value's bytes.
struct ReadContext {
    const DescRecord* apd;
    const DescRecord* ipd;
    RealText real_text;
    TextBuilder* out;
    DiagArea* diag;
    char* local;  // LOCAL_TEXT_SIZE bytes for the text
};
constexpr size_t LOCAL_TEXT_SIZE = 48;

// Formats the C value at src into the value's text; 0, or -1 with a record.
using Reader = int (*)(const char* src, const ReadContext&, Value&);

int in_local(const ReadContext& r, Value& v, const char* end) {
    v.text = r.local;
    v.length = static_cast<int32_t>(end - r.local);
    return 0;
}

template <class T, class As = T>
int read_integer(const char* src, const ReadContext& r, Value& v) {
    return in_local(
        r, v, std::to_chars(r.local, r.local + LOCAL_TEXT_SIZE, static_cast<As>(read_value<T>(src))).ptr);
}

template <class T>
int read_real(const char* src, const ReadContext& r, Value& v) {
    const T value = read_value<T>(src);
    const RealText form =
        r.real_text == REAL_CHARACTER ? (r.ipd->scale > 0 ? REAL_SCALED : REAL_SHORTEST) : r.real_text;
    if (!std::isfinite(value)) {
        // nan or inf would reach the server as a bare word.
        diag_add(r.diag,
                 r.real_text == REAL_SCALED || r.real_text == REAL_CHARACTER ? diag::numeric_out_of_range
                                                                             : diag::invalid_char_value,
                 "parameter value is not a finite number");
        return -1;
    }
    // Formatted in the area's free tail, two bytes on, so that the literal can be written
    // over it in place however long the text is; independent of locale.
    TextBuilder* out = r.out;
    const int scale = std::max<int>(r.ipd->scale, 0);
    const int32_t at = out->length + 2;
    // Room for the longest fixed form: sign, 309 digits, point and the scale's digits.
    const int32_t widest = 2 + 312 + scale;
    const char* none = nullptr;
    if (!out->overflow && widest > out->capacity - out->length) tb_grow(out, &none, widest);
    if (out->overflow || at >= out->capacity) {
        out->overflow = true;
        return fail_if_overflow(out, r.diag);
    }
    // A float is written as a float: its own shortest text, not that of its widened double.
    char* const first = out->data + at;
    char* const last = out->data + out->capacity;
    auto result = form == REAL_SHORTEST ? std::to_chars(first, last, value)
                  : form == REAL_FIXED
                      ? std::to_chars(first, last, value, std::chars_format::fixed)
                      : std::to_chars(first, last, double{value}, std::chars_format::fixed, scale);
    if (result.ec != std::errc{}) {
        out->overflow = true;
        return fail_if_overflow(out, r.diag);
    }
    v.text = out->data + at;
    v.length = static_cast<int32_t>(result.ptr - v.text);
    return 0;
}

int read_numeric(const char* src, const ReadContext& r, Value& v) {
    const auto ns = read_value<SQL_NUMERIC_STRUCT>(src);
    char digits[NUMERIC_TEXT_SIZE];
    int n = numeric_struct_text(&ns, r.apd->scale, digits);
    if (n < 0) {
        diag_add(r.diag, diag::numeric_out_of_range, "numeric value and scale need over 63 characters");
        return -1;
    }
    std::memcpy(r.local, digits, static_cast<size_t>(n));
    return in_local(r, v, r.local + n);
}

int read_date(const char* src, const ReadContext& r, Value& v) {
    return in_local(r, v, put_date(r.local, read_value<SQL_DATE_STRUCT>(src)));
}

int read_time(const char* src, const ReadContext& r, Value& v) {
    const auto t = read_value<SQL_TIME_STRUCT>(src);
    return in_local(r, v, put_time(r.local, t.hour, t.minute, t.second));
}

int read_timestamp(const char* src, const ReadContext& r, Value& v) {
    const auto ts = read_value<SQL_TIMESTAMP_STRUCT>(src);
    char* e = put_date(r.local, SQL_DATE_STRUCT{ts.year, ts.month, ts.day});
    *e++ = ' ';
    e = put_time(e, ts.hour, ts.minute, ts.second);
    *e++ = '.';
    return in_local(r, v, put_digits(e, ts.fraction / 1000000, 3));
}

// Each C type a parameter may be bound with: the form its value takes, the bytes it occupies
// and how its text is made. Character data (no reader) is its own text, in units of
// char_unit bytes: 1 for the application's 8-bit text, 2 for UTF-16.
struct CTypeRule {
    int16_t c_type;
    Form form;
    int32_t size;
    Reader read;
    int8_t char_unit = 0;
};

// clang-format off
constexpr CTypeRule c_type_rules[] = {
    {SQL_C_CHAR,           FORM_CHARACTER, 0,                            nullptr, 1},
    {SQL_C_WCHAR,          FORM_CHARACTER, 0,                            nullptr, 2},
    {SQL_C_LONG,           FORM_NUMBER,    4,                            read_integer<int32_t>},
    {SQL_C_SLONG,          FORM_NUMBER,    4,                            read_integer<int32_t>},
    {SQL_C_ULONG,          FORM_NUMBER,    4,                            read_integer<uint32_t>},
    {SQL_C_SHORT,          FORM_NUMBER,    2,                            read_integer<int16_t>},
    {SQL_C_SSHORT,         FORM_NUMBER,    2,                            read_integer<int16_t>},
    {SQL_C_USHORT,         FORM_NUMBER,    2,                            read_integer<uint16_t>},
    {SQL_C_TINYINT,        FORM_NUMBER,    1,                            read_integer<int8_t, int>},
    {SQL_C_STINYINT,       FORM_NUMBER,    1,                            read_integer<int8_t, int>},
    {SQL_C_UTINYINT,       FORM_NUMBER,    1,                            read_integer<uint8_t, int>},
    {SQL_C_SBIGINT,        FORM_NUMBER,    8,                            read_integer<int64_t>},
    {SQL_C_UBIGINT,        FORM_NUMBER,    8,                            read_integer<uint64_t>},
    {SQL_C_BIT,            FORM_NUMBER,    1,                            read_integer<uint8_t, int>},
    {SQL_C_FLOAT,          FORM_NUMBER,    4,                            read_real<float>},
    {SQL_C_DOUBLE,         FORM_NUMBER,    8,                            read_real<double>},
    {SQL_C_NUMERIC,        FORM_NUMBER,    sizeof(SQL_NUMERIC_STRUCT),   read_numeric},
    {SQL_C_TYPE_DATE,      FORM_DATE,      sizeof(SQL_DATE_STRUCT),      read_date},
    {SQL_C_TYPE_TIME,      FORM_TIME,      sizeof(SQL_TIME_STRUCT),      read_time},
    {SQL_C_TYPE_TIMESTAMP, FORM_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), read_timestamp},
};
// clang-format on

// The row of each type code in a rule table, found by one index: the codes lie in a small range.
template <class Rule, size_t N, int16_t Rule::*Code>
struct CodeIndex {
    int16_t lowest = INT16_MAX;
    int16_t highest = INT16_MIN;
    int8_t row[256] = {};  // -1: no row for the code

    constexpr explicit CodeIndex(const Rule (&rules)[N]) {
        static_assert(N < 128);
        for (const Rule& r : rules) lowest = std::min(lowest, r.*Code), highest = std::max(highest, r.*Code);
        for (int8_t& r : row) r = -1;
        for (size_t i = 0; i < N; ++i) row[rules[i].*Code - lowest] = static_cast<int8_t>(i);
    }
    constexpr const Rule* find(const Rule (&rules)[N], int code) const {
        const int at = code - lowest;
        if (at < 0 || at > highest - lowest || row[at] < 0) return nullptr;
        return &rules[row[at]];
    }
};

constexpr CodeIndex<CTypeRule, std::size(c_type_rules), &CTypeRule::c_type> c_type_index{c_type_rules};
static_assert(c_type_index.highest - c_type_index.lowest < 256);

const CTypeRule* c_type_rule(int c_type) {
    return c_type_index.find(c_type_rules, c_type);
}

// Units of UTF-16 text up to its first NUL unit.
size_t wide_length(const char* data) {
    size_t n = 0;
    for (uint16_t unit;; ++n) {
        std::memcpy(&unit, data + 2 * n, 2);  // application buffers need not be aligned
        if (unit == 0) return n;
    }
}

uint16_t unit_at(const char* p) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
}

// One code point of the UTF-16 text at p, n units available.
CodePoint next_code_point(const char* p, size_t n) {
    const uint16_t pair[2] = {unit_at(p), n > 1 ? unit_at(p + 2) : uint16_t{0}};
    return utf16_decode(pair, std::min<size_t>(n, 2));
}

// Room for bytes of converted text at the far end of the area with the literal built ahead
// of it, at most twice its length and the quotes: the area grows first when it must, so the
// text's place is final before it is written. false (an overflow) when it cannot.
bool far_end_room(TextBuilder* out, size_t bytes) {
    const int64_t need = static_cast<int64_t>(bytes) * 3 + 3;
    if (!out->overflow && need > int64_t{out->capacity} - out->length) {
        const char* none = nullptr;
        if (need > INT32_MAX || !tb_grow(out, &none, static_cast<int32_t>(need))) out->overflow = true;
    }
    if (out->overflow || need > int64_t{out->capacity} - out->length) {
        out->overflow = true;
        return false;
    }
    return true;
}

// UTF-16 text becomes the wire's UTF-8 (an unpaired surrogate becomes U+FFFD). It is written at
// the far end of the area's free space, so that the literal built ahead of it, at most twice
// its length and the quotes, never reaches it; what leaves less room is a text overflow.
int wide_to_wire(const char* units, size_t count, TextBuilder* out, DiagArea* diag, Value& v) {
    size_t bytes = 0;
    for (size_t i = 0; i < count;) {
        const CodePoint cp = next_code_point(units + 2 * i, count - i);
        bytes += utf8_length(cp.value);
        i += cp.length;
    }
    if (!far_end_room(out, bytes)) return fail_if_overflow(out, diag);
    auto* p = reinterpret_cast<unsigned char*>(out->data + out->capacity - bytes);
    v.text = reinterpret_cast<const char*>(p);
    v.length = static_cast<int32_t>(bytes);
    for (size_t i = 0; i < count;) {
        const CodePoint cp = next_code_point(units + 2 * i, count - i);
        p += utf8_encode(cp.value, p);
        i += cp.length;
    }
    return 0;
}

// The application's 8-bit text as it goes on the wire, in the connection's character set:
// UTF-8 goes as it stands, and so does plain ASCII; Latin-1 with any byte above 0x7F is
// written as UTF-8 at the far end of the area, as wide text is, so that the transport never
// takes two Latin-1 characters that happen to form a UTF-8 sequence for one character.
int application_text_to_wire(const StmtHandle* stmt, TextBuilder* out, DiagArea* diag, Value& v) {
    const auto charset = static_cast<AppCharset>(stmt->connection ? stmt->connection->app_charset : 0);
    if (charset == CHARSET_UTF8 || v.length <= 0) return 0;
    const auto* text = reinterpret_cast<const unsigned char*>(v.text);
    int32_t i = 0;
    while (i < v.length && text[i] < 0x80) ++i;
    if (i == v.length) return 0;
    const size_t bytes = app_text_to_utf8(v.text, static_cast<size_t>(v.length), charset, nullptr, 0);
    if (!far_end_room(out, bytes)) return fail_if_overflow(out, diag);
    char* p = out->data + out->capacity - bytes;
    app_text_to_utf8(v.text, static_cast<size_t>(v.length), charset, p, bytes);
    v.text = p;
    v.length = static_cast<int32_t>(bytes);
    return 0;
}

// Character data: the bytes the length variable says, up to a NUL, or what was sent at
// execution (no data at all is a null value). Wide text counts its NUL and lengths in units
// of two bytes (an odd last byte is not part of the text).
int read_character(const CTypeRule& rule, const DescRecord* a, const char* data, const SQLLEN* length_ptr,
                   SQLLEN len_value, DiagArea* diag, Value& v) {
    if (!length_ptr || len_value == SQL_NTS) {
        if (!need_data(data, diag)) return -1;
        v.text = data;
        size_t n = rule.char_unit == 2 ? 2 * wide_length(data) : std::strlen(data);
        v.length = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    } else if (len_value >= 0) {
        if (len_value > 0 && !need_data(data, diag)) return -1;
        v.text = data;
        v.length = len_value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len_value);
    } else {
        // Collected at execution; no data at all is a null value.
        v.text = a->deferred_buffer;
        v.length = v.text ? std::min(a->deferred_length, a->deferred_capacity) : 0;
        if (v.length <= 0) v.null = true;
    }
    return 0;
}

// The text of a character value as it goes on the wire.
int character_to_wire(const CTypeRule& rule, const StmtHandle* stmt, TextBuilder* out, DiagArea* diag,
                      Value& v) {
    if (v.null) return 0;
    if (rule.char_unit == 2) return wide_to_wire(v.text, static_cast<size_t>(v.length) / 2, out, diag, v);
    return application_text_to_wire(stmt, out, diag, v);
}

// A fixed-size C value: from the application's buffer, or from what was sent at execution.
int read_fixed(const CTypeRule& rule, const DescRecord* a, const char* data, const SQLLEN* length_ptr,
               SQLLEN len_value, const ReadContext& context, Value& v) {
    const char* src;
    const bool at_execution =
        length_ptr && (len_value == SQL_DATA_AT_EXEC || len_value <= SQL_LEN_DATA_AT_EXEC_OFFSET);
    if (at_execution) {
        if (!a->deferred_buffer || a->deferred_length <= 0) {
            v.null = true;
            return 0;
        }
        if (a->deferred_length < rule.size || a->deferred_capacity < rule.size) {
            diag_add(context.diag, diag::invalid_string_length,
                     "value sent at execution is shorter than its C type");
            return -1;
        }
        src = a->deferred_buffer;
    } else {
        if (!need_data(data, context.diag)) return -1;
        src = data;
    }
    return rule.read(src, context, v);
}

// ---- literals: what an SQL type makes of a value's form
// Each writes the literal of a value that is not null: 0, or -1 with a record.

int quoted(TextBuilder* out, Value& v, const StmtHandle*, DiagArea*) {
    append_quoted(out, v.text, v.length);
    return 0;
}

// A date/time form given as an escape clause goes as the clause stands; anything else quoted.
int datetime(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea*) {
    int32_t body = 0, body_length = 0;
    if (stmt->noscan != SQL_NOSCAN_ON && datetime_escape_body(v.text, v.length, &body, &body_length))
        tb_append(out, v.text + body, body_length);
    else
        append_quoted(out, v.text, v.length);
    return 0;
}

int number(TextBuilder* out, Value& v, const StmtHandle*, DiagArea*) {
    append_number(out, v.text, v.length);
    return 0;
}

// Character data sent as a number must be one: anything else could carry SQL of its own.
int checked_number(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    if (!is_exact_numeric(v.text, v.length)) {
        diag_add(diag, diag::invalid_char_value);
        return -1;
    }
    return number(out, v, stmt, diag);
}

// Blanks around t[0, n) dropped.
void trim_blanks(const char*& t, int32_t& n) {
    while (n > 0 && *t == ' ') ++t, --n;
    while (n > 0 && t[n - 1] == ' ') --n;
}

// An integer type takes a number that is whole and within its range, sent in its plain
// decimal form: a fraction is 22001, too large a value 22003, anything but a number 22018.
template <int64_t Low, int64_t High>
int integer_literal(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    const char* t = v.text;
    int32_t n = v.length;
    trim_blanks(t, n);
    int32_t i = 0;
    const bool negative = i < n && t[i] == '-';
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    u128 magnitude = 0;
    int32_t digits = 0;
    bool fraction = false;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits)
        magnitude = std::min<u128>(magnitude * 10 + static_cast<unsigned>(t[i] - '0'), u128{UINT64_MAX} + 1);
    if (i < n && t[i] == '.')
        for (++i; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) fraction |= t[i] != '0';
    if (i != n || digits == 0) {
        diag_add(diag, diag::invalid_char_value);
        return -1;
    }
    const __int128 value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    if (value < Low || value > High) {
        diag_add(diag, diag::numeric_out_of_range);
        return -1;
    }
    if (fraction) {
        diag_add(diag, diag::string_truncated_22001, "the value has a fraction");
        return -1;
    }
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value)).ptr;
    v.text = text;
    v.length = static_cast<int32_t>(end - text);
    return number(out, v, stmt, diag);
}

// An approximate type takes any decimal number, with an exponent too, that a double holds as
// a finite value (for REAL, a float); sent as written.
template <bool Single>
int real_literal(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    const char* t = v.text;
    int32_t n = v.length;
    trim_blanks(t, n);
    // from_chars takes no "+", and reads words like "inf" that are no literal here.
    const int32_t skip = n > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0;
    const bool digit_first =
        n > skip && ((t[skip] >= '0' && t[skip] <= '9') || t[skip] == '.' || t[skip] == '-');
    double value = 0;
    const auto [end, ec] = std::from_chars(t + skip, t + n, value);
    if (!digit_first || end != t + n || ec == std::errc::invalid_argument || !std::isfinite(value)) {
        diag_add(diag, diag::invalid_char_value);
        return -1;
    }
    if (ec == std::errc::result_out_of_range || (Single && std::fabs(value) > FLT_MAX)) {
        diag_add(diag, diag::numeric_out_of_range);
        return -1;
    }
    v.text = t;
    v.length = n;
    return number(out, v, stmt, diag);
}

int date_of_timestamp(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    v.length = 10;
    return datetime(out, v, stmt, diag);
}

int time_of_timestamp(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    v.text += 11;
    v.length = 12;
    return datetime(out, v, stmt, diag);
}

// Date and time texts come from the C structures: 10 and 8 characters.
template <Form F>
int timestamp_of(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag) {
    char joined[24];
    const int32_t n = std::min(v.length, 10);
    int32_t k = 0;
    if (F == FORM_TIME) {
        std::memcpy(joined, "0000-00-00 ", 11);
        k = 11;
    }
    std::memcpy(joined + k, v.text, static_cast<size_t>(n));
    k += n;
    if (F == FORM_DATE) {
        std::memcpy(joined + k, " 00:00:00", 9);
        k += 9;
    }
    v.text = joined;
    v.length = k;
    return datetime(out, v, stmt, diag);
}

// Writes the literal of a value that is not null; 0, or -1 with a record.
using LiteralRule = int (*)(TextBuilder* out, Value& v, const StmtHandle* stmt, DiagArea* diag);

// Where a binding keeps the column size and decimal digits of an SQL type, and where they
// are described from: the IPD length (characters), precision and scale (exact numbers), a
// fixed size (digits 0), or a fixed size with the precision as its fraction digits.
enum SizeFrom : uint8_t { SIZE_LENGTH, SIZE_PRECISION_SCALE, SIZE_FIXED, SIZE_FIXED_FRACTION };

// One row per SQL type a parameter may be bound as: the literal each form of value makes
// (null: the pair is refused). empty_is_null: an empty text is sent as NULL too.
struct SqlTypeRule {
    int16_t sql_type;
    bool empty_is_null;
    LiteralRule cells[FORM_COUNT];
    RealText real_text;
    SizeFrom size_from;
    int16_t fixed_size;
    int16_t default_c_type;  // what SQL_C_DEFAULT stands for
};

constexpr LiteralRule tinyint = integer_literal<INT8_MIN, INT8_MAX>;
constexpr LiteralRule smallint = integer_literal<INT16_MIN, INT16_MAX>;
constexpr LiteralRule integer = integer_literal<INT32_MIN, INT32_MAX>;
constexpr LiteralRule bigint = integer_literal<INT64_MIN, INT64_MAX>;
constexpr LiteralRule bit = integer_literal<0, 1>;

// clang-format off
constexpr SqlTypeRule sql_type_rules[] = {
    //                           CHARACTER                NUMBER               DATE                     TIME                     TIMESTAMP
    {SQL_CHAR,           false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_CHAR},
    {SQL_VARCHAR,        false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_CHAR},
    {SQL_LONGVARCHAR,    false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_CHAR},
    {SQL_WCHAR,          false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_WCHAR},
    {SQL_WVARCHAR,       false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_WCHAR},
    {SQL_WLONGVARCHAR,   false, {quoted,                  quoted,              datetime,                datetime,                datetime},          REAL_CHARACTER, SIZE_LENGTH,          0, SQL_C_WCHAR},
    {SQL_NUMERIC,        true,  {checked_number,          number,              nullptr,                 nullptr,                 nullptr},           REAL_SCALED,   SIZE_PRECISION_SCALE, 0, SQL_C_CHAR},
    {SQL_DECIMAL,        true,  {checked_number,          number,              nullptr,                 nullptr,                 nullptr},           REAL_SCALED,   SIZE_PRECISION_SCALE, 0, SQL_C_CHAR},
    {SQL_BIT,            true,  {bit,                     bit,                 nullptr,                 nullptr,                 nullptr},           REAL_FIXED,    SIZE_FIXED,           1, SQL_C_BIT},
    {SQL_TINYINT,        true,  {tinyint,                 tinyint,             nullptr,                 nullptr,                 nullptr},           REAL_FIXED,    SIZE_FIXED,           3, SQL_C_STINYINT},
    {SQL_SMALLINT,       true,  {smallint,                smallint,            nullptr,                 nullptr,                 nullptr},           REAL_FIXED,    SIZE_FIXED,           5, SQL_C_SSHORT},
    {SQL_INTEGER,        true,  {integer,                 integer,             nullptr,                 nullptr,                 nullptr},           REAL_FIXED,    SIZE_FIXED,           10, SQL_C_SLONG},
    {SQL_BIGINT,         true,  {bigint,                  bigint,              nullptr,                 nullptr,                 nullptr},           REAL_FIXED,    SIZE_FIXED,           19, SQL_C_SBIGINT},
    {SQL_REAL,           true,  {real_literal<true>,      real_literal<true>,  nullptr,                 nullptr,                 nullptr},           REAL_SHORTEST, SIZE_FIXED,           7, SQL_C_FLOAT},
    {SQL_FLOAT,          true,  {real_literal<false>,     number,              nullptr,                 nullptr,                 nullptr},           REAL_SHORTEST, SIZE_FIXED,           15, SQL_C_DOUBLE},
    {SQL_DOUBLE,         true,  {real_literal<false>,     number,              nullptr,                 nullptr,                 nullptr},           REAL_SHORTEST, SIZE_FIXED,           15, SQL_C_DOUBLE},
    {SQL_TYPE_DATE,      false, {datetime,                nullptr,             datetime,                nullptr,                 date_of_timestamp}, REAL_SCALED,   SIZE_FIXED,           10, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIME,      false, {datetime,                nullptr,             nullptr,                 datetime,                time_of_timestamp}, REAL_SCALED,   SIZE_FIXED_FRACTION,  8, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, false, {datetime,                nullptr,             timestamp_of<FORM_DATE>, timestamp_of<FORM_TIME>, datetime},          REAL_SCALED,   SIZE_FIXED_FRACTION,  19, SQL_C_TYPE_TIMESTAMP},
};
// clang-format on

constexpr CodeIndex<SqlTypeRule, std::size(sql_type_rules), &SqlTypeRule::sql_type> sql_type_index{
    sql_type_rules};
static_assert(sql_type_index.highest - sql_type_index.lowest < 256);

const SqlTypeRule* sql_type_rule(int sql_type) {
    return sql_type_index.find(sql_type_rules, sql_type);
}

bool accepted_c_type(int t) {
    return t == SQL_C_DEFAULT || c_type_rule(t);
}
bool accepted_sql_type(int t) {
    return sql_type_rule(t) != nullptr;
}

// The literal of a value as the SQL type's rule makes it: a refused pair is refused even for
// a null value; a null value is sent as NULL, whatever its type.
int literal(const SqlTypeRule& rule, int c_type, TextBuilder* out, Value& v, const StmtHandle* stmt,
            DiagArea* diag) {
    const LiteralRule cell = rule.cells[v.form];
    if (!cell) {
        refuse_form(diag, c_type, rule.sql_type);
        return -1;
    }
    if (v.null || (rule.empty_is_null && v.length == 0))
        tb_append(out, "NULL", 4);
    else if (cell(out, v, stmt, diag) < 0)
        return -1;
    return fail_if_overflow(out, diag);
}
}  // namespace

SQLLEN parameter_element_size(const DescRecord* a, const DescRecord* p) {
    int c_type = a->concise_type;
    if (c_type == SQL_C_DEFAULT) c_type = parameter_default_c_type(p ? p->concise_type : 0);
    const CTypeRule* rule = c_type_rule(c_type);
    return rule && rule->read ? rule->size : static_cast<SQLLEN>(a->octet_length);
}

int parameter_default_c_type(int sql_type) {
    const SqlTypeRule* rule = sql_type_rule(sql_type);
    return rule ? rule->default_c_type : SQL_C_CHAR;
}

bool parameter_resolve(const StmtHandle* s, int32_t number, ResolvedParameter* out) {
    const DescHandle* apd = s->current_apd;
    if (!apd || number < 1 || number > apd->count) return false;
    const DescRecord* a = list_record(apd, number);
    const DescRecord* p = list_record(s->ipd, number);
    if (!a) a = &empty_record;
    if (!p) p = &empty_record;  // an IPD without this record: its type is unknown
    int c_type = a->concise_type;
    if (c_type == SQL_C_DEFAULT) c_type = parameter_default_c_type(p->concise_type);
    const CTypeRule* from = c_type_rule(c_type);
    const SqlTypeRule* to = sql_type_rule(p->concise_type);
    if (!from || !to) return false;
    *out = {a, p, static_cast<int16_t>(c_type), static_cast<int16_t>(from - c_type_rules),
            static_cast<int16_t>(to - sql_type_rules)};
    return true;
}

int parameter_resolved_text(StmtHandle* s, DiagArea* diag, const ResolvedParameter& r, TextBuilder* out) {
    const DescRecord* a = r.apd;
    const DescRecord* p = r.ipd;
    const CTypeRule* from = &c_type_rules[r.c_rule];
    const SqlTypeRule* to = &sql_type_rules[r.sql_rule];

    // The bind offset moves every pointer of the record, as it does for columns.
    const DescHandle* apd = s->current_apd;
    const SQLLEN offset = bind_offset(apd);
    auto moved = [offset](const void* ptr) -> const char* {
        return ptr ? static_cast<const char*>(ptr) + offset : nullptr;
    };
    const char* data = moved(a->data_ptr);
    const auto* length_ptr = reinterpret_cast<const SQLLEN*>(moved(a->octet_length_ptr));
    const auto* indicator_ptr = reinterpret_cast<const SQLLEN*>(moved(a->indicator_ptr));
    SQLLEN len_value = 0, ind_value = 0;
    if (length_ptr) std::memcpy(&len_value, length_ptr, sizeof len_value);
    if (indicator_ptr) std::memcpy(&ind_value, indicator_ptr, sizeof ind_value);

    Value value{from->form,
                (indicator_ptr && ind_value == SQL_NULL_DATA) || (length_ptr && len_value == SQL_NULL_DATA),
                nullptr, 0};
    char local[LOCAL_TEXT_SIZE];
    if (!value.null) {
        const int rc = from->read ? read_fixed(*from, a, data, length_ptr, len_value,
                                               {a, p, to->real_text, out, diag, local}, value)
                                  : read_character(*from, a, data, length_ptr, len_value, diag, value);
        if (rc < 0 || (!from->read && character_to_wire(*from, s, out, diag, value) < 0)) return -1;
    }
    return literal(*to, r.c_type, out, value, s, diag);
}

int parameter_value_text(StmtHandle* s, DiagArea* diag, int32_t number, TextBuilder* out) {
    ResolvedParameter r;
    if (parameter_resolve(s, number, &r)) return parameter_resolved_text(s, diag, r, out);
    // Why it cannot be resolved, in the order the checks are made.
    const DescHandle* apd = s->current_apd;
    if (!apd || number < 1 || number > apd->count) {
        diag_add(diag, diag::count_field_too_few, "too few bound parameters");
        return -1;
    }
    const DescRecord* a = list_record(apd, number);
    const DescRecord* p = list_record(s->ipd, number);
    const int sql_type = p ? p->concise_type : 0;
    int c_type = a ? a->concise_type : 0;
    if (c_type == SQL_C_DEFAULT) c_type = parameter_default_c_type(sql_type);
    if (!c_type_rule(c_type))
        diag_addf(diag, diag::invalid_buffer_type, "Binding parameters: Unexpected C data type: %d", c_type);
    else
        diag_addf(diag, diag::invalid_buffer_type, "Binding parameters: Unsupported SQL data type: %d",
                  sql_type);
    return -1;
}

namespace {
int16_t clamp16(SQLULEN v) {
    return v > INT16_MAX ? INT16_MAX : static_cast<int16_t>(v);
}
uint32_t clamp32(SQLULEN v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Date/time types are verbose SQL_DATETIME with their interval code.
void set_types(DescRecord* r, int16_t concise) {
    r->concise_type = concise;
    if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP) {
        r->type = SQL_DATETIME;
        r->datetime_interval_code = static_cast<int16_t>(concise - SQL_TYPE_DATE + 1);
    } else {
        r->type = concise;
        r->datetime_interval_code = 0;
    }
}

SQLRETURN bind_parameter(StmtHandle& s, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                         SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                         SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
    DiagArea* diag = &s.diagnostics;
    // The driver manager maps the old SQLSetParam onto this form.
    if (io_type == SQL_PARAM_INPUT_OUTPUT && buffer_length == SQL_SETPARAM_VALUE_MAX)
        io_type = SQL_PARAM_INPUT;
    if (io_type != SQL_PARAM_INPUT) {
        diag_addf(diag, diag::invalid_parameter_type, "Binding parameters: Unsupported Parameter type: %d",
                  io_type);
        return SQL_ERROR;
    }
    if (number == 0) {
        diag_add(diag, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    if (!accepted_c_type(c_type)) {
        diag_addf(diag, diag::invalid_buffer_type, "Binding parameters: Unsupported C data type: %d", c_type);
        return SQL_ERROR;
    }
    if (!accepted_sql_type(sql_type)) {
        diag_addf(diag, diag::invalid_sql_type, "Binding parameters: Unsupported SQL data type: %d",
                  sql_type);
        return SQL_ERROR;
    }
    // Read only without a value pointer: with a bind offset the pointers are not yet addresses.
    SQLLEN indicated = 0;
    if (!value && indicator) std::memcpy(&indicated, indicator, sizeof indicated);
    if (!value && (!indicator || (indicated != SQL_NULL_DATA && indicated != SQL_DATA_AT_EXEC))) {
        diag_add(diag, diag::null_pointer, "Invalid value of StrLen_or_Ind");
        return SQL_ERROR;
    }

    DescHandle* apd = s.current_apd;
    DescRecord* a = desc_record(apd, number, true);
    if (!a) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    set_types(a, c_type);
    if (c_type == SQL_C_NUMERIC) {
        a->precision = 31;
        a->scale = 0;
    }
    a->data_ptr = value;
    a->octet_length = buffer_length;
    a->indicator_ptr = indicator;
    a->octet_length_ptr = indicator;
    heap_free(a->deferred_buffer);
    a->deferred_buffer = nullptr;
    a->deferred_mode = a->deferred_length = a->deferred_capacity = 0;
    if (apd->count < number) apd->count = number;

    DescRecord* p = desc_record(s.ipd, number, true);
    if (!p) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    set_types(p, sql_type);
    // The size and digits that integer and approximate types are given (a client may pass
    // any) are not kept: nothing uses them.
    switch (sql_type_rule(sql_type)->size_from) {
        case SIZE_LENGTH:
            p->length = clamp32(column_size);
            break;
        case SIZE_PRECISION_SCALE:
            p->precision = clamp16(column_size);
            p->scale = decimal_digits;
            break;
        case SIZE_FIXED_FRACTION:
            p->precision = decimal_digits;
            break;
        case SIZE_FIXED:
            break;
    }
    if (s.ipd->count < number) s.ipd->count = number;
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                             SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                             SQLSMALLINT decimal_digits, SQLPOINTER value,
                                             SQLLEN buffer_length, SQLLEN* indicator) {
    return odbc_entry<StmtHandle>(handle, "SQLBindParameter", 0, [&](StmtHandle& s) {
        return bind_parameter(s, number, io_type, c_type, sql_type, column_size, decimal_digits, value,
                              buffer_length, indicator);
    });
}

namespace {
SQLRETURN describe_param(StmtHandle& s, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    if (!(s.state & (STMT_PREPARED | STMT_EXECUTED)) || (s.state & STMT_NEED_DATA)) {
        diag_add(&s.diagnostics, diag::sequence_error);
        return SQL_ERROR;
    }
    if (number < 1 || number > s.parameter_count) {
        diag_add(&s.diagnostics, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    // The server describes no parameters: what the application bound, else the widest text.
    int16_t described_type = SQL_VARCHAR;
    SQLULEN described_size = LARGEST_CHARACTER_SIZE;
    int16_t described_digits = 0;
    const DescRecord* p = list_record(s.ipd, number);
    if (const SqlTypeRule* rule = p ? sql_type_rule(p->concise_type) : nullptr) {
        described_type = rule->sql_type;
        switch (rule->size_from) {
            case SIZE_LENGTH:
                described_size = p->length;
                break;
            case SIZE_PRECISION_SCALE:
                described_size = static_cast<SQLULEN>(std::max<int16_t>(p->precision, 0));
                described_digits = p->scale;
                break;
            case SIZE_FIXED:
                described_size = static_cast<SQLULEN>(rule->fixed_size);
                break;
            case SIZE_FIXED_FRACTION:
                described_digits = std::max<int16_t>(p->precision, 0);
                described_size = static_cast<SQLULEN>(rule->fixed_size +
                                                      (described_digits > 0 ? described_digits + 1 : 0));
                break;
        }
    }
    if (type) *type = described_type;
    if (size) *size = described_size;
    if (digits) *digits = described_digits;
    if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* type,
                                             SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return odbc_entry<StmtHandle>(handle, "SQLDescribeParam", 0, [&](StmtHandle& s) {
        return describe_param(s, number, type, size, digits, nullable);
    });
}
