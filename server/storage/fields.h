// The fixed-width field of each value in a row, and the scan that sizes columns whose declaration
// leaves their size open.
#pragma once

#include <sqlite3.h>

#include "base/errors.h"
#include "codec/reply.h"
#include "storage/types.h"

namespace qd {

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

}  // namespace qd
