// SQL text of the server's dialect, translated for SQLite.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

struct Translation {
    bool ok = false;
    std::string sql;    // UTF-8 SQLite text, comments removed
    std::string state;  // SQLSTATE when !ok
    std::string message;
    // Each string literal: the span it takes in `sql` and its value, in UTF-8, in `values`.
    struct Literal {
        size_t begin, end;
        size_t value_pos, value_len;
    };
    std::vector<Literal> literals;
    std::string values;
};

// The driver's literals: inside '...' a backslash takes the next character literally and ''
// stands for one apostrophe. Each literal is rewritten as a standard SQLite literal (a NUL inside
// one as char(0)), comments are dropped (a literal inside a comment belongs to the comment, as the
// driver sees it), and an apostrophe inside a quoted identifier is refused, so that no value can
// end up outside its literal. `text` is in the driver's characters (ISO 8859-1).
Translation translate_sql(std::string_view text);
// The same into `out`, whose buffers are kept from one request to the next.
void translate_sql(std::string_view text, Translation& out);

}  // namespace qd
