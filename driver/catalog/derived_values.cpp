// Derived column values of catalog results: what the driver supplies for the catalog
// columns that the server leaves out or sends as one-letter codes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalog/catalog.h"
#include "core/core.h"
#include "protocol/protocol.h"

namespace {
// A source field is never read beyond this many bytes, whatever width it was described with.
constexpr int32_t SOURCE_FIELD_MAX = 64;

const DescRecord* ird_record(const StmtHandle& s, int column) {
    if (!s.ird || column < 1 || column > s.ird->count) return nullptr;
    const DescRecord* r = s.ird->first_record;
    for (int k = 1; r && k < column; ++k) r = r->next;
    return r;
}

// The field of a column in the current row: cut at the row's end (and at the buffer's,
// should the two ever disagree) and at SOURCE_FIELD_MAX.
std::string_view column_field(const StmtHandle& s, int column) {
    const DescRecord* r = ird_record(s, column);
    const int32_t row_end = std::min(s.row_length, s.row_capacity);
    if (!r || !s.row_buffer) return {};
    // A row with characters of several bytes has its fields located in bytes by the fetch.
    const int32_t offset = s.row_multibyte ? r->row_byte_offset : r->row_offset;
    const int32_t width = s.row_multibyte ? r->row_byte_width : r->row_width;
    if (offset < 0 || width <= 0 || offset >= row_end) return {};
    const int32_t n = std::min({width, row_end - offset, SOURCE_FIELD_MAX});
    return {s.row_buffer + offset, static_cast<size_t>(n)};
}

// The number in a decimal field of the server's; a stray byte does not stop the reading.
int32_t field_number(std::string_view field) {
    int32_t value = 0;
    parse_decimal_field(field.data(), static_cast<int32_t>(field.size()), &value);
    return value;
}

bool all_blanks(std::string_view field) {
    return std::all_of(field.begin(), field.end(), [](char c) { return c == ' '; });
}

// The server's one-letter type codes and the ODBC types they stand for; any other letter is CHAR.
struct LetterType {
    char letter;
    int16_t odbc3, odbc2;
};
constexpr LetterType letter_types[] = {
    {'D', SQL_TYPE_DATE, SQL_DATE},           {'F', SQL_DOUBLE, SQL_DOUBLE},  {'N', SQL_NUMERIC, SQL_NUMERIC},
    {'S', SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP}, {'T', SQL_TYPE_TIME, SQL_TIME},
};

int16_t letter_type(std::string_view field, bool odbc2) {
    if (!field.empty())
        for (const LetterType& l : letter_types)
            if (l.letter == field[0]) return odbc2 ? l.odbc2 : l.odbc3;
    return SQL_CHAR;
}

// Collects a derived text in the caller's buffer, never past its capacity.
struct Text {
    char* out;
    int32_t capacity;
    int32_t length = 0;

    int32_t put(std::string_view text) {
        const int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), capacity - length);
        if (n > 0) std::memcpy(out + length, text.data(), static_cast<size_t>(n));
        length += std::max(n, 0);
        return length;
    }
    int32_t number(int32_t value) {
        char digits[12];
        int i = sizeof digits;
        int64_t v = value < 0 ? -static_cast<int64_t>(value) : value;
        do digits[--i] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        if (value < 0) digits[--i] = '-';
        return put({digits + i, sizeof digits - i});
    }
};

struct Derivation {
    const StmtHandle& stmt;
    int column;
    int16_t t;  // the row's type code (0 for kinds that have none)
};

using Derive = int32_t (*)(const Derivation&, Text&);

// A fact about the row's type exactly as the type list reports it (TYPE_NAME, NULLABLE,
// NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB): one table serves both results.
template <int TypeInfoColumn>
int32_t type_fact(const Derivation& d, Text& out) {
    char scratch[8];
    const char* text = typeinfo_value(d.t, TypeInfoColumn, scratch);
    return text ? out.put(text) : CATALOG_NOT_DERIVED;
}

// The size of a fixed-layout C buffer for the type: the column size for CHAR and NUMERIC,
// a double, DATE_STRUCT or TIME_STRUCT, or TIMESTAMP_STRUCT.
template <int SizeColumn>
int32_t buffer_length(const Derivation& d, Text& out) {
    switch (d.t) {
        case SQL_CHAR:
        case SQL_NUMERIC:
            return out.number(field_number(column_field(d.stmt, SizeColumn)));
        case SQL_DOUBLE:
            return out.number(sizeof(double));
        case SQL_TYPE_DATE:
        case SQL_DATE:
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return out.number(6);
        default:
            return out.number(16);
    }
}

int32_t type_code(const Derivation& d, Text& out) {
    return out.number(d.t);
}

// clang-format off
constexpr struct DerivedColumn {
    uint32_t kind;
    int column;  // 0: every column of the kind
    Derive derive;
} derived_columns[] = {
    {RESULT_COLUMNS, 5, type_code},                                   // DATA_TYPE
    {RESULT_COLUMNS, 6, type_fact<1>},                                // TYPE_NAME
    {RESULT_COLUMNS, 8, buffer_length<7>},                            // BUFFER_LENGTH
    {RESULT_COLUMNS, 10, type_fact<18>},                              // NUM_PREC_RADIX
    {RESULT_COLUMNS, 11, type_fact<7>},                               // NULLABLE
    {RESULT_COLUMNS, 13, [](const Derivation&, Text& out) { return out.put(""); }},  // COLUMN_DEF
    {RESULT_COLUMNS, 14, type_fact<16>},                              // SQL_DATA_TYPE
    {RESULT_COLUMNS, 15, type_fact<17>},                              // SQL_DATETIME_SUB
    {RESULT_COLUMNS, 16, [](const Derivation& d, Text& out) {        // CHAR_OCTET_LENGTH
         return out.put(d.t == SQL_CHAR ? "65500" : "");
     }},
    {RESULT_COLUMNS, 18, [](const Derivation& d, Text& out) {        // IS_NULLABLE
         return out.put(d.t == SQL_CHAR ? "NO" : "YES");
     }},

    {RESULT_SPECIALCOLUMNS, 1, [](const Derivation&, Text& out) { return out.put("0"); }},  // SCOPE
    {RESULT_SPECIALCOLUMNS, 3, type_code},                            // DATA_TYPE
    {RESULT_SPECIALCOLUMNS, 4, type_fact<1>},                         // TYPE_NAME
    {RESULT_SPECIALCOLUMNS, 6, buffer_length<5>},                     // BUFFER_LENGTH
    {RESULT_SPECIALCOLUMNS, 8, [](const Derivation&, Text& out) { return out.put("1"); }},  // PSEUDO_COLUMN

    {RESULT_STATISTICS, 4, [](const Derivation& d, Text& out) {      // NON_UNIQUE
         std::string_view field = column_field(d.stmt, d.column);
         if (all_blanks(field)) return CATALOG_NOT_DERIVED;
         return out.put(field_number(field) == 0 ? "0" : "1");
     }},
    {RESULT_STATISTICS, 7, [](const Derivation& d, Text& out) {      // TYPE
         std::string_view field = column_field(d.stmt, d.column);
         const char code = field.empty() ? ' ' : field[0];
         return out.put(code == ' ' || code == '0' ? "0" : code == 'A' ? "2" : "3");
     }},

    {RESULT_TABLES, 4, [](const Derivation&, Text& out) { return out.put("TABLE"); }},  // TABLE_TYPE

    {RESULT_TYPEINFO, 0, [](const Derivation& d, Text& out) {        // every column, from DATA_TYPE
         char scratch[8];
         const char* text = typeinfo_value(d.t, d.column, scratch);
         return text ? out.put(text) : CATALOG_NOT_DERIVED;
     }},
};
// clang-format on

// The type code of a row: the letter in DATA_TYPE for the server's results, the number
// in the row store for the type list.
int16_t row_type(const StmtHandle& s, uint32_t kind) {
    switch (kind) {
        case RESULT_COLUMNS:
            return letter_type(column_field(s, 5), odbc2_application(s));
        case RESULT_SPECIALCOLUMNS:
            return letter_type(column_field(s, 3), odbc2_application(s));
        case RESULT_TYPEINFO:
            return static_cast<int16_t>(
                std::clamp<int32_t>(field_number(column_field(s, 2)), INT16_MIN, INT16_MAX));
        default:
            return 0;
    }
}
}  // namespace

int32_t catalog_derived_value(const StmtHandle& stmt, int column, char* out, int32_t capacity) {
    const uint32_t kind = stmt.state & RESULT_KINDS;
    if (!kind || !out || capacity < 0 || !ird_record(stmt, column)) return CATALOG_NOT_DERIVED;
    for (const DerivedColumn& entry : derived_columns) {
        if (entry.kind != kind || (entry.column != 0 && entry.column != column)) continue;
        Text text{out, capacity};
        return entry.derive(Derivation{stmt, column, row_type(stmt, kind)}, text);
    }
    return CATALOG_NOT_DERIVED;
}

std::string_view catalog_column_value(const StmtHandle& stmt, int column, std::string_view field,
                                      char* scratch) {
    const int32_t n = catalog_derived_value(stmt, column, scratch, CATALOG_DERIVED_SIZE);
    if (n >= 0) field = {scratch, static_cast<size_t>(std::min(n, CATALOG_DERIVED_SIZE))};
    // The server pads catalog texts to their width; the blanks are no part of the value.
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}
