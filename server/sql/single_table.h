// Queries over exactly one table, whose rows can be tracked by rowid for positioned statements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// A SELECT over exactly one table, whose rows can be tracked by rowid.
struct SingleTable {
    bool ok = false;
    std::string table;      // unquoted name
    std::string qualifier;  // as written: alias or table token
    size_t from_pos = 0;    // offset of the top-level FROM
};
SingleTable find_single_table(std::string_view sql);

// Checks that a positioned UPDATE ("UPDATE table SET ..." without WHERE) addresses `table`.
bool positioned_update_ok(std::string_view sql, const std::string& table, std::string& why);

}  // namespace qd
