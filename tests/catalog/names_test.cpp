/*
 * Checks that escape_pattern_chars puts a backslash before each backslash, percent and underscore,
 * returns the length written, and returns -1 when the capacity is short.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"

namespace {
TEST(EscapePatternChars, BackslashPercentAndUnderscore) {
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(escape_pattern_chars(out, 8, "a_b%c\\", 6), -1);
    EXPECT_EQ(out[8], '#');
    int32_t n = escape_pattern_chars(out, 9, "a_b%c\\", 6);
    EXPECT_EQ(std::string(out, n), "a\\_b\\%c\\\\");
    EXPECT_EQ(escape_pattern_chars(out, 0, "", 0), 0);
    EXPECT_EQ(escape_pattern_chars(out, 3, "_", 1), 2);
}
}  // namespace
