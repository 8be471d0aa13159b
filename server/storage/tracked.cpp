/*
 * Rewrites a single-table query so that it also selects the table's rowid as its last column. It
 * then prepares the query and, through SQLite's column metadata, checks that this column really
 * comes from the named table before handing the statement over.
 */
#include "storage/tracked.h"

#include <strings.h>

#include "storage/database.h"

namespace qd {

bool prepare_tracked(sqlite3* db, const std::string& sql, const SingleTable& st, const std::string& rowid,
                     Tracked& out) {
    // For "SELECT a FROM t x", with from_pos at FROM, qualifier x and rowid r, the text becomes
    // "SELECT a , x.r FROM t x".
    std::string text =
        sql.substr(0, st.from_pos) + ", " + st.qualifier + "." + rowid + " " + sql.substr(st.from_pos);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()) + 1, 0, &s, &tail) != SQLITE_OK ||
        !s || (tail && !only_blanks(tail))) {
        sqlite3_finalize(s);
        return false;
    }
    const int last = sqlite3_column_count(s) - 1;
    const char* origin = sqlite3_column_table_name(s, last);
    // SQLite gives no table name for a column that is an expression. The comparison ignores case
    // because SQLite matches table names that way.
    if (!origin || strcasecmp(origin, st.table.c_str()) != 0) {
        sqlite3_finalize(s);
        return false;
    }
    out.stmt = s;
    out.hidden = last;
    out.table = origin;
    out.rowid = rowid;
    return true;
}

}  // namespace qd
