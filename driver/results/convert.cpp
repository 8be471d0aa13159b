// Conversion of row fields to the application's C types: one small function per
// (column type, C type) pair, looked up in a table keyed by both.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/core.h"
#include "core/unicode.h"
#include "results/results.h"
#include "results/text_values.h"

namespace {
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

// ---- numbers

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
    if (!s.empty()) std::memcpy(text, s.data(), s.size());  // a missing field has no bytes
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
        if (n) std::memcpy(text + at, src.data(), n);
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
    {SQL_C_WCHAR,          {via(char_as_is),          via(numeric_as_text),  via(char_as_is),          via(char_as_is),          via(char_as_is)}},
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

// The table's row of each C type, found by one index: the C type codes lie in a small range.
constexpr int16_t LOWEST_C_TYPE =
    std::min_element(std::begin(conversions), std::end(conversions),
                     [](const Conversion& a, const Conversion& b) { return a.c_type < b.c_type; })
        ->c_type;
constexpr int16_t HIGHEST_C_TYPE =
    std::max_element(std::begin(conversions), std::end(conversions),
                     [](const Conversion& a, const Conversion& b) { return a.c_type < b.c_type; })
        ->c_type;
constexpr int C_TYPE_SPAN = HIGHEST_C_TYPE - LOWEST_C_TYPE + 1;

struct ConversionIndex {
    int8_t row[C_TYPE_SPAN];  // -1: no conversion to that C type
};

constexpr ConversionIndex index_conversions() {
    ConversionIndex index{};
    for (int8_t& r : index.row) r = -1;
    for (size_t i = 0; i < std::size(conversions); ++i)
        index.row[conversions[i].c_type - LOWEST_C_TYPE] = static_cast<int8_t>(i);
    return index;
}
constexpr ConversionIndex conversion_index = index_conversions();
static_assert(std::size(conversions) < 128);

const Conversion* find_conversion(int16_t c_type) {
    const int at = c_type - LOWEST_C_TYPE;
    if (at < 0 || at >= C_TYPE_SPAN) return nullptr;
    const int row = conversion_index.row[at];
    return row < 0 ? nullptr : &conversions[row];
}

int16_t resolve_default(const DescRecord* ird) {
    if (ird->default_c_type) return ird->default_c_type;
    switch (ird->concise_type) {
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_DOUBLE:
            return SQL_C_DOUBLE;
        default:
            return SQL_C_CHAR;
    }
}

// Text as it reached an application buffer. length counts the whole text in the target's
// units (bytes; SQLWCHAR text in bytes too); consumed is how many source bytes were stored.
struct TextOut {
    SQLLEN length;
    int32_t consumed;
    bool truncated;
    bool replaced;  // a character the target's character set lacks was stored as "?"
};

// Bytes as they are (UTF-8 application, or plain ASCII): at most buffer_length - 1 and a
// NUL, never the first part of a character.
TextOut text_as_bytes(std::string_view src, char* out, SQLLEN buffer_length) {
    size_t stored = 0;
    if (out && buffer_length > 0) {
        stored = std::min(src.size(), static_cast<size_t>(buffer_length - 1));
        for (int back = 0; stored < src.size() && stored > 0 && back < 3 &&
                           (static_cast<unsigned char>(src[stored]) & 0xC0) == 0x80;
             ++back)
            --stored;
        if (stored) std::memcpy(out, src.data(), stored);
        out[stored] = '\0';
    }
    // No room even for the NUL is a truncation too, as for every text the driver returns.
    return {static_cast<SQLLEN>(src.size()), static_cast<int32_t>(stored),
            out && (buffer_length <= 0 || stored < src.size()), false};
}

// Character by character into Latin-1 bytes (wide = false) or UTF-16 units (wide): as many
// whole characters as leave room for the terminator, so a surrogate pair is never split.
TextOut text_as_characters(std::string_view src, bool wide, void* out, SQLLEN buffer_length) {
    const size_t unit = wide ? 2 : 1;
    const size_t room =
        out && buffer_length >= static_cast<SQLLEN>(unit) ? static_cast<size_t>(buffer_length) / unit - 1 : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(src.data());
    auto* bytes = static_cast<unsigned char*>(out);
    size_t total = 0, stored = 0, consumed = 0;
    bool full = false, replaced = false;
    for (size_t i = 0; i < src.size();) {
        const CodePoint cp = utf8_decode_wire(p + i, src.size() - i);
        uint16_t units[2];
        size_t n = 1;
        if (wide) n = utf16_encode(cp.value, units);
        total += n;
        if (!full && stored + n <= room) {
            if (wide) {
                std::memcpy(bytes + stored * 2, units, n * 2);
            } else {
                bytes[stored] = cp.value <= 0xFF ? static_cast<unsigned char>(cp.value) : '?';
                replaced |= cp.value > 0xFF;
            }
            stored += n;
            consumed = i + cp.length;
        } else {
            full = true;
        }
        i += cp.length;
    }
    if (out && buffer_length >= static_cast<SQLLEN>(unit)) std::memset(bytes + stored * unit, 0, unit);
    return {static_cast<SQLLEN>(total * unit), static_cast<int32_t>(consumed),
            out && (buffer_length < static_cast<SQLLEN>(unit) || stored < total), replaced};
}

TextOut put_text(std::string_view src, int16_t c_type, const StmtHandle* stmt, void* out,
                 SQLLEN buffer_length) {
    if (c_type == SQL_C_WCHAR) return text_as_characters(src, true, out, buffer_length);
    const bool utf8 = stmt->connection && stmt->connection->app_charset == CHARSET_UTF8;
    if (utf8 || ascii_prefix_length(src.data(), src.size()) == src.size())
        return text_as_bytes(src, static_cast<char*>(out), buffer_length);
    return text_as_characters(src, false, out, buffer_length);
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
}  // namespace

SQLRETURN convert_field(StmtHandle* stmt, const DescRecord* ird, std::string_view field,
                        const ColumnBinding& to, int32_t* consumed, bool continuation) {
    int16_t c_type = to.c_type;
    DiagArea* diag = &stmt->diagnostics;
    if (consumed) *consumed = static_cast<int32_t>(field.size());

    // A later piece is the rest of a value already begun: its blanks are part of the text,
    // neither a null nor a number's leading padding.
    const size_t lead = continuation ? 0 : first_non_blank(field);
    if (!continuation && ird->nullable == SQL_NULLABLE && lead == field.size()) {
        SQLLEN* indicator;
        if (!to.indicator_ptr) {
            diag_add(diag, diag::indicator_required);
            return SQL_ERROR;
        }
        if (!offset_pointer(to.indicator_ptr, to.offset, sizeof(SQLLEN), &indicator)) {
            diag_add(diag, diag::general_error, "invalid indicator offset");
            return SQL_ERROR;
        }
        store_unaligned<SQLLEN>(indicator, SQL_NULL_DATA);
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
    if (cell.convert(Source{stmt, ird, field, lead, to.precision, to.scale}, value) < 0) return SQL_ERROR;

    const bool is_text = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
    const size_t target_span =
        is_text ? static_cast<size_t>(to.buffer_length > 0 ? to.buffer_length : 0) : value.size;
    void* out;
    SQLLEN *length, *indicator;
    if (!offset_pointer(to.buffer, to.offset, target_span, &out)) {
        diag_add(diag, diag::general_error, "invalid buffer offset");
        return SQL_ERROR;
    }
    if (!offset_pointer(to.indicator_ptr, to.offset, sizeof(SQLLEN), &indicator)) {
        diag_add(diag, diag::general_error, "invalid indicator offset");
        return SQL_ERROR;
    }
    if (!offset_pointer(to.length_ptr, to.offset, sizeof(SQLLEN), &length)) {
        diag_add(diag, diag::general_error, "invalid length offset");
        return SQL_ERROR;
    }

    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN value_length = value.size;
    if (is_text) {
        const TextOut text = put_text(value.text, c_type, stmt, out, to.buffer_length);
        value_length = text.length;
        if (text.replaced) {
            diag_add(diag, diag::fractional_truncation);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        if (text.truncated) {
            diag_add(diag, diag::truncated);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        // A piece of text counts the field bytes behind what was stored, so the next piece
        // starts right after it; nothing stored means nothing consumed.
        if (consumed && text.truncated)
            *consumed = text.consumed > 0 ? value.skipped + text.consumed : 0;
        else if (consumed && (!out || to.buffer_length <= 0))
            *consumed = 0;
    } else if (out) {
        std::memcpy(out, value.bytes, value.size);
    }
    if (indicator && to.indicator_ptr != to.length_ptr) store_unaligned<SQLLEN>(indicator, 0);
    store_unaligned<SQLLEN>(length, value_length);
    return rc;
}
