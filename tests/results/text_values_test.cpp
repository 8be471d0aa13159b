/*
 * Tests two conversions of raw field text. parse_datetime_text either writes canonical text for a
 * date, time or timestamp kind and returns its length, or returns -1 and writes nothing.
 * text_to_numeric fills an SQL_NUMERIC_STRUCT with precision, scale, sign and a 16-byte
 * little-endian magnitude. Output buffers are pre-filled with a marker, so the tests can tell
 * which bytes were written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "results/results.h"

namespace {
// kind is an SQL type code: SQL_TYPE_DATE, SQL_TYPE_TIME or SQL_TYPE_TIMESTAMP.
struct DatetimeCase {
    const char* text;
    int kind;
    const char* expected;  // null: not a date/time
};

// Missing parts are filled with zeros, and fractions are kept to three digits: ".5" becomes ".500"
// and "123456" becomes "123". Trailing blanks are accepted and a leading blank is refused. Empty
// or all-blank text gives blanks of the kind's width: 10, 12 or 23.
const DatetimeCase datetime_cases[] = {
    {"2021-11-17 08:30:05.123", SQL_TYPE_TIMESTAMP, "2021-11-17 08:30:05.123"},
    {"2021-11-17 08:30:05.123", SQL_TYPE_DATE, "2021-11-17"},
    {"2021-11-17 08:30:05.123", SQL_TYPE_TIME, "08:30:05.123"},
    {"2021-11-17", SQL_TYPE_TIMESTAMP, "2021-11-17 00:00:00.000"},
    {"2021-11-17   ", SQL_TYPE_DATE, "2021-11-17"},
    {"2021-11", SQL_TYPE_DATE, "2021-11-00"},
    {"2021", SQL_TYPE_DATE, "2021-00-00"},
    {"2021-", SQL_TYPE_DATE, "2021-00-00"},
    {"08:30", SQL_TYPE_TIME, "08:30:00.000"},
    {"08", SQL_TYPE_TIMESTAMP, "0000-00-00 08:00:00.000"},
    {"08:30:05.5", SQL_TYPE_TIME, "08:30:05.500"},
    {"08:30:05.123456", SQL_TYPE_TIME, "08:30:05.123"},
    {"2021-11-17 08:30:05.", SQL_TYPE_TIMESTAMP, "2021-11-17 08:30:05.000"},
    {"", SQL_TYPE_DATE, "          "},
    {"     ", SQL_TYPE_TIME, "            "},
    {"", SQL_TYPE_TIMESTAMP, "                       "},
    {"2021/11/17", SQL_TYPE_TIMESTAMP, nullptr},
    {"21-11-17", SQL_TYPE_DATE, nullptr},
    {"2021-1-17", SQL_TYPE_DATE, nullptr},
    {"2021-11-170", SQL_TYPE_DATE, nullptr},
    {"2021-11-17T08:30", SQL_TYPE_TIMESTAMP, nullptr},
    {"2021-11-17 8:30", SQL_TYPE_TIMESTAMP, nullptr},
    {"08:30:05x", SQL_TYPE_TIME, nullptr},
    {"08:30:05.12x", SQL_TYPE_TIME, nullptr},
    {" 2021-11-17", SQL_TYPE_DATE, nullptr},
    {"20211", SQL_TYPE_DATE, nullptr},
    {"abc", SQL_TYPE_DATE, nullptr},
};

TEST(ParseDatetimeText, CanonicalTextOrRefusal) {
    for (const auto& c : datetime_cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' kind " + std::to_string(c.kind));
        char out[40];
        std::memset(out, '#', sizeof out);
        // The length comes from strlen, so the text needs no terminator of its own.
        int n = parse_datetime_text(c.text, static_cast<int32_t>(std::strlen(c.text)), c.kind, out);
        if (!c.expected) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(out[0], '#') << "a refused text writes nothing";
            continue;
        }
        ASSERT_EQ(n, static_cast<int>(std::strlen(c.expected)));
        EXPECT_EQ(std::string(out, n), c.expected);
        EXPECT_EQ(out[n], '#') << "nothing beyond the count";
    }
}

TEST(ParseDatetimeText, ReadsOnlyTheGivenLength) {
    // The bytes after the length are not part of the text (the field is not NUL-terminated).
    const char field[] = "2021-11-17XXXX";
    char out[23];
    // Only the first 10 of the 14 bytes are read. The output is exactly 23 bytes and no terminator
    // is written.
    EXPECT_EQ(parse_datetime_text(field, 10, SQL_TYPE_TIMESTAMP, out), 23);
    EXPECT_EQ(std::string(out, 23), "2021-11-17 00:00:00.000");
    EXPECT_EQ(parse_datetime_text(field, 14, SQL_TYPE_TIMESTAMP, out), -1);
    // A null pointer with length 0 counts as empty text and gives 10 blanks for a date. A kind
    // that is not a date or time is refused.
    EXPECT_EQ(parse_datetime_text(nullptr, 0, SQL_TYPE_DATE, out), 10);
    EXPECT_EQ(parse_datetime_text(field, 10, SQL_CHAR, out), -1);
}

struct NumericCase {
    const char* text;
    int precision, scale;
    // Precision and scale of -1 take both from the text. sign is 1 for positive and 0 for
    // negative.
    int out_precision, out_scale, sign;
    unsigned long long magnitude;
};

const NumericCase numeric_cases[] = {
    {"123.456", 31, 0, 31, 0, 1, 123ull},
    {"123.456", -1, -1, 6, 3, 1, 123456ull},
    {"123.456", 4, 2, 4, 2, 1, 2345ull},
    {"   -12.50", 31, 0, 31, 0, 0, 12ull},
    {"   -12.50", -1, -1, 4, 2, 0, 1250ull},
    {"12.5", 10, 4, 10, 4, 1, 125000ull},  // missing fraction digits are made up with zeros
    {"7", 2, 5, 5, 5, 1, 0ull},            // precision raised to the scale; no room for the 7
    {"", -1, -1, 0, 0, 1, 0ull},
    {".5", -1, -1, 1, 1, 1, 5ull},
    {"-0", -1, -1, 1, 0, 0, 0ull},
    {"18446744073709551615", -1, -1, 20, 0, 1, 18446744073709551615ull},
};

TEST(TextToNumeric, PrecisionScaleAndMagnitude) {
    for (const auto& c : numeric_cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' " + std::to_string(c.precision) + "," +
                     std::to_string(c.scale));
        SQL_NUMERIC_STRUCT n;
        // Filled with 0xAB so any byte the conversion leaves unwritten shows.
        std::memset(&n, 0xAB, sizeof n);
        text_to_numeric(c.text, c.precision, c.scale, &n);
        EXPECT_EQ(n.precision, c.out_precision);
        EXPECT_EQ(n.scale, c.out_scale);
        EXPECT_EQ(n.sign, c.sign);
        unsigned long long low = 0;
        // The low 8 bytes are rebuilt as a little-endian integer to compare with the expected
        // magnitude.
        for (int i = 7; i >= 0; --i) low = (low << 8) | n.val[i];
        EXPECT_EQ(low, c.magnitude);
        for (int i = 8; i < 16; ++i) EXPECT_EQ(n.val[i], 0) << "byte " << i;
    }
}

TEST(TextToNumeric, MagnitudeBeyondSixtyFourBits) {
    // 2^64 * 3 + 5 = 55340232221128654853: the upper half of the 16 bytes holds 3.
    SQL_NUMERIC_STRUCT n;
    // Twenty digits need more than 64 bits. Byte 0 holds 5 and byte 8, the start of the upper
    // half, holds 3.
    text_to_numeric("55340232221128654853", -1, -1, &n);
    EXPECT_EQ(n.precision, 20);
    EXPECT_EQ(n.val[0], 5);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(n.val[i], 0);
    EXPECT_EQ(n.val[8], 3);
    for (int i = 9; i < 16; ++i) EXPECT_EQ(n.val[i], 0);
}
}  // namespace
