// The driver's one reader of decimal numbers in text it receives (reply fields, counts,
// version numbers, settings). Its rules, for every caller:
// - exactly length bytes are read;
// - digits accumulate; blanks (spaces) are skipped wherever they stand;
// - a "-" anywhere makes the value negative;
// - any other byte, or a value beyond INT32_MAX, marks the text bad (the value is then
//   the digits read, at most INT32_MAX);
// - no digit at all reads as 0.
// Returns 0, or -1 for bad text; the value is stored either way.
#pragma once
#include <cstdint>

int read_decimal(const char* text, int32_t length, int32_t* value);
