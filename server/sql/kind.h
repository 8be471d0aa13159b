// The kind of a statement by its first word: the one classification of statements, which the
// batching of data changes and the statement cache share.
#pragma once

#include <string_view>

namespace qd {

enum class StatementKind { Insert, Update, Delete, Replace, Other };

// The first word after blanks, as the lexer reads words; Other when it is none of the four (a
// comment first, WITH, SELECT, ...).
StatementKind statement_kind(std::string_view text);

// An INSERT, UPDATE or DELETE with no RETURNING anywhere in its text: a statement that answers a
// row count and may share its batch's transaction. Anything else runs on its own.
bool changes_data(std::string_view text);

}  // namespace qd
