/*
 * Table tests for the three field helpers. format_decimal_field writes fixed-width right-aligned
 * numbers, parse_decimal_field reads them back with a status, and quote_token quotes a value
 * holding blanks. Each case lists the input, and the exact output or status and value.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/protocol.h"

namespace {
std::string formatted(int32_t value, int32_t width) {
    // The buffer is filled with '#' so that unwritten positions would show. A width of 0 or less
    // yields an empty buffer.
    std::string field(width > 0 ? width : 0, '#');
    format_decimal_field(value, field.data(), width);
    return field;
}

// Numbers too wide for the field keep only their lowest digits. 123456789 in 8 gives "23456789".
// For -12345678 and INT32_MIN the sign is lost along with the leading digit.
TEST(DecimalField, Format) {
    struct Case {
        int32_t value, width;
        const char* expected;
    } cases[] = {
        {12, 8, "      12"},
        {0, 8, "       0"},
        {-5, 8, "      -5"},
        {123456789, 8, "23456789"},
        {-1234567, 8, "-1234567"},
        {-12345678, 8, "12345678"},
        {INT32_MIN, 8, "47483648"},
        {7, 1, "7"},
        {-7, 1, "7"},
        {42, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.value, c.width), c.expected) << c.value << "/" << c.width;
    char guard[3] = {'a', 'b', 'c'};
    // A negative width must write nothing: both neighbours of the target stay unchanged.
    format_decimal_field(99, guard + 1, -1);
    EXPECT_EQ(std::string(guard, 3), "abc");
}

// Blanks are skipped wherever they stand, so "4-2" reads as -42. A stray character sets status -1,
// yet the digits around it still count: "12a4" gives 124. Overflow gives status -1 with INT32_MAX.
TEST(DecimalField, Parse) {
    struct Case {
        const char* text;
        int32_t status, value;
    } cases[] = {
        {"   -42  ", 0, -42},
        {"12a4", -1, 124},
        {"       0", 0, 0},
        {"        ", 0, 0},
        {"4-2", 0, -42},
        {"99999999", 0, 99999999},
        {"\x80\xff"
         "12",
         -1, 12},
        {"99999999999", -1, INT32_MAX},
    };
    for (const Case& c : cases) {
        int32_t value = -999;
        EXPECT_EQ(
            parse_decimal_field(c.text, static_cast<int32_t>(std::char_traits<char>::length(c.text)), &value),
            c.status)
            << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int32_t value = -1;
    EXPECT_EQ(parse_decimal_field("123", 2, &value), 0);  // exactly length bytes
    EXPECT_EQ(value, 12);
}

// With a blank in the value, a quote goes before the first blank and another at the end: "two
// words" becomes two" words". Backslashes and quotes are escaped either way. An empty value
// becomes "".
TEST(QuoteToken, Cases) {
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"two words", "two\" words\""},
        {"three word value", "three\" word value\""},
        {"say \"hi\"", "say\" \\\"hi\\\"\""},
        {"back\\slash", "back\\\\slash"},
        {"a\"b", "a\\\"b"},
        {" lead", "\" lead\""},
    };
    for (const Case& c : cases) {
        std::string out(2 * c.value.size() + 2, '#');
        int32_t n = quote_token(out.data(), c.value.data(), static_cast<int32_t>(c.value.size()));
        EXPECT_EQ(out.substr(0, n), c.expected) << c.value;
        EXPECT_LE(n, static_cast<int32_t>(2 * c.value.size() + 2));
    }
    char out[16];
    // Length -1 reads up to the NUL. "nul term" then takes 10 bytes with its two quotes.
    EXPECT_EQ(quote_token(out, "nul term", -1), 10);
    EXPECT_EQ(std::string(out, 10), "nul\" term\"");
}
}  // namespace
