// Catalog calls and the type catalogue: the column layouts of the catalog result sets
// and the SQL types the server supports.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/handles.h"
#include "exec/exec.h"

// One column of a catalog result set: catalog results are laid out by the driver, not named
// by the server's description.
using CatalogColumn = FixedColumn;

inline constexpr int TYPEINFO_COLUMN_COUNT = 19;
// The SQLGetTypeInfo result (RESULT_TYPEINFO). Only DATA_TYPE is in the row store; the
// other columns are derived from it when read.
extern const CatalogColumn typeinfo_columns[TYPEINFO_COLUMN_COUNT];

// One SQL type the server supports: its SQLGetTypeInfo row.
struct TypeInfo {
    int16_t data_type;         // the ODBC 3 code
    int16_t odbc2_data_type;   // the code an SQL_OV_ODBC2 environment sees
    int16_t also_selected_by;  // a further DataType argument that selects the row (0: none)
    // The result columns 1 to 19 as text; "" is empty (null where the column is nullable).
    // Column 2, DATA_TYPE, is the code in the row itself and is null here.
    const char* columns[TYPEINFO_COLUMN_COUNT];
};

// The supported types in the order SQLGetTypeInfo reports them.
std::span<const TypeInfo> type_catalogue();
// The row whose DATA_TYPE is `code`, an ODBC 3 or ODBC 2 code; null when there is none.
const TypeInfo* typeinfo_find(int32_t code);
// The text of result column `column` (1 to 19) of the row whose DATA_TYPE field holds
// `code`; null when the code is not in the catalogue or the column is out of range.
// DATA_TYPE itself is formatted into `scratch`.
const char* typeinfo_value(int32_t code, int column, char (&scratch)[8]);

// The row store of the type list in a statement's row buffer: a slot for the current
// row, then one record per row, each the row's DATA_TYPE in decimal, right-aligned.
inline constexpr int32_t TYPEINFO_RECORD_SIZE = 4;

// The layout of a catalog result kind (RESULT_COLUMNS ... RESULT_TABLES, RESULT_TYPEINFO),
// handed to parse_column_description; null for any other kind.
const FixedLayout* catalog_layout(uint32_t kind);

struct StmtHandle;
struct DiagArea;

// Derived column values of catalog results. The server leaves some catalog columns out
// and sends others as codes; when such a column is read, its field is replaced by the
// text made here before the usual conversion.
//
// Room for every derived text (the longest is "precision,scale").
inline constexpr int32_t CATALOG_DERIVED_SIZE = 32;
// The column is not derived: convert the row's own field as it stands.
inline constexpr int32_t CATALOG_NOT_DERIVED = -1;

// The derived text of column `column` (1-based) of the statement's current row, for the
// catalog result kind in its state bits and the environment's ODBC version. Writes the
// text (no NUL) into `out` and returns its length; an empty text (0) reads as null where
// the column is nullable. Returns CATALOG_NOT_DERIVED for a column that is the server's
// field, for a column beyond the IRD count and for a result that is no catalog result.
// At most `capacity` bytes are written (a capacity below CATALOG_DERIVED_SIZE cuts the text
// and the length returned is what was written). Reads the row only inside row_length,
// allocates nothing and changes nothing, so it serves fetch and SQLGetData alike.
int32_t catalog_derived_value(const StmtHandle& stmt, int column, char* out, int32_t capacity);

// Whether the statement's current result is a catalog result, whose values are read through
// catalog_column_value.
inline bool catalog_result(const StmtHandle& stmt) {
    return stmt.state & RESULT_KINDS;
}

// The value of column `column` (1-based) of a catalog result's current row as the conversion
// reads it: the derived text, written into scratch (room for CATALOG_DERIVED_SIZE bytes), or
// else the row's own field `field`; either without trailing blanks.
std::string_view catalog_column_value(const StmtHandle& stmt, int column, std::string_view field,
                                      char* scratch);

// Whether the rows of the current result are held by the driver (the type list's row store)
// rather than fetched from the server.
inline bool catalog_rows_local(const StmtHandle& stmt) {
    return stmt.state & (RESULT_TYPEINFO | RESULT_TABLE_TYPES);
}

// Makes sure the statement's row buffer holds `size` bytes; an existing larger buffer is kept.
bool reserve_row_buffer(StmtHandle& stmt, int32_t size);

// The one row of the table types list: the sent columns TABLE_NAME and REMARKS, blank.
inline constexpr int32_t TABLE_TYPES_ROW_SIZE = 31 + 63;

// Brings row `target` (1-based) of a locally held result into the row slot at the start of
// the row buffer; false when there is no such row.
bool catalog_load_row(StmtHandle& stmt, int64_t target);

// Catalog queries. A CATALOG request is built, and its reply (the description of the
// result) read, in one area of this many bytes; a request that would not fit is refused.
inline constexpr int32_t CATALOG_AREA_SIZE = 512;
// The longest name that escaping may produce; a longer one is refused.
inline constexpr int32_t CATALOG_ESCAPED_NAME_MAX = 63;

// Puts a backslash before each backslash, "%" and "_" of `value` (`length` bytes), so
// that a name given as an identifier matches only itself where the server expects a
// search pattern. Returns the bytes written to `destination` (no NUL), or -1 when the
// escaped name would exceed `capacity` (nothing beyond `capacity` is written).
int32_t escape_pattern_chars(char* destination, int32_t capacity, const char* value, int32_t length);

// One name argument of a catalog call, its length resolved (0 when it was not given).
struct CatalogName {
    const char* argument;  // the parameter's name, for diagnostics: "TableName"
    const char* text;      // null when the application passed none
    int32_t length;
};

// Resolves a name argument's length: SQL_NTS means NUL-terminated, a null name has
// length 0. Any other negative length: HY090, -1.
int resolve_catalog_name(CatalogName* name, const char* argument, const SQLCHAR* text, SQLSMALLINT length,
                         DiagArea* diag);

// Builds the data of a CATALOG request into `area`: the sub-function word, each name as
// a protocol token (escaped first when `identifiers` is set), then `flag` when not null,
// separated by single blanks. Returns the data length, or -1 with HY090 naming the
// argument when a name does not fit (escaped names: CATALOG_ESCAPED_NAME_MAX characters;
// the whole request: the area).
int32_t build_catalog_request(char (&area)[CATALOG_AREA_SIZE], const char* word, const CatalogName* names,
                              int count, bool identifiers, const char* flag, DiagArea* diag);
