/*
 * Tests how bound ODBC input parameters become SQL literals spliced into statement text in place
 * of ? markers. Most cases fill a Bound, copy its bytes into storage that stays put, bind it with
 * SQLBindParameter and compare the text that rewrite returns. literal_of does this on a fresh
 * statement for each case, so descriptor fields left by earlier cases cannot leak in. A result is
 * either the spliced text or an "ERROR <state> <message>" string. Other tests set descriptor
 * fields such as scale, offsets or collected data straight through s, current_apd and ipd, and a
 * few call numeric_struct_text, find_keyword and store_sql_text directly.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exec_fixture.h"

namespace {

// One bound value: its C bytes, C type and the SQL type it is bound as.
struct Bound {
    SQLSMALLINT c_type;
    std::string bytes;  // the value's memory; SQL_C_CHAR values are given with their length
    SQLSMALLINT sql_type;
    SQLULEN column_size = 0;
    SQLSMALLINT digits = 0;
    // Can be SQL_NULL_DATA, SQL_NTS or an explicit count that differs from the byte count, such as
    // 5 for four UTF-16 bytes; 0 itself cannot be given explicitly, since 0 selects the byte
    // count.
    SQLLEN indicator = 0;  // 0: the byte count for characters, else the value given
};

// Copies the object representation of v, so number and struct cases carry the exact bytes the
// driver reads through the bound pointer; e.g. raw<int16_t>(-32768) is two bytes.
template <class T>
std::string raw(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// UTF-16 text as an application holds it, with the NUL unit when `terminated`.
std::string utf16(std::u16string_view text, bool terminated = false) {
    // Each char16_t unit becomes two bytes in host order; text.size() counts units, so a surrogate
    // pair adds four bytes.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    // This byte is counted in the buffer length bind passes; cases that set terminated use
    // SQL_NTS, so the driver finds the length from the zero unit instead.
    if (terminated) bytes.push_back('\0');  // the fixture appends the unit's second byte
    return bytes;
}

// Stores the magnitude in val lowest byte first and sign as given, leaving precision and scale
// zero; e.g. 12345 = 0x3039 gives val[0] = 0x39, val[1] = 0x30 and zeros after. The tables treat
// sign 1 as positive and 0 as negative.
SQL_NUMERIC_STRUCT numeric(unsigned __int128 magnitude, int sign) {
    SQL_NUMERIC_STRUCT n{};
    n.sign = static_cast<SQLSCHAR>(sign);
    // With the standard 16 value bytes the largest shift is 120, inside the 128-bit magnitude.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}

// Adds binding helpers to ExecTest, whose stmt, s, rewrite and diag the tests use.
class Params : public ExecTest {
  protected:
    // push_back on a deque never moves existing elements, so pointers handed to earlier bindings
    // stay valid as later values are added; a vector could reallocate and leave them dangling.
    std::deque<std::string> storage;  // keeps bound buffers alive and in place
    // One indicator per parameter number, indexed by n, so numbers must stay below 16; binding the
    // same number again reuses its slot.
    std::vector<SQLLEN> indicators = std::vector<SQLLEN>(16);

    SQLRETURN bind(SQLUSMALLINT n, const Bound& b) {
        storage.push_back(b.bytes);
        // The extra zero byte lets SQL_NTS text end inside owned memory; it is not counted in the
        // buffer length passed below.
        storage.back().push_back('\0');
        SQLLEN& ind = indicators[n];
        // E.g. "O'Brien" gives an indicator of 7, while SQL_NULL_DATA or SQL_NTS pass through
        // unchanged.
        ind = b.indicator ? b.indicator : static_cast<SQLLEN>(b.bytes.size());
        return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, b.c_type, b.sql_type, b.column_size, b.digits,
                                storage.back().data(), static_cast<SQLLEN>(b.bytes.size()), &ind);
    }
    // The text sent for "SELECT ?" with the value bound as parameter 1.
    std::string literal_of(const Bound& b) {
        // A fresh statement: IPD fields that a binding does not write outlive a reset.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        // s and stmt both name the new handle, so descriptor checks through s and ODBC calls
        // through stmt see the same statement.
        s = new_statement();
        stmt = s;
        EXPECT_EQ(bind(1, b), SQL_SUCCESS) << diag();
        std::string sent = rewrite("SELECT ?");
        // rfind at position 0 tests for the prefix: "SELECT 12.50" gives "12.50", while an error
        // string has no prefix and is returned whole.
        return sent.rfind("SELECT ", 0) == 0 ? sent.substr(7) : sent;
    }
};

// Each row binds one value as one SQL type through a fresh statement and compares the literal
// spliced for it.
TEST_F(Params, LiteralForEachCTypeAndSqlType) {
    SQL_DATE_STRUCT date{2021, 11, 17};
    SQL_TIME_STRUCT time{8, 5, 3};
    // The time stamp's fraction is in nanoseconds; the expected literals keep only its first three
    // digits.
    SQL_TIMESTAMP_STRUCT stamp{2021, 11, 17, 8, 5, 3, 123456789};
    struct Case {
        Bound b;
        const char* literal;  // a plain pointer: see NumberLiteralsForIntegerAndApproximateTypes
    };
    // Two tables: numbers and text, then dates and times.
    const Case numbers[] = {
        {{SQL_C_CHAR, "O'Brien", SQL_VARCHAR, 20}, "'O\\'Brien'"},
        {{SQL_C_CHAR, "a\\b", SQL_CHAR, 20}, "'a\\\\b'"},
        {{SQL_C_DEFAULT, "plain", SQL_LONGVARCHAR, 20}, "'plain'"},
        {{SQL_C_CHAR, "12.50", SQL_NUMERIC, 10, 2}, "12.50"},
        {{SQL_C_CHAR, " -7 ", SQL_DECIMAL, 10}, " -7 "},
        {{SQL_C_CHAR, "+.5", SQL_NUMERIC, 10}, "+.5"},
        {{SQL_C_CHAR, "1 OR 1=1", SQL_NUMERIC, 10}, "ERROR 22018 Invalid character value for cast"},
        {{SQL_C_CHAR, "1.2.3", SQL_NUMERIC, 10}, "ERROR 22018 Invalid character value for cast"},
        {{SQL_C_CHAR, "-", SQL_NUMERIC, 10}, "ERROR 22018 Invalid character value for cast"},
        {{SQL_C_CHAR, "1e5", SQL_NUMERIC, 10}, "ERROR 22018 Invalid character value for cast"},
        {{SQL_C_SLONG, raw<int32_t>(-42), SQL_NUMERIC}, "-42"},
        {{SQL_C_LONG, raw<int32_t>(-42), SQL_CHAR, 10}, "'-42'"},
        {{SQL_C_ULONG, raw<uint32_t>(4000000000u), SQL_NUMERIC}, "4000000000"},
        {{SQL_C_SSHORT, raw<int16_t>(-32768), SQL_DECIMAL}, "-32768"},
        {{SQL_C_USHORT, raw<uint16_t>(65535), SQL_DECIMAL}, "65535"},
        {{SQL_C_SHORT, raw<int16_t>(12), SQL_VARCHAR, 5}, "'12'"},
        {{SQL_C_TINYINT, raw<int8_t>(-128), SQL_NUMERIC}, "-128"},
        {{SQL_C_STINYINT, raw<int8_t>(5), SQL_NUMERIC}, "5"},
        {{SQL_C_UTINYINT, raw<uint8_t>(255), SQL_NUMERIC}, "255"},
        {{SQL_C_DOUBLE, raw(2.5), SQL_NUMERIC, 10, 2}, "2.50"},
        {{SQL_C_DOUBLE, raw(7.0), SQL_VARCHAR, 10}, "'7'"},
        // A character parameter without a scale keeps every digit of the double.
        {{SQL_C_DOUBLE, raw(0.125), SQL_VARCHAR, 0}, "'0.125'"},
        {{SQL_C_FLOAT, raw(2.5f), SQL_WVARCHAR, 0}, "'2.5'"},
        {{SQL_C_DOUBLE, raw(-0.125), SQL_DECIMAL, 10, 3}, "-0.125"},
        {{SQL_C_FLOAT, raw(1.5f), SQL_NUMERIC, 10, 1}, "1.5"},
        {{SQL_C_DOUBLE, raw(std::nan("")), SQL_NUMERIC},
         "ERROR 22003 Numeric value out of range: parameter value is not a finite number"},
        {{SQL_C_DOUBLE, raw(static_cast<double>(INFINITY)), SQL_VARCHAR},
         "ERROR 22003 Numeric value out of range: parameter value is not a finite number"},
        {{SQL_C_DOUBLE, raw(2.5), SQL_TYPE_DATE},
         "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 8 to "
         "SQL type 91"},
        {{SQL_C_NUMERIC, raw(numeric(12345, 0)), SQL_NUMERIC}, "-12345"},
        {{SQL_C_NUMERIC, raw(numeric(12345, 1)), SQL_CHAR, 10}, "'12345'"},
    };
    // Date, time and time stamp structs convert to date-like SQL types and to characters but not
    // to numbers, and a time widened to a time stamp gets an all-zero date part. Character values
    // in escape form are unwrapped only when the SQL type matches and the escape is lower case
    // around one clean quoted literal; otherwise the whole text is quoted. An empty character
    // value is '' for VARCHAR but NULL for NUMERIC.
    const Case dates[] = {
        {{SQL_C_TYPE_DATE, raw(date), SQL_TYPE_DATE}, "'2021-11-17'"},
        {{SQL_C_TYPE_DATE, raw(date), SQL_TYPE_TIMESTAMP}, "'2021-11-17 00:00:00'"},
        {{SQL_C_TYPE_DATE, raw(date), SQL_CHAR, 10}, "'2021-11-17'"},
        {{SQL_C_TYPE_DATE, raw(date), SQL_NUMERIC},
         "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 91 to "
         "SQL type 2"},
        {{SQL_C_TYPE_DATE, raw(date), SQL_TYPE_TIME},
         "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 91 to "
         "SQL type 92"},
        {{SQL_C_TYPE_TIME, raw(time), SQL_TYPE_TIME}, "'08:05:03'"},
        {{SQL_C_TYPE_TIME, raw(time), SQL_TYPE_TIMESTAMP}, "'0000-00-00 08:05:03'"},
        {{SQL_C_TYPE_TIME, raw(time), SQL_TYPE_DATE},
         "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 92 to "
         "SQL type 91"},
        {{SQL_C_TYPE_TIMESTAMP, raw(stamp), SQL_TYPE_TIMESTAMP}, "'2021-11-17 08:05:03.123'"},
        {{SQL_C_TYPE_TIMESTAMP, raw(stamp), SQL_TYPE_DATE}, "'2021-11-17'"},
        {{SQL_C_TYPE_TIMESTAMP, raw(stamp), SQL_TYPE_TIME}, "'08:05:03.123'"},
        {{SQL_C_TYPE_TIMESTAMP, raw(stamp), SQL_VARCHAR, 30}, "'2021-11-17 08:05:03.123'"},
        {{SQL_C_DEFAULT, raw(stamp), SQL_TYPE_TIMESTAMP}, "'2021-11-17 08:05:03.123'"},
        {{SQL_C_CHAR, "2021-11-17", SQL_TYPE_DATE}, "'2021-11-17'"},
        {{SQL_C_CHAR, "{d '2021-11-17'}", SQL_TYPE_DATE}, "'2021-11-17'"},
        {{SQL_C_CHAR, "{ts '2021-11-17 08:05:03'}", SQL_TYPE_TIMESTAMP}, "'2021-11-17 08:05:03'"},
        {{SQL_C_CHAR, "{t '08:05:03'}", SQL_TYPE_TIME}, "'08:05:03'"},
        // Escape literals that are not one clean quoted literal are quoted as text.
        {{SQL_C_CHAR, "{d '1' + '2'}", SQL_TYPE_DATE}, "'{d \\'1\\' + \\'2\\'}'"},
        {{SQL_C_CHAR, "{d 'a\\'}", SQL_TYPE_DATE}, "'{d \\'a\\\\\\'}'"},
        {{SQL_C_CHAR, "{D '2021-11-17'}", SQL_TYPE_DATE}, "'{D \\'2021-11-17\\'}'"},
        {{SQL_C_CHAR, "{d '2021-11-17'}", SQL_VARCHAR, 20}, "'{d \\'2021-11-17\\'}'"},
        {{SQL_C_CHAR, "", SQL_VARCHAR, 20}, "''"},
        {{SQL_C_CHAR, "", SQL_NUMERIC, 20}, "NULL"},
    };
    // The numbers rows show that character values are quoted with a backslash before each
    // apostrophe and backslash, that number text for NUMERIC or DECIMAL is checked and then sent
    // as written, spaces and sign included, that binary numbers take the decimal digits as scale
    // (2.5 with 2 gives 2.50) or their shortest text for character targets without one, and that a
    // numeric struct with sign 0 is negative.
    for (const auto& c : numbers) {
        // The message names both type codes so a failing row can be found.
        EXPECT_EQ(literal_of(c.b), c.literal) << "C type " << c.b.c_type << ", SQL type " << c.b.sql_type;
    }
    for (const auto& c : dates) {
        EXPECT_EQ(literal_of(c.b), c.literal) << "C type " << c.b.c_type << ", SQL type " << c.b.sql_type
                                              << ", " << c.b.bytes.size() << " bytes";
    }
}

// Integer SQL types: whole numbers in the type's range, whatever size and digits the client
// passes; approximate types: any finite number, binary values in their shortest text.
TEST_F(Params, NumberLiteralsForIntegerAndApproximateTypes) {
    // These are whole results of rewrite for refused values; here a non-finite value carries state
    // 22018, while the NUMERIC and VARCHAR rows of the previous test expect 22003 for the same
    // values.
    const char* not_a_number = "ERROR 22018 Invalid character value for cast";
    const char* not_finite =
        "ERROR 22018 Invalid character value for cast: parameter value is not a finite number";
    const char* out_of_range = "ERROR 22003 Numeric value out of range";
    const char* fraction = "ERROR 22001 String data, right truncated: the value has a fraction";
    // The expected texts are plain pointers: tables of two strings per row make gcc 12 at -O3
    // warn about their clean-up (-Wmaybe-uninitialized).
    struct Case {
        Bound b;
        const char* literal;
    };
    // Integer targets accept spaces, a plus sign and a zero fraction (" +7" gives 7, "2.000" gives
    // 2); each SQL type has its own range, e.g. TINYINT takes -128 but not 128 and BIT only 0 and
    // 1; column size and digits such as 4000 and 5 change nothing.
    const Case integers[] = {
        {{SQL_C_SLONG, raw<int32_t>(42), SQL_INTEGER}, "42"},
        {{SQL_C_DEFAULT, raw<int32_t>(-5), SQL_INTEGER}, "-5"},  // the SQL type's own C type
        {{SQL_C_DEFAULT, raw<int64_t>(INT64_MAX), SQL_BIGINT}, "9223372036854775807"},
        {{SQL_C_CHAR, "3", SQL_INTEGER, 4000, 5}, "3"},
        {{SQL_C_CHAR, " +7 ", SQL_INTEGER, 1}, "7"},
        {{SQL_C_CHAR, "2.000", SQL_INTEGER}, "2"},
        {{SQL_C_CHAR, "-2147483648", SQL_INTEGER}, "-2147483648"},
        {{SQL_C_CHAR, "2147483648", SQL_INTEGER}, out_of_range},
        {{SQL_C_CHAR, "99999999999999999999999999999999999999999", SQL_BIGINT}, out_of_range},
        {{SQL_C_CHAR, "1.5", SQL_INTEGER}, fraction},
        {{SQL_C_CHAR, "1 OR 1=1", SQL_INTEGER}, not_a_number},
        {{SQL_C_CHAR, "1e3", SQL_BIGINT}, not_a_number},
        {{SQL_C_CHAR, ".", SQL_INTEGER}, not_a_number},
        {{SQL_C_CHAR, "", SQL_INTEGER}, "NULL"},
        {{SQL_C_SBIGINT, raw<int64_t>(INT64_MIN), SQL_BIGINT}, "-9223372036854775808"},
        {{SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), SQL_BIGINT}, out_of_range},
        {{SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), SQL_NUMERIC}, "18446744073709551615"},
        {{SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), SQL_DOUBLE}, "18446744073709551615"},
        {{SQL_C_SBIGINT, raw<int64_t>(32767), SQL_SMALLINT}, "32767"},
        {{SQL_C_SBIGINT, raw<int64_t>(-32769), SQL_SMALLINT}, out_of_range},
        {{SQL_C_SLONG, raw<int32_t>(-128), SQL_TINYINT}, "-128"},
        {{SQL_C_SLONG, raw<int32_t>(128), SQL_TINYINT}, out_of_range},
        {{SQL_C_BIT, raw<uint8_t>(1), SQL_BIT}, "1"},
        {{SQL_C_BIT, raw<uint8_t>(0), SQL_INTEGER}, "0"},
        {{SQL_C_BIT, raw<uint8_t>(1), SQL_VARCHAR, 1}, "'1'"},
        {{SQL_C_SLONG, raw<int32_t>(2), SQL_BIT}, out_of_range},
        {{SQL_C_CHAR, "0.5", SQL_BIT}, fraction},
    };
    // Binary floating-point values and the approximate types.
    const Case reals[] = {
        {{SQL_C_DOUBLE, raw(3.0), SQL_INTEGER, 15, 2}, "3"},
        {{SQL_C_DOUBLE, raw(2.5), SQL_INTEGER}, fraction},
        {{SQL_C_DOUBLE, raw(1e20), SQL_BIGINT}, out_of_range},
        {{SQL_C_DOUBLE, raw(0.1), SQL_DOUBLE, 15, 0}, "0.1"},
        {{SQL_C_DEFAULT, raw(0.25), SQL_DOUBLE}, "0.25"},
        {{SQL_C_DEFAULT, raw(0.5f), SQL_REAL}, "0.5"},
        {{SQL_C_DOUBLE, raw(-2.5), SQL_FLOAT, 15, 5}, "-2.5"},
        {{SQL_C_DOUBLE, raw(1e300), SQL_DOUBLE}, "1e+300"},
        {{SQL_C_DOUBLE, raw(1e300), SQL_REAL}, out_of_range},
        {{SQL_C_FLOAT, raw(0.1f), SQL_REAL}, "0.1"},
        {{SQL_C_FLOAT, raw(0.1f), SQL_DOUBLE}, "0.1"},
        {{SQL_C_DOUBLE, raw(std::nan("")), SQL_DOUBLE}, not_finite},
        {{SQL_C_FLOAT, raw(-INFINITY), SQL_BIGINT}, not_finite},
        {{SQL_C_SLONG, raw<int32_t>(-7), SQL_DOUBLE}, "-7"},
        {{SQL_C_CHAR, " 1.5e3 ", SQL_DOUBLE}, "1.5e3"},
        {{SQL_C_CHAR, "+.5", SQL_FLOAT}, "+.5"},
        {{SQL_C_CHAR, "inf", SQL_DOUBLE}, not_a_number},
        {{SQL_C_CHAR, "nan", SQL_REAL}, not_a_number},
        {{SQL_C_CHAR, "0x10", SQL_DOUBLE}, not_a_number},
        {{SQL_C_CHAR, "1; DROP TABLE t", SQL_DOUBLE}, not_a_number},
        {{SQL_C_CHAR, "1e999", SQL_DOUBLE}, out_of_range},
        {{SQL_C_CHAR, "1e39", SQL_REAL}, out_of_range},
        {{SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2021, 11, 17}), SQL_INTEGER},
         "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 91 to "
         "SQL type 4"},
        {{SQL_C_SLONG, raw<int32_t>(1), SQL_INTEGER, 0, 0, SQL_NULL_DATA}, "NULL"},
    };
    // Real rows: a double must be whole and in range for integer targets (3.0 gives 3, 2.5 a
    // fraction error, 1e20 too big for BIGINT); approximate targets get binary values in shortest
    // form (1e300 as 1e+300, 0.1f as 0.1 even into DOUBLE) and text trimmed but otherwise as
    // written; REAL refuses what exceeds a float, such as 1e39 and 1e300.
    for (const auto& c : reals) {
        EXPECT_EQ(literal_of(c.b), c.literal)
            << "C type " << c.b.c_type << ", SQL type " << c.b.sql_type << ", " << c.b.bytes;
    }
    // Each case runs on its own statement, so the order of the two tables does not matter.
    for (const auto& c : integers) {
        EXPECT_EQ(literal_of(c.b), c.literal)
            << "C type " << c.b.c_type << ", SQL type " << c.b.sql_type << ", " << c.b.bytes;
    }
    // A negative number after a minus sign still opens no comment.
    ASSERT_EQ(bind(1, {SQL_C_CHAR, "-2", SQL_INTEGER}), SQL_SUCCESS);
    // These bindings land on the last statement literal_of made, replacing its parameter 1.
    ASSERT_EQ(bind(2, {SQL_C_DOUBLE, raw(-0.5), SQL_DOUBLE}), SQL_SUCCESS);
    // A space goes between the query's minus and a negative value, since two adjacent minus signs
    // would start a line comment in SQL.
    EXPECT_EQ(rewrite("SELECT 1-?, 1-?"), "SELECT 1- -2, 1- -0.5");
}

// Whatever the digits a client passes, a double reaches the server as text that reads back
// to the very same double.
TEST_F(Params, DoublesRoundTripThroughTheirText) {
    // A fixed seed makes the same values on every run; raw 64-bit patterns cover both signs,
    // subnormals and the whole exponent range.
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity patterns are skipped because the driver refuses them.
        if (!std::isfinite(value)) continue;
        const std::string text =
            literal_of({SQL_C_DOUBLE, raw(value), SQL_DOUBLE, 15, static_cast<SQLSMALLINT>(i % 3)});
        double back = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << text;
        // from_chars must use every character, and comparing bits also tells -0.0 from 0.0, which
        // == would not.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        // The 24 breaks down as 17 digits, a sign, a point, the exponent letter, its sign and
        // three exponent digits.
        ASSERT_LE(text.size(), 24u) << text;  // shortest: 17 digits, sign, point and exponent at most
    }
}

// Wide text: UTF-16 with surrogate pairs, lengths in bytes, SQL_NTS in units; sent as UTF-8.
TEST_F(Params, WideCharacterValues) {
    // Split in two so the hex escape before d does not swallow the d.
    const char* city =
        "'\xC5\x81\xC3\xB3"
        "d\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80'";  // 'Łódź 東京 😀'
    struct Case {
        Bound b;
        const char* literal;
    };
    // Lengths are in bytes: an indicator of 4 covers two units and 5 loses its odd byte. A lone
    // high surrogate becomes U+FFFD, EF BF BD in UTF-8, and wide text for numeric, integer and
    // date targets goes through the same checks as narrow text.
    const Case cases[] = {
        // The column size pyodbc passes (bytes of UTF-16) never cuts the value.
        {{SQL_C_WCHAR, utf16(u"\u0141\u00F3d\u017A \u6771\u4EAC \U0001F600", true), SQL_WVARCHAR, 2, 0,
          SQL_NTS},
         city},
        {{SQL_C_WCHAR, utf16(u"O'Brien\\"), SQL_WCHAR, 8}, "'O\\'Brien\\\\'"},
        {{SQL_C_WCHAR, utf16(u"abcd"), SQL_WLONGVARCHAR, 4, 0, 4}, "'ab'"},
        {{SQL_C_WCHAR, utf16(u"abcd"), SQL_VARCHAR, 4, 0, 5}, "'ab'"},  // an odd last byte is no unit
        {{SQL_C_WCHAR,
          utf16(u"a\xD800"
                u"b"),
          SQL_VARCHAR, 3},
         "'a\xEF\xBF\xBD"
         "b'"},
        {{SQL_C_WCHAR, utf16(u"12.5"), SQL_NUMERIC, 4, 1}, "12.5"},
        {{SQL_C_WCHAR, utf16(u"12"), SQL_INTEGER}, "12"},
        {{SQL_C_WCHAR, utf16(u"{d '2021-11-17'}"), SQL_TYPE_DATE}, "'2021-11-17'"},
        {{SQL_C_WCHAR, utf16(u"x"), SQL_VARCHAR, 1, 0, SQL_NULL_DATA}, "NULL"},
        {{SQL_C_CHAR, "plain", SQL_WVARCHAR, 10}, "'plain'"},
        {{SQL_C_DEFAULT, utf16(u"wide"), SQL_WVARCHAR, 10}, "'wide'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(literal_of(c.b), c.literal) << "C type " << c.b.c_type << ", SQL type " << c.b.sql_type;
    }
    // Converted text past the area's first size grows it and goes whole; past the limit it
    // is refused, never written beyond the area.
    std::string east;
    // U+6771 is three bytes in UTF-8 but two in UTF-16, so EXCHANGE_AREA_SIZE/2 units are
    // EXCHANGE_AREA_SIZE bytes going in and 1.5 times that coming out, past the area's first size.
    for (int i = 0; i < EXCHANGE_AREA_SIZE / 2; ++i) east += "\xE6\x9D\xB1";
    const std::string big = utf16(std::u16string(EXCHANGE_AREA_SIZE / 2, u'\u6771'));
    // EXPECT_TRUE on == keeps a failure from printing two very long strings.
    EXPECT_TRUE(literal_of({SQL_C_WCHAR, big, SQL_VARCHAR, 10}) == "'" + east + "'");
    const std::string huge = utf16(std::u16string(EXCHANGE_LIMIT / 2, u'\u6771'));
    // Half of EXCHANGE_LIMIT units gives 1.5 times EXCHANGE_LIMIT bytes of UTF-8, over the limit;
    // only the eleven characters up to the state are compared.
    EXPECT_EQ(literal_of({SQL_C_WCHAR, huge, SQL_VARCHAR, 10}).substr(0, 11), "ERROR 54000");
}

TEST_F(Params, DescribeParamGivesTheBindingOrTheWidestText) {
    // Before SQLPrepare there are no markers to describe, so the call is a sequence error.
    EXPECT_EQ(SQLDescribeParam(stmt, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), "HY010 Function sequence error");
    ASSERT_EQ(
        SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ?, ?, ?, ?, ?")), SQL_NTS),
        SQL_SUCCESS);
    ASSERT_EQ(bind(1, {SQL_C_WCHAR, utf16(u"ab"), SQL_WVARCHAR, 600}), SQL_SUCCESS);
    ASSERT_EQ(bind(2, {SQL_C_CHAR, "1.5", SQL_NUMERIC, 7, 2}), SQL_SUCCESS);
    ASSERT_EQ(bind(3, {SQL_C_CHAR, "3", SQL_INTEGER, 4000, 5}), SQL_SUCCESS);
    ASSERT_EQ(bind(4, {SQL_C_CHAR, "2021-11-17 08:05:03.123", SQL_TYPE_TIMESTAMP, 23, 3}), SQL_SUCCESS);
    struct Expect {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    // Bound parameters report the SQL type, size and digits given at binding, except INTEGER,
    // which reports 10 and 0 whatever was passed; the fifth marker, left unbound, reports VARCHAR
    // of LARGEST_CHARACTER_SIZE.
    const Expect expected[] = {{SQL_WVARCHAR, 600, 0},
                               {SQL_NUMERIC, 7, 2},
                               {SQL_INTEGER, 10, 0},
                               {SQL_TYPE_TIMESTAMP, 23, 3},
                               {SQL_VARCHAR, LARGEST_CHARACTER_SIZE, 0}};
    for (SQLUSMALLINT n = 1; n <= 5; ++n) {
        SQLSMALLINT type = -1, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable), SQL_SUCCESS) << diag();
        EXPECT_EQ(type, expected[n - 1].type) << n;
        EXPECT_EQ(size, expected[n - 1].size) << n;
        EXPECT_EQ(digits, expected[n - 1].digits) << n;
        // Each of the five reports its nullability as unknown.
        EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN) << n;
    }
    // 0 and 6 lie outside the five markers.
    for (SQLUSMALLINT n : {0, 6}) {
        EXPECT_EQ(SQLDescribeParam(stmt, n, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
        EXPECT_EQ(diag(), "07009 Invalid descriptor index") << n;
    }
}

TEST_F(Params, NullValuesAreSentAsNull) {
    for (SQLSMALLINT sql_type : {SQL_VARCHAR, SQL_NUMERIC, SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP}) {
        // The bytes "x" do not matter: with SQL_NULL_DATA each of these SQL types gives NULL.
        EXPECT_EQ(literal_of({SQL_C_CHAR, "x", sql_type, 10, 0, SQL_NULL_DATA}), "NULL") << sql_type;
    }
    EXPECT_EQ(literal_of({SQL_C_SLONG, raw<int32_t>(1), SQL_NUMERIC, 0, 0, SQL_NULL_DATA}), "NULL");
    // A null keeps its form: a null date still cannot become a number.
    EXPECT_EQ(literal_of({SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{}), SQL_NUMERIC, 0, 0, SQL_NULL_DATA}),
              "ERROR HYC00 Optional feature not implemented: Binding parameters: Unable to convert C type 91 "
              "to SQL type 2");
    // A null value pointer with SQL_NULL_DATA binds and sends NULL.
    SQLLEN null_data = SQL_NULL_DATA;
    // Bound directly on stmt without the helper's owned copy: the value pointer is null and the
    // buffer length 0.
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, nullptr, 0, &null_data),
        SQL_SUCCESS);
    EXPECT_EQ(rewrite("SELECT ?"), "SELECT NULL");
}

TEST_F(Params, HostileValuesStayInsideTheirLiteral) {
    // Each value carries something that would end a literal or add a clause if pasted in
    // unescaped: an apostrophe, a backslash before one, a zero byte, or a condition.
    ASSERT_EQ(bind(1, {SQL_C_CHAR, "'; DROP TABLE t; --", SQL_VARCHAR, 40}), SQL_SUCCESS);
    ASSERT_EQ(bind(2, {SQL_C_CHAR, "\\'; DELETE FROM t; --\\", SQL_VARCHAR, 40}), SQL_SUCCESS);
    // The length 10 keeps the zero byte and everything after it as part of the value.
    ASSERT_EQ(bind(3, {SQL_C_CHAR, std::string("a\0b' OR 'x", 10), SQL_VARCHAR, 40}), SQL_SUCCESS);
    ASSERT_EQ(bind(4, {SQL_C_CHAR, "1 OR 1=1", SQL_VARCHAR, 40}), SQL_SUCCESS);
    const std::string sent = rewrite("UPDATE t SET a = ?, b = ?, c = ? WHERE d = ?");
    std::string expect =
        "UPDATE t SET a = '\\'; DROP TABLE t; --', b = '\\\\\\'; DELETE FROM t; --\\\\', c = '";
    // Built with an explicit length, since a plain literal would stop at the zero byte.
    expect += std::string("a\0b", 3);
    expect += "\\' OR \\'x' WHERE d = '1 OR 1=1'";
    EXPECT_EQ(sent, expect);
    // The scanners see one literal per value: no WHERE but the real one, no open literal.
    int32_t pos = 0;
    // Scanning starts after "UPDATE", six bytes in, so pos counts from there and 6 is added back
    // below; the call returns 1 here.
    ASSERT_EQ(find_keyword("WHERE", 5, sent.data() + 6, static_cast<int32_t>(sent.size()) - 6, &pos), 1);
    EXPECT_EQ(sent.substr(static_cast<size_t>(pos) + 6, 13), "WHERE d = '1 ");
    // The rewritten text is stored on a second statement, which must return 0, and that statement
    // is then freed.
    StmtHandle* copy = new_statement();
    EXPECT_EQ(store_sql_text(copy, sent.data(), static_cast<int32_t>(sent.size())), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, copy), SQL_SUCCESS);

    // A fifth value that is not a number refuses the whole statement instead of sending the other
    // four.
    ASSERT_EQ(bind(5, {SQL_C_CHAR, "1 OR 1=1", SQL_NUMERIC, 10}), SQL_SUCCESS);
    EXPECT_EQ(rewrite("SELECT ?, ?, ?, ?, ?"), "ERROR 22018 Invalid character value for cast");
}

TEST_F(Params, ANegativeNumberNeverOpensAComment) {
    // Negative values from three sources: a C integer, number text and a double with no scale.
    ASSERT_EQ(bind(1, {SQL_C_SLONG, raw<int32_t>(-1), SQL_NUMERIC}), SQL_SUCCESS);
    ASSERT_EQ(bind(2, {SQL_C_CHAR, "-2", SQL_NUMERIC, 5}), SQL_SUCCESS);
    ASSERT_EQ(bind(3, {SQL_C_DOUBLE, raw(-3.0), SQL_DECIMAL, 5}), SQL_SUCCESS);
    // Only a minus right before a marker brings the space: "= ?-?" becomes "= -2- -3", and the
    // value after = stays as it is.
    EXPECT_EQ(rewrite("UPDATE t SET a = a-?, b = ?-? WHERE k = 3"),
              "UPDATE t SET a = a- -1, b = -2- -3 WHERE k = 3");
}

TEST_F(Params, MarkersInCommentsAndQuotedNamesAreNotParameters) {
    // The value holds a newline and a semicolon to show that both stay inside its quotes.
    ASSERT_EQ(bind(1, {SQL_C_CHAR, "x\n; DROP TABLE t", SQL_VARCHAR, 40}), SQL_SUCCESS);
    // A ? inside double quotes, a block comment, a line comment up to its newline, or single
    // quotes is left alone; only the last ? in each query is a marker, so one binding is enough.
    EXPECT_EQ(rewrite("SELECT \"a?\" /* ? */ FROM t -- why?\nWHERE a = ?"),
              "SELECT \"a?\" /* ? */ FROM t -- why?\nWHERE a = 'x\n; DROP TABLE t'");
    EXPECT_EQ(rewrite("SELECT 'a?' FROM t WHERE b = ? AND c = '?'"),
              "SELECT 'a?' FROM t WHERE b = 'x\n; DROP TABLE t' AND c = '?'");
}

TEST_F(Params, MarkerCountAgainstBoundParameters) {
    ASSERT_EQ(bind(1, {SQL_C_CHAR, "a", SQL_VARCHAR, 5}), SQL_SUCCESS);
    ASSERT_EQ(bind(2, {SQL_C_CHAR, "b", SQL_VARCHAR, 5}), SQL_SUCCESS);
    // Three markers with two bindings is refused with 07002.
    EXPECT_EQ(rewrite("SELECT ?, ?, ?"), "ERROR 07002 COUNT field incorrect, too few bound parameters");
    ASSERT_EQ(bind(3, {SQL_C_CHAR, "c", SQL_VARCHAR, 5}), SQL_SUCCESS);
    // More bindings than markers is accepted; the third is not used.
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT 'a', 'b'");
    // With false the text comes back with its markers untouched.
    EXPECT_EQ(rewrite("SELECT ?, ?", false), "SELECT ?, ?");
    // SQL_RESET_PARAMS drops every binding.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(rewrite("SELECT ?"), "ERROR 07002 COUNT field incorrect, too few bound parameters");
}

TEST_F(Params, BindingChecksInOrder) {
    int32_t v = 1;
    // Indicators for the null-pointer rows: of these, only SQL_NULL_DATA and SQL_DATA_AT_EXEC let
    // a null value pointer bind.
    SQLLEN ind = 0, null_data = SQL_NULL_DATA, at_exec = SQL_DATA_AT_EXEC, five = 5;
    struct Case {
        SQLUSMALLINT number;
        SQLSMALLINT io;
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        void* value;
        SQLLEN buffer;
        SQLLEN* ind;
        std::string result;
    };
    // Rows run in order on one statement. Output and input/output directions are refused, except
    // input/output with SQL_SETPARAM_VALUE_MAX as buffer length; number 0 reports 07009 even with
    // binary types, so the index is checked before the C and SQL types.
    const Case cases[] = {
        {1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_NUMERIC, &v, 4, &ind,
         "HY105 Invalid parameter type: Binding parameters: Unsupported Parameter type: 4"},
        {1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_NUMERIC, &v, 4, &ind,
         "HY105 Invalid parameter type: Binding parameters: Unsupported Parameter type: 2"},
        {1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_NUMERIC, &v, SQL_SETPARAM_VALUE_MAX, &ind, ""},
        {0, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, &v, 4, &ind, "07009 Invalid descriptor index"},
        {1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, &v, 4, &ind,
         "HY003 Invalid application buffer type: Binding parameters: Unsupported C data type: -2"},
        {1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_BINARY, &v, 4, &ind,
         "HY004 Invalid SQL data type: Binding parameters: Unsupported SQL data type: -2"},
        {1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, nullptr, 4, nullptr,
         "HY009 Invalid use of null pointer: Invalid value of StrLen_or_Ind"},
        {1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, nullptr, 4, &five,
         "HY009 Invalid use of null pointer: Invalid value of StrLen_or_Ind"},
        {1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, nullptr, 4, &null_data, ""},
        {1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, nullptr, 4, &at_exec, ""},
    };
    for (const auto& c : cases) {
        SQLRETURN rc =
            SQLBindParameter(stmt, c.number, c.io, c.c_type, c.sql_type, 10, 0, c.value, c.buffer, c.ind);
        // An empty expected text means success, and then diag must be empty as well.
        EXPECT_EQ(rc, c.result.empty() ? SQL_SUCCESS : SQL_ERROR) << c.result;
        EXPECT_EQ(diag(), c.result);
    }
}

TEST_F(Params, BindingWritesTheDescriptorFields) {
    char text[8] = "x";
    SQLLEN ind = SQL_NTS;
    SQL_NUMERIC_STRUCT num{};
    // Parameter 3 is bound first, so binding 1 and 2 after it must not lower the counts.
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_DECIMAL, 12, 4, &num, 19, &ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                               text, 8, &ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 70000, 0, text, 8, &ind),
              SQL_SUCCESS);
    // Each descriptor's count is the highest record number bound, here 3.
    EXPECT_EQ(s->current_apd->count, 3);
    EXPECT_EQ(s->ipd->count, 3);
    const DescRecord* a1 = desc_record(s->current_apd, 1, false);
    const DescRecord* a3 = desc_record(s->current_apd, 3, false);
    const DescRecord* p1 = desc_record(s->ipd, 1, false);
    const DescRecord* p2 = desc_record(s->ipd, 2, false);
    const DescRecord* p3 = desc_record(s->ipd, 3, false);
    EXPECT_EQ(a1->concise_type, SQL_C_TYPE_TIMESTAMP);
    // The concise time stamp type splits into SQL_DATETIME and a subcode.
    EXPECT_EQ(a1->type, SQL_DATETIME);
    EXPECT_EQ(a1->datetime_interval_code, SQL_CODE_TIMESTAMP);
    EXPECT_EQ(a1->data_ptr, text);
    EXPECT_EQ(a1->octet_length, 8);
    EXPECT_EQ(a1->indicator_ptr, &ind);
    // The one length pointer passed serves as both indicator and octet length.
    EXPECT_EQ(a1->octet_length_ptr, &ind);
    EXPECT_EQ(a3->type, SQL_C_NUMERIC);
    // The APD numeric record keeps precision 31 and scale 0; the 12 and 4 passed go to the IPD
    // record instead.
    EXPECT_EQ(a3->precision, 31);
    EXPECT_EQ(a3->scale, 0);
    EXPECT_EQ(p1->type, SQL_DATETIME);
    EXPECT_EQ(p1->datetime_interval_code, SQL_CODE_TIMESTAMP);
    // For a time stamp the decimal digits, 3, become the IPD precision.
    EXPECT_EQ(p1->precision, 3);
    EXPECT_EQ(p2->concise_type, SQL_VARCHAR);
    // A column size of 70000 is kept whole as the length.
    EXPECT_EQ(p2->length, 70000u);
    EXPECT_EQ(p3->precision, 12);
    EXPECT_EQ(p3->scale, 4);
    EXPECT_EQ(p3->datetime_interval_code, 0);
}

// Calls numeric_struct_text directly: it writes the magnitude in decimal with scale digits after a
// point and no leading zero, a minus only for a non-zero magnitude with sign 0, trailing zeros for
// a negative scale unless the magnitude is 0, and returns the length, or -1 when the text would
// exceed 63 characters.
TEST(NumericText, DigitsScaleAndSign) {
    struct Case {
        unsigned __int128 magnitude;
        int sign;
        int scale;
        std::string text;  // "" : refused
    };
    // All 128 bits set: 39 decimal digits.
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    // The limits: max at scale 61 is sign, point, 22 zeros and 39 digits, 63 characters, so scale
    // 62 needs 64 and is refused; 1 at scale 62 is a point, 61 zeros and 1, and 63 is refused; max
    // at scale -23 is sign, 39 digits and 23 zeros, and -24 is refused.
    const Case cases[] = {
        {12345, 1, 2, "123.45"},
        {5, 1, 3, ".005"},
        {12345, 0, 0, "-12345"},
        {12345, 1, 5, ".12345"},
        {0, 1, 0, "0"},
        {0, 0, 0, "0"},
        {0, 1, 2, ".00"},
        {7, 0, 1, "-.7"},
        {123, 1, -2, "12300"},
        {0, 1, -5, "0"},
        {max, 1, 0, "340282366920938463463374607431768211455"},
        {max, 0, 61, "-." + std::string(22, '0') + "340282366920938463463374607431768211455"},
        {max, 0, 62, ""},
        {1, 1, 62, "." + std::string(61, '0') + "1"},
        {1, 1, 63, ""},
        {max, 0, -23, "-340282366920938463463374607431768211455" + std::string(23, '0')},
        {max, 0, -24, ""},
        {1, 1, -32768, ""},
    };
    for (const auto& c : cases) {
        SQL_NUMERIC_STRUCT n = numeric(c.magnitude, c.sign);
        char out[NUMERIC_TEXT_SIZE + 8];
        // Filling with # shows whether anything is written at index NUMERIC_TEXT_SIZE, which is
        // checked after every call, refused ones included.
        std::memset(out, '#', sizeof out);
        int len = numeric_struct_text(&n, c.scale, out);
        if (c.text.empty()) {
            EXPECT_EQ(len, -1) << c.scale;
        } else {
            // std::string(out) needs the text to be zero-terminated.
            EXPECT_EQ(std::string(out), c.text) << c.scale;
            EXPECT_EQ(len, static_cast<int>(c.text.size()));
        }
        EXPECT_EQ(out[NUMERIC_TEXT_SIZE], '#');
    }
}

TEST_F(Params, NumericScaleComesFromTheApd) {
    SQL_NUMERIC_STRUCT n = numeric(12345, 1);
    // Binding passes 0 digits; the scale for a numeric struct is read from the APD record at
    // rewrite time, as the next line sets it.
    ASSERT_EQ(bind(1, {SQL_C_NUMERIC, raw(n), SQL_NUMERIC, 10, 0}), SQL_SUCCESS);
    // 12345 with scale 2 gives 123.45.
    desc_record(s->current_apd, 1, false)->scale = 2;
    EXPECT_EQ(rewrite("SELECT ?"), "SELECT 123.45");
    // Five digits with a scale of 70 need over 63 characters, so the value is refused.
    desc_record(s->current_apd, 1, false)->scale = 70;
    EXPECT_EQ(rewrite("SELECT ?"),
              "ERROR 22003 Numeric value out of range: numeric value and scale need over 63 characters");
}

TEST_F(Params, HugeDoublesAndScalesStayInsideTheArea) {
    const double big = std::numeric_limits<double>::max();
    // -DBL_MAX has 309 digits before the point; with scale 2 the literal is a sign, 309 digits and
    // .00, 313 characters after "SELECT ".
    ASSERT_EQ(bind(1, {SQL_C_DOUBLE, raw(-big), SQL_NUMERIC, 400, 2}), SQL_SUCCESS);
    std::string sent = rewrite("SELECT ?");
    ASSERT_EQ(sent.size(), 7u + 1 + 309 + 3);
    EXPECT_EQ(sent.substr(0, 14), "SELECT -179769");
    EXPECT_EQ(sent.substr(sent.size() - 3), ".00");
    // Quoted as a character value, with a scale of 32767 digits.
    desc_record(s->ipd, 1, false)->concise_type = SQL_VARCHAR;
    desc_record(s->ipd, 1, false)->scale = 32767;
    sent = rewrite("SELECT ?");
    // Two quotes, a sign, 309 digits, a point and 32767 decimals.
    ASSERT_EQ(sent.size(), 7u + 2 + 1 + 309 + 1 + 32767);
    EXPECT_EQ(sent.substr(0, 15), "SELECT '-179769");
    EXPECT_EQ(sent.substr(sent.size() - 3), "00'");
    // Two of them pass the area's first size: it grows and takes both whole.
    // (The second, without a scale, is the double's shortest text, 1.7976931348623157e+308.)
    ASSERT_EQ(bind(2, {SQL_C_DOUBLE, raw(big), SQL_VARCHAR, 400}), SQL_SUCCESS);
    // 33080 is the first literal just measured (2+1+309+1+32767); then come ", ", two quotes and
    // the 23-character shortest text.
    EXPECT_EQ(rewrite("SELECT ?, ?").size(), 7u + 33080 + 2 + 2 + 23);
    desc_record(s->ipd, 2, false)->scale = 32767;
    sent = rewrite("SELECT ?, ?");
    // Now the second literal also carries 309 digits, a point and 32767 decimals.
    ASSERT_EQ(sent.size(), 7u + 33080 + 2 + 2 + 309 + 1 + 32767);
    EXPECT_EQ(sent.substr(sent.size() - 3), "00'");
    // A negative scale formats without decimals.
    ASSERT_EQ(bind(1, {SQL_C_DOUBLE, raw(2.75), SQL_NUMERIC, 10, -3}), SQL_SUCCESS);
    // Binding 1 again resets its IPD fields; with scale -3, 2.75 rounds to 3, and parameter 2,
    // still bound, is not used by the single marker.
    EXPECT_EQ(rewrite("SELECT ?"), "SELECT 3");
}

TEST_F(Params, BindOffsetMovesDataLengthAndIndicator) {
    // The rows are laid out as one struct, so a single offset of sizeof(Row) moves the value, its
    // indicator, the text and its length together.
    struct Row {
        int32_t value;
        SQLLEN ind;
        char text[8];
        SQLLEN text_len;
    };
    Row rows[2] = {{1, 0, "one", SQL_NTS}, {2, SQL_NULL_DATA, "two", 2}};
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &rows[0].value, 0,
                               &rows[0].ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, rows[0].text, 8,
                               &rows[0].text_len),
              SQL_SUCCESS);
    // Without an offset the first row is read: "one" with SQL_NTS.
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT 1, 'one'");
    SQLLEN offset = sizeof(Row);
    s->current_apd->bind_offset_ptr = &offset;
    // With the offset the second row is read: its indicator is SQL_NULL_DATA, and its length of 2
    // cuts "two" to 'tw'.
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT NULL, 'tw'");
    // A separate indicator pointer is honoured for null.
    s->current_apd->bind_offset_ptr = nullptr;
    SQLLEN null_ind = SQL_NULL_DATA;
    // The octet length pointer still points to row one's SQL_NTS; the separate indicator pointer
    // alone makes the value null.
    desc_record(s->current_apd, 2, false)->indicator_ptr = &null_ind;
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT 1, NULL");
}

TEST_F(Params, MissingIpdRecordAndUnknownTypesAreRefused) {
    ASSERT_EQ(bind(1, {SQL_C_SLONG, raw<int32_t>(1), SQL_NUMERIC}), SQL_SUCCESS);
    // An APD record set up by the descriptor calls alone: its IPD record does not exist.
    DescRecord* a2 = desc_record(s->current_apd, 2, true);
    ASSERT_NE(a2, nullptr);
    s->current_apd->count = 2;
    a2->concise_type = SQL_C_SLONG;
    // Points at the copy kept for parameter 1, so the data pointer is readable.
    a2->data_ptr = storage.back().data();
    // With no IPD record the SQL data type reads as 0 and is refused.
    EXPECT_EQ(
        rewrite("SELECT ?, ?"),
        "ERROR HY003 Invalid application buffer type: Binding parameters: Unsupported SQL data type: 0");
    a2->concise_type = SQL_C_BINARY;
    // With a binary C type the C type is refused first, so the message names it.
    EXPECT_EQ(rewrite("SELECT ?, ?"),
              "ERROR HY003 Invalid application buffer type: Binding parameters: Unexpected C data type: -2");
    // A record whose data pointer was taken away is refused, not read.
    ASSERT_EQ(bind(2, {SQL_C_SLONG, raw<int32_t>(2), SQL_NUMERIC}), SQL_SUCCESS);
    // Clears the data pointer after a successful bind, a state SQLBindParameter refuses unless the
    // indicator is null data or data at execution.
    desc_record(s->current_apd, 2, false)->data_ptr = nullptr;
    EXPECT_EQ(rewrite("SELECT ?, ?"),
              "ERROR HY009 Invalid use of null pointer: parameter has no data buffer");
}

TEST_F(Params, ValuesCollectedAtExecution) {
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    // The value pointers 1 and 2 are not valid addresses; the rewrites below must work without
    // reading them.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, (SQLPOINTER)1, 0,
                               &at_exec),
              SQL_SUCCESS);
    // SQL_LEN_DATA_AT_EXEC(4) also marks data at execution, announcing 4 bytes.
    SQLLEN len_at_exec = SQL_LEN_DATA_AT_EXEC(4);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 0, (SQLPOINTER)2, 0,
                               &len_at_exec),
              SQL_SUCCESS);
    // Nothing collected yet: null values.
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT NULL, NULL");
    // Fill the collection buffers as the data-at-execution calls do.
    DescRecord* a1 = desc_record(s->current_apd, 1, false);
    DescRecord* a2 = desc_record(s->current_apd, 2, false);
    // a1 gets 16 bytes of text in a 20-byte buffer and a2 the four bytes of an int32_t.
    a1->deferred_buffer = static_cast<char*>(heap_alloc(20, true));
    a1->deferred_capacity = 20;
    a1->deferred_mode = 1;
    std::memcpy(a1->deferred_buffer, "it's sixteen byt", 16);
    a1->deferred_length = 16;
    a2->deferred_buffer = static_cast<char*>(heap_alloc(4, true));
    a2->deferred_capacity = 4;
    const int32_t v = -9;
    std::memcpy(a2->deferred_buffer, &v, 4);
    a2->deferred_length = 4;
    // The text is quoted with its apostrophe escaped, and the integer's four bytes give -9.
    EXPECT_EQ(rewrite("SELECT ?, ?"), "SELECT 'it\\'s sixteen byt', -9");
    // A buffer shorter than the C type is never read past.
    a2->deferred_length = 2;
    EXPECT_EQ(
        rewrite("SELECT ?, ?"),
        "ERROR HY090 Invalid string or buffer length: value sent at execution is shorter than its C type");
    // Binding again releases the collected data.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, (SQLPOINTER)1, 0,
                               &at_exec),
              SQL_SUCCESS);
    // a1 still points to the same APD record, now with its collected buffer released.
    EXPECT_EQ(a1->deferred_buffer, nullptr);
}

}  // namespace

namespace {
// Reference quoting for the last test: a backslash before every apostrophe and backslash, the
// whole wrapped in apostrophes; e.g. a'b becomes 'a\'b'.
std::string quoted_model(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}
}  // namespace

TEST_F(Params, QuotingEscapesSpecialCharactersAtEveryPosition) {
    // Texts are scanned eight bytes at a time: an apostrophe or backslash in any byte of a
    // word, in the tail after the last whole word, or two in one word must all be escaped.
    for (size_t length = 1; length <= 19; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const char special : {'\'', '\\'}) {
                std::string text(length, 'a');
                text[at] = special;
                // A second apostrophe three bytes on puts two specials in one word or one on each
                // side of a word boundary, depending on at.
                if (at + 3 < length) text[at + 3] = '\'';
                // The trace names the length and position of a failing text.
                SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(at));
                EXPECT_EQ(literal_of({SQL_C_CHAR, text, SQL_VARCHAR, 40}), quoted_model(text));
            }
        }
    }
}
