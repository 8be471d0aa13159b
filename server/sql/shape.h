// Data-changing statements with their literals taken out, for a cache of prepared statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/lexer.h"
#include "sql/translate.h"

namespace qd {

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
