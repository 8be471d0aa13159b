// Column types and the fixed-width field of each value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire.h"

namespace qd {

struct SqlError {
    std::string state;    // five characters
    std::string message;  // sent to the client, never logged (it may quote values)
};

// Real: an approximate number (REAL, FLOAT, DOUBLE, or an expression's floating values).
// Number: NUMERIC affinity without a precision, integers or reals, sent as exact text.
enum class Kind { Unknown, Text, Blob, Integer, Real, Number, Decimal, Date, Time, Timestamp };

struct ColumnType {
    Kind kind = Kind::Unknown;
    int size = 0;        // C: characters; N: digits and sign position
    int scale = 0;       // Decimal only
    bool sized = false;  // size fixed by the declaration (no scan of the data needed)
};

// The type of a declared column ("VARCHAR(20)", "NUMERIC(10,2)", "DATE", ...); null or empty: Unknown.
ColumnType type_from_decl(const char* decl);

// Precision that the catalog reports for a type (COLUMN_SIZE), and its description letter:
// C, N, D, T, S, and F for an approximate number.
int catalog_size(const ColumnType& t);
char type_letter(Kind kind);

// Character and binary declarations up to this many characters fix the column's width; a larger
// one sizes the column by its longest value, like TEXT, so that a habit such as VARCHAR(1000000)
// does not send a megabyte of blanks with every row.
constexpr int MAX_DECLARED_WIDTH = 65500;
// The widest field: a row travels in one reply.
constexpr int MAX_FIELD_WIDTH = static_cast<int>(MAX_FRAME_DATA);

struct ColumnInfo {
    std::string name;
    ColumnType type;
    int width = 0;  // row field width in characters
    std::string base_column;
    std::string base_table;
};

int field_width(const ColumnType& t);

// The column entries of a description: name(Lsize[:scale][,base column,label,base table])...
// in the driver's characters (ISO 8859-1).
std::string describe_columns(const std::vector<ColumnInfo>& cols);
std::string utf8_to_latin1(const char* s, size_t n);

// Observations of a column's values, for columns whose type or size the declaration leaves open.
struct ColumnScan {
    bool text = false, blob = false, real = false, integer = false;
    int text_chars = 0;  // longest value as text (numbers as SQLite writes them, blobs in hex)
    int num_chars = 0;   // longest number as this server writes numbers
    void observe(sqlite3_stmt* stmt, int col);
    void apply(ColumnType& t) const;  // settles kind and size
};

// Writes the field of column `col` of the current row into the reply (exactly `info.width`
// characters). False with `err` set when the value does not fit its column: a value is refused,
// never cut.
bool put_field(sqlite3_stmt* stmt, int col, const ColumnInfo& info, Reply& out, SqlError& err);

// Field width of REAL, FLOAT, DOUBLE and NUMERIC without precision.
inline constexpr int REAL_WIDTH = 24;
// Decimal digits a double always keeps, the precision an approximate column reports.
inline constexpr int REAL_PRECISION = 15;

// Shortest decimal text that reads back as the same double, without an exponent unless the
// plain form is wider than REAL_WIDTH.
int format_double(double v, char* buf, size_t size);

// printf's "%.*f": the text and its length, or `size` when it does not fit.
int fixed_decimals(double v, int decimals, char* buf, size_t size);

}  // namespace qd
