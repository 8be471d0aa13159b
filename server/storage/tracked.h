// Rows of a single-table query tracked by rowid, for positioned statements: the query prepared
// with its table's rowid as a hidden last column.
#pragma once

#include <sqlite3.h>

#include <string>

#include "sql/single_table.h"

namespace qd {

// A query's statement as it runs: with a single table's rowid as hidden last column, or not.
struct Tracked {
    sqlite3_stmt* stmt = nullptr;
    int hidden = -1;    // the rowid column, or -1
    std::string table;  // as SQLite names the rowid column's table
    std::string rowid;  // the name the rowid is selected by
};

// Prepares `sql` on db with `rowid` (an alias no column takes) of the table `st` found appended.
// False, with nothing prepared, when that does not prepare as one statement or the last column
// does not come from the table.
bool prepare_tracked(sqlite3* db, const std::string& sql, const SingleTable& st, const std::string& rowid,
                     Tracked& out);

}  // namespace qd
