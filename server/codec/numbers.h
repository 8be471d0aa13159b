// Numbers as text: the decimal fields of a request, and the text of a double in a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qd {

// Reads a decimal field strictly: blanks and digits, an optional leading '-'.
bool parse_decimal(std::string_view field, int64_t& out);

// Field width of REAL, FLOAT, DOUBLE and NUMERIC without precision: the widest plain text
// format_double writes.
inline constexpr int REAL_WIDTH = 24;

// Shortest decimal text that reads back as the same double, without an exponent unless the
// plain form is wider than REAL_WIDTH.
int format_double(double v, char* buf, size_t size);

// printf's "%.*f": the text and its length, or `size` when it does not fit.
int fixed_decimals(double v, int decimals, char* buf, size_t size);

}  // namespace qd
