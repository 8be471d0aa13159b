// Column types: what a declaration says, how a description names it, and the width of its field.
#pragma once

#include <string>
#include <vector>

#include "codec/numbers.h"
#include "codec/reply.h"

namespace qd {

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

// Decimal digits a double always keeps, the precision an approximate column reports.
inline constexpr int REAL_PRECISION = 15;

}  // namespace qd
