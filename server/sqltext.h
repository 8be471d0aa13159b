// SQL text of the server's dialect: literals with backslash escapes, translated for SQLite by a
// literal-aware scan; the tokens of request payloads (quote_token form); catalog
// patterns; and the small lexical analysis that finds single-table queries.
#pragma once

#include <cstdint>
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

// Tokens written with quote_token, separated by blanks: a backslash takes the next
// character literally, an unescaped double quote opens or closes a quoted run.
std::vector<std::string> parse_tokens(std::string_view data);

// ODBC search pattern: "%" any run, "_" any one character, backslash escapes; ASCII case ignored.
bool pattern_match(std::string_view pattern, std::string_view name);

// Token of SQLite text (after translation).
struct SqlToken {
    enum Kind { Word, Quoted, String, Number, Punct } kind;
    size_t pos;
    size_t len;
    int depth;  // parenthesis depth
};
std::vector<SqlToken> sql_tokens(std::string_view sql);
void sql_tokens(std::string_view sql, std::vector<SqlToken>& out);
std::string token_name(std::string_view sql, const SqlToken& t);  // unquoted identifier
bool token_is(std::string_view sql, const SqlToken& t, const char* word);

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

std::string quote_identifier(const std::string& name);

// A data-changing statement with its literals taken out, for a cache of prepared statements: the
// text with "?" where each literal stood, and the values to bind in order. Running the shape with
// the values must do exactly what the text does, so a literal stays in the text wherever it may be
// more than a value (an argument of a function call; a number that is not a plain decimal), and
// statements whose effect may depend on such details are not shaped at all.
struct ShapeValue {
    enum Kind { Text, Integer, Real } kind;
    std::string_view text;  // Text: the value (UTF-8, may hold NUL); Real: the literal as written
    int64_t integer = 0;
    double real = 0;     // Real: the value when `exact`
    bool exact = false;  // the decimal is a double exactly, so any correct reading gives `real`
};

struct Shape {
    struct Span {
        size_t begin, end;
    };
    std::string sql;
    std::vector<ShapeValue> values;
    std::vector<size_t> marks;     // where the "?" of each value is in sql
    std::vector<Span> kept;        // the string literals that stay in sql
    std::vector<SqlToken> tokens;  // scratch, kept for its capacity
    std::vector<char> in_call;
};

// False when the statement is to run as written: not an INSERT, UPDATE, DELETE or REPLACE; a
// SELECT, ORDER BY, GROUP BY, LIMIT, RETURNING, CAST or UPDATE ... FROM in it; a parameter of its
// own; a blob literal or a string literal run into other text; an integer beyond 64 bits.
bool statement_shape(const Translation& t, Shape& out);

// A shape kept to know the statements that follow it without tokenizing them again: the
// statements of a parameter array differ only in their values.
struct ShapeTemplate {
    bool valid = false;
    std::string sql;
    std::vector<size_t> marks;
    std::vector<char> text;  // the value at each mark was a string literal, else a number
    std::vector<Shape::Span> kept;
    size_t literals = 0;  // string literals in all
    void keep(const Shape& s);
};

// True when `t` is the template's statement with other values: a string literal where it had one,
// a number that statement_shape takes as a value where it had a number, and everything else the
// same, so that statement_shape(t, out) would give the template's text. `out` then holds that
// text and the values; false leaves `out` to statement_shape.
bool match_shape(const ShapeTemplate& tpl, const Translation& t, Shape& out);

}  // namespace qd
