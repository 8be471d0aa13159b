// The name by which a table's rowid can be selected (rowid, _rowid_ or oid, whichever no column
// takes), remembered per table while the schema stays as it was: asking SQLite costs more than a
// short query's own prepare.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>

namespace qd {

class RowidAliases {
  public:
    RowidAliases() = default;
    ~RowidAliases() { clear(); }
    RowidAliases(const RowidAliases&) = delete;
    RowidAliases& operator=(const RowidAliases&) = delete;

    // The alias for `table` on db; empty when every name is taken by a column.
    std::string alias(sqlite3* db, const std::string& table);
    // Forgets everything and finalizes what was prepared on the connection.
    void clear();

  private:
    bool schema_versions(sqlite3* db, int64_t (&out)[2]);

    int64_t versions_[2] = {-1, -1};               // of the main and the temporary schema, when known
    std::map<std::string, std::string> by_table_;  // by name in ASCII lower case
    sqlite3_stmt* version_stmts_[2] = {};
};

}  // namespace qd
