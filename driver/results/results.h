// Result retrieval: conversion of row fields to the application's C types, column
// description and binding. The fetch calls convert_bound_columns after each row lands in
// the statement's row buffer; SQLGetData converts further columns on demand.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/handles.h"
#include "desc/desc.h"

// The kind of column a conversion reads from: every field is text, shaped by its type.
enum ColumnClass { COL_CHAR, COL_NUMERIC, COL_DATE, COL_TIME, COL_TIMESTAMP, COL_CLASSES };

inline ColumnClass column_class(int16_t concise_type) {
    switch (concise_type) {
        case SQL_NUMERIC:
        case SQL_SMALLINT:  // catalog columns that carry numbers
        case SQL_INTEGER:
        case SQL_DOUBLE:  // approximate numbers: their text reads like any other number
            return COL_NUMERIC;
        case SQL_TYPE_DATE:
            return COL_DATE;
        case SQL_TYPE_TIME:
            return COL_TIME;
        case SQL_TYPE_TIMESTAMP:
            return COL_TIMESTAMP;
        default:
            return COL_CHAR;  // an unknown type reads as text
    }
}

// One column's bytes in the current row. A field that starts at or beyond the row's
// valid bytes (row_length, never more than row_capacity) is empty; one that runs past
// them is cut at the row's end. Never points outside row_buffer.
[[gnu::always_inline]] inline std::string_view row_field(const StmtHandle* stmt, const DescRecord* ird_rec) {
    if (!stmt || !ird_rec || !stmt->row_buffer) return {};
    const int64_t valid = std::min<int64_t>(stmt->row_length, stmt->row_capacity);
    const int64_t offset = stmt->row_multibyte ? ird_rec->row_byte_offset : ird_rec->row_offset;
    const int64_t width = stmt->row_multibyte ? ird_rec->row_byte_width : ird_rec->row_width;
    if (offset < 0 || width <= 0 || offset >= valid) return {};
    return {stmt->row_buffer + offset, static_cast<size_t>(std::min(width, valid - offset))};
}

// Where a converted value goes: the application's target type and buffers. offset is
// added in bytes to buffer, length_ptr and indicator_ptr; the indicator may equal the
// length pointer. precision and scale matter for SQL_C_NUMERIC only (-1: the value decides).
struct ColumnBinding {
    int16_t c_type;
    int precision;
    int scale;
    void* buffer;
    SQLLEN buffer_length;
    SQLLEN* length_ptr;
    SQLLEN* indicator_ptr;
    SQLLEN offset;
};

// Converts one field (the bytes the server sent, or the derived value of a catalog
// column) into the binding's C type and writes it into the application's buffers.
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (character data truncated, 01004) or
// SQL_ERROR, with diagnostics on the statement. Allocates nothing. consumed, when given,
// receives how many bytes of the field the application has now received (all of them for
// a null or a fixed-size value; for character data only what was stored), so that
// SQLGetData's next piece starts after them. continuation: field is the rest of a value
// whose first piece the application already has (no null test, no leading blanks removed).
SQLRETURN convert_field(StmtHandle* stmt, const DescRecord* ird, std::string_view field,
                        const ColumnBinding& to, int32_t* consumed = nullptr, bool continuation = false);

// Converts every bound column of the current row into the buffers of the current ARD,
// with the ARD's binding offset. Runs after the row has been stored in row_buffer and
// row_length set; needs no driver lock. SQL_ERROR stops at the failing column (07009 for
// a bound column beyond the result); SQL_SUCCESS_WITH_INFO when a value was truncated.
SQLRETURN convert_bound_columns(StmtHandle* stmt);

// Finds each column's bytes in a row of UTF-8 whose characters are not all one byte: a
// field of width N holds N characters. Sets the IRD records' row_byte_* and row_multibyte.
void locate_multibyte_fields(StmtHandle* stmt);

// The field of a column as the conversion reads it: with TrimTrailingBlanks, a character
// column's trailing blanks removed.
inline std::string_view trimmed_field(const StmtHandle* stmt, const DescRecord* ird, std::string_view field) {
    if (stmt->connection && stmt->connection->trim_trailing_blanks &&
        column_class(ird->concise_type) == COL_CHAR)
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}

// The fetch routine behind SQLFetch and SQLFetchScroll.
SQLRETURN fetch_scroll(StmtHandle& stmt, SQLSMALLINT orientation, SQLLEN offset);

// Reads character data as a date (kind SQL_TYPE_DATE), time (SQL_TYPE_TIME) or
// timestamp (SQL_TYPE_TIMESTAMP): writes 10, 12 or 23 bytes of canonical text
// ("YYYY-MM-DD", "hh:mm:ss.fff", both joined by a blank) to out and returns that count;
// blank input gives that many blanks. -1 when the text is no date/time (out untouched).
int parse_datetime_text(const char* text, int32_t length, int kind, char* out);

// Builds an SQL_NUMERIC_STRUCT from decimal text (NUL-terminated). A negative precision
// or scale lets the value decide; integer digits that do not fit precision - scale are
// dropped from the front and fraction digits beyond scale are cut, without a diagnostic.
void text_to_numeric(const char* text, int precision, int scale, SQL_NUMERIC_STRUCT* out);
