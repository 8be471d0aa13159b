// CATALOG sub-functions: TABLES, COLUMNS, STATS, BESTROWID, PRIMARY, with exactly
// the columns that the driver expects the server to send (the "sent" columns of its tables).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/result.h"

namespace qd {

struct CatalogTable {
    std::vector<ColumnInfo> cols;  // the sent columns, in order (names stay empty)
    std::vector<std::vector<std::optional<std::string>>> rows;  // UTF-8 text or null
};

// args[0] is the sub-function word; the rest are its arguments (already unquoted).
bool catalog_query(sqlite3* db, const std::vector<std::string>& args, CatalogTable& out, SqlError& err);

// Settles the widths from the values and lays the rows out in the fixed-width format.
std::unique_ptr<Result> catalog_result(CatalogTable& table);

}  // namespace qd
