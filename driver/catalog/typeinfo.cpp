// The type catalogue and SQLGetTypeInfo. The result is built locally: a list of type
// codes in the statement's row buffer, described like any catalog result, which the
// fetch then serves without asking the server.
#include <cstdio>
#include <cstring>
#include <utility>

#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"

const CatalogColumn typeinfo_columns[TYPEINFO_COLUMN_COUNT] = {
    {"TYPE_NAME", 0, SQL_NO_NULLS, "(C20)", false},
    {"DATA_TYPE", SQL_C_SHORT, SQL_NO_NULLS, "(N4)", true},
    {"COLUMN_SIZE", SQL_C_LONG, SQL_NULLABLE, "(N10)", false},
    {"LITERAL_PREFIX", 0, SQL_NULLABLE, "(C1)", false},
    {"LITERAL_SUFFIX", 0, SQL_NULLABLE, "(C1)", false},
    {"CREATE_PARAMS", 0, SQL_NULLABLE, "(C20)", false},
    {"NULLABLE", SQL_C_SHORT, SQL_NO_NULLS, "(N1)", false},
    {"CASE_SENSITIVE", SQL_C_SHORT, SQL_NO_NULLS, "(N1)", false},
    {"SEARCHABLE", SQL_C_SHORT, SQL_NO_NULLS, "(N1)", false},
    {"UNSIGNED_ATTRIBUTE", SQL_C_SHORT, SQL_NULLABLE, "(N1)", false},
    {"FIXED_PREC_SCALE", SQL_C_SHORT, SQL_NO_NULLS, "(N1)", false},
    {"AUTO_UNIQUE_VALUE", SQL_C_SHORT, SQL_NULLABLE, "(N1)", false},
    {"LOCAL_TYPE_NAME", 0, SQL_NULLABLE, "(C1)", false},
    {"MINIMUM_SCALE", SQL_C_SHORT, SQL_NULLABLE, "(N6)", false},
    {"MAXIMUM_SCALE", SQL_C_SHORT, SQL_NULLABLE, "(N6)", false},
    {"SQL_DATA_TYPE", SQL_C_SHORT, SQL_NO_NULLS, "(N6)", false},
    {"SQL_DATETIME_SUB", SQL_C_SHORT, SQL_NULLABLE, "(N6)", false},
    {"NUM_PREC_RADIX", SQL_C_LONG, SQL_NULLABLE, "(N6)", false},
    {"INTERVAL_PRECISION", SQL_C_SHORT, SQL_NULLABLE, "(N5)", false},
};

namespace {
// Columns: TYPE_NAME, DATA_TYPE, COLUMN_SIZE, LITERAL_PREFIX, LITERAL_SUFFIX,
// CREATE_PARAMS, NULLABLE, CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE,
// FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME, MINIMUM_SCALE, MAXIMUM_SCALE,
// SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX, INTERVAL_PRECISION.
// Ordered by DATA_TYPE, as ODBC orders the list. Every name is one the server takes in
// CREATE TABLE, so a client may build its tables from this list. Character columns read a
// null as blanks: never nullable.
// clang-format off
constexpr TypeInfo type_table[] = {
    {SQL_WVARCHAR, SQL_WVARCHAR, 0,
     {"NVARCHAR", nullptr, "65500", "'", "'", "max length", "0", "1", "3", "", "0", "", "", "", "", "-9", "", "", ""}},
    {SQL_WCHAR, SQL_WCHAR, 0,
     {"NCHAR", nullptr, "65500", "'", "'", "length", "0", "1", "3", "", "0", "", "", "", "", "-8", "", "", ""}},
    {SQL_BIGINT, SQL_BIGINT, 0,
     {"BIGINT", nullptr, "19", "", "", "", "1", "0", "3", "0", "0", "0", "", "0", "0", "-5", "", "10", ""}},
    {SQL_CHAR, SQL_CHAR, 0,
     {"CHAR", nullptr, "65500", "'", "'", "length", "0", "1", "3", "", "0", "", "", "", "", "1", "", "", ""}},
    {SQL_NUMERIC, SQL_NUMERIC, SQL_DECIMAL,
     {"NUMERIC", nullptr, "31", "", "", "precision,scale", "1", "0", "3", "0", "0", "0", "", "0", "30", "2", "", "10",
      ""}},
    {SQL_INTEGER, SQL_INTEGER, 0,
     {"INTEGER", nullptr, "10", "", "", "", "1", "0", "3", "0", "0", "0", "", "0", "0", "4", "", "10", ""}},
    {SQL_SMALLINT, SQL_SMALLINT, 0,
     {"SMALLINT", nullptr, "5", "", "", "", "1", "0", "3", "0", "0", "0", "", "0", "0", "5", "", "10", ""}},
    {SQL_DOUBLE, SQL_DOUBLE, SQL_FLOAT,
     {"DOUBLE", nullptr, "15", "", "", "", "1", "0", "3", "0", "0", "0", "", "", "", "8", "", "10", ""}},
    {SQL_VARCHAR, SQL_VARCHAR, 0,
     {"VARCHAR", nullptr, "65500", "'", "'", "max length", "0", "1", "3", "", "0", "", "", "", "", "12", "", "", ""}},
    {SQL_TYPE_DATE, SQL_DATE, 0,
     {"DATE", nullptr, "10", "", "", "", "1", "0", "3", "", "0", "", "", "", "", "9", "1", "", ""}},
    {SQL_TYPE_TIME, SQL_TIME, 0,
     {"TIME", nullptr, "12", "", "", "scale", "1", "0", "3", "", "0", "", "", "0", "3", "9", "2", "", ""}},
    {SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 0,
     {"TIMESTAMP", nullptr, "23", "'", "'", "scale", "1", "0", "3", "", "0", "", "", "0", "3", "9", "3", "", ""}},
};
// clang-format on
constexpr int TYPE_COUNT = sizeof type_table / sizeof type_table[0];

bool selects(const TypeInfo& t, SQLSMALLINT data_type) {
    return data_type == SQL_ALL_TYPES || data_type == t.data_type ||
           (t.also_selected_by != 0 && data_type == t.also_selected_by);
}

}  // namespace

// Makes sure the row buffer holds `size` bytes; an existing larger buffer is kept.
bool reserve_row_buffer(StmtHandle& s, int32_t size) {
    if (s.row_buffer && s.row_capacity >= size) return true;
    void* block = s.row_buffer ? heap_realloc(s.row_buffer, size, false) : heap_alloc(size, false);
    if (!block) return false;
    s.row_buffer = static_cast<char*>(block);
    s.row_capacity = size;
    return true;
}

namespace {
SQLRETURN get_type_info(StmtHandle& s, SQLSMALLINT data_type) {
    if (s.state & STMT_HAS_RESULT) {
        diag_add(&s.diagnostics, diag::invalid_cursor_state);
        return SQL_ERROR;
    }
    const bool odbc2 = odbc2_application(s);
    int16_t codes[TYPE_COUNT];
    int rows = 0;
    for (const TypeInfo& t : type_table)
        if (selects(t, data_type)) codes[rows++] = odbc2 ? t.odbc2_data_type : t.data_type;
    // ODBC orders the list by DATA_TYPE; ODBC 2's date and time codes fall among the others.
    for (int i = 1; i < rows; ++i)
        for (int j = i; j > 0 && codes[j - 1] > codes[j]; --j) std::swap(codes[j - 1], codes[j]);

    if (!reserve_row_buffer(s, TYPEINFO_RECORD_SIZE * (rows + 1))) {
        diag_add(&s.diagnostics, diag::no_memory);
        return SQL_ERROR;
    }
    for (int k = 1; k <= rows; ++k) {
        char record[8];  // room for any 16-bit code; the catalogue's codes take at most 2 digits
        std::snprintf(record, sizeof record, "%4d", codes[k - 1]);
        std::memcpy(s.row_buffer + TYPEINFO_RECORD_SIZE * k, record, TYPEINFO_RECORD_SIZE);
    }

    // No server result id: the rows are the local list; one entry, DATA_TYPE, is the
    // slot at the start of the row.
    char description[32];
    int length =
        std::snprintf(description, sizeof description, "NONE %d 1 (N%d)", rows, TYPEINFO_RECORD_SIZE);

    if (release_open_result(&s) < 0) return SQL_ERROR;
    s.state = 0;
    s.row_count = -1;
    if (parse_column_description(&s, &s.diagnostics, description, length, catalog_layout(RESULT_TYPEINFO)) <
        0) {
        s.state = 0;
        return SQL_ERROR;
    }
    s.state |= STMT_EXECUTED;
    return SQL_SUCCESS;
}
}  // namespace

std::span<const TypeInfo> type_catalogue() {
    return type_table;
}

const TypeInfo* typeinfo_find(int32_t code) {
    for (const TypeInfo& t : type_table)
        if (code == t.data_type || code == t.odbc2_data_type) return &t;
    return nullptr;
}

const char* typeinfo_value(int32_t code, int column, char (&scratch)[8]) {
    const TypeInfo* t = typeinfo_find(code);
    if (!t || column < 1 || column > TYPEINFO_COLUMN_COUNT) return nullptr;
    if (column == 2) {
        std::snprintf(scratch, sizeof scratch, "%d", static_cast<int>(code));
        return scratch;
    }
    return t->columns[column - 1];
}

QD_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT data_type) {
    return odbc_entry<StmtHandle>(handle, "SQLGetTypeInfo", 0,
                                  [&](StmtHandle& s) { return get_type_info(s, data_type); });
}

bool catalog_load_row(StmtHandle& s, int64_t target) {
    if (s.state & RESULT_TABLE_TYPES) {
        // The row stays where it was written, at the start of the buffer.
        if (target != 1 || s.row_count < 1 || !s.row_buffer || s.row_capacity < TABLE_TYPES_ROW_SIZE)
            return false;
        s.row_length = TABLE_TYPES_ROW_SIZE;
        return true;
    }
    if (target < 1 || target > s.row_count || !s.row_buffer ||
        (target + 1) * TYPEINFO_RECORD_SIZE > static_cast<int64_t>(s.row_capacity))
        return false;
    std::memcpy(s.row_buffer, s.row_buffer + TYPEINFO_RECORD_SIZE * target, TYPEINFO_RECORD_SIZE);
    s.row_length = TYPEINFO_RECORD_SIZE;
    return true;
}
