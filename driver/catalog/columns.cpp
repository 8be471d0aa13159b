/*
 * Column tables for the five catalog results the server answers and for the type list, each tied
 * to its result kind. catalog_layout picks the table that parse_column_description applies to a
 * CATALOG reply, or to the fixed description that table_types supplies. Columns marked true in the
 * fifth field are the ones the server sends, in this order. catalog_derived_value fills the others
 * when they are read.
 */
#include <iterator>

#include "catalog/catalog.h"
#include "core/handles.h"

namespace {
// TABLE_NAME and REMARKS are the only sent columns here, so the table types row holds just a
// 31-byte and a 63-byte blank field.
constexpr CatalogColumn tables_columns[] = {
    {"TABLE_CAT", 0, 1, "(C31)", false}, {"TABLE_SCHEM", 0, 1, "(C31)", false},
    {"TABLE_NAME", 0, 1, "(C31)", true}, {"TABLE_TYPE", 0, 1, "(C31)", false},
    {"REMARKS", 0, 1, "(C63)", true},
};

// DATA_TYPE arrives as one letter (CODE_LETTER), which letter_type turns into an ODBC code when
// the column is read; TYPE_NAME, BUFFER_LENGTH and the other unsent columns are derived from that
// code.
constexpr CatalogColumn columns_columns[] = {
    {"TABLE_CAT", 0, 1, "(C31)", false},
    {"TABLE_SCHEM", 0, 1, "(C31)", false},
    {"TABLE_NAME", 0, 0, "(C31)", true},
    {"COLUMN_NAME", 0, 0, "(C31)", true},
    {"DATA_TYPE", 5, 0, "(C1)", true, CODE_LETTER},
    {"TYPE_NAME", 0, 0, "(C9)", false},
    {"COLUMN_SIZE", 4, 1, "(N6)", true},
    {"BUFFER_LENGTH", 4, 1, "(N6)", false},
    {"DECIMAL_DIGITS", 5, 1, "(N2)", true},
    {"NUM_PREC_RADIX", 5, 1, "(N6)", false},
    {"NULLABLE", 5, 0, "(N1)", false},
    {"REMARKS", 0, 0, "(C63)", true},
    {"COLUMN_DEF", 0, 1, "(C1)", false},
    {"SQL_DATA_TYPE", 5, 0, "(N6)", false},
    {"SQL_DATETIME_SUB", 5, 1, "(N6)", false},
    {"CHAR_OCTET_LENGTH", -18, 1, "(N6)", false},
    {"ORDINAL_POSITION", 4, 0, "(N6)", true},
    {"IS_NULLABLE", 0, 1, "(C3)", false},
};

constexpr CatalogColumn statistics_columns[] = {
    {"TABLE_CAT", 0, 1, "(C31)", false},
    {"TABLE_SCHEM", 0, 1, "(C31)", false},
    {"TABLE_NAME", 0, 0, "(C31)", true},
    {"NON_UNIQUE", 5, 1, "(N1)", true},
    {"INDEX_QUALIFIER", 0, 1, "(C31)", false},
    {"INDEX_NAME", 0, 1, "(C256)", true},
    {"TYPE", 5, 0, "(C1)", true, CODE_LETTER_OR_NUMBER},
    {"ORDINAL_POSITION", 5, 1, "(N4)", true},
    {"COLUMN_NAME", 0, 1, "(C31)", true},
    {"ASC_OR_DESC", 0, 1, "(C1)", true},
    {"CARDINALITY", 4, 1, "(N10)", false},
    {"PAGES", 4, 1, "(N10)", false},
    {"FILTER_CONDITION", 0, 1, "(C63)", false},
};

constexpr CatalogColumn special_columns[] = {
    {"SCOPE", 5, 1, "(N4)", false},
    {"COLUMN_NAME", 0, 0, "(C31)", true},
    {"DATA_TYPE", 5, 0, "(C1)", true, CODE_LETTER},
    {"TYPE_NAME", 0, 0, "(C9)", false},
    {"COLUMN_SIZE", 4, 1, "(N6)", true},
    {"BUFFER_LENGTH", 4, 1, "(N6)", false},
    {"DECIMAL_DIGITS", 5, 1, "(N4)", true},
    {"PSEUDO_COLUMN", 5, 1, "(N4)", false},
};

constexpr CatalogColumn primary_key_columns[] = {
    {"TABLE_CAT", 0, 1, "(C31)", false}, {"TABLE_SCHEM", 0, 1, "(C31)", false},
    {"TABLE_NAME", 0, 0, "(C31)", true}, {"COLUMN_NAME", 0, 0, "(C31)", true},
    {"KEY_SEQ", 5, 0, "(N4)", true},     {"PK_NAME", 0, 1, "(C31)", false},
};

// Takes the column count from the array's type, so adding a column to a table needs no count kept
// by hand.
template <size_t N>
constexpr FixedLayout layout(uint32_t kind, const CatalogColumn (&t)[N]) {
    return {kind, t, static_cast<int>(N)};
}

constexpr FixedLayout layouts[] = {
    layout(RESULT_COLUMNS, columns_columns),
    layout(RESULT_PRIMARYKEYS, primary_key_columns),
    layout(RESULT_SPECIALCOLUMNS, special_columns),
    layout(RESULT_STATISTICS, statistics_columns),
    layout(RESULT_TABLES, tables_columns),
    {RESULT_TYPEINFO, typeinfo_columns, TYPEINFO_COLUMN_COUNT},
};
}  // namespace

// Searches the six entries in turn and returns a pointer into static storage, valid for the life
// of the program; any other kind gives null.
const FixedLayout* catalog_layout(uint32_t kind) {
    for (const FixedLayout& l : layouts)
        if (l.kind == kind) return &l;
    return nullptr;
}
