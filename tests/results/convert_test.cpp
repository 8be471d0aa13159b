/*
 * Tests how result data is converted: SQLGetData on the current row, and convert_bound_columns,
 * which does the fetch's work for bound columns. Both read a fixed-width row text given to
 * set_row(), and describe() places each column in it by offset and width. Every conversion writes
 * a value, a length and an indicator into the given buffers and may post diagnostics. Several
 * tests compare two paths that must agree: the in-place bound path against the table path that a
 * binding offset forces, bound conversion against SQLGetData, and the parsers against strtod and
 * strtoll. s->getdata_column is reset before a column is read again, because a column already read
 * returns SQL_NO_DATA.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "fixture.h"

namespace {
// Rows of five columns, one of each type the server describes.
const std::string ROW = std::string("2021-11-17 08:30:05.123") + "   -12.50" + "2021-11-17" + "08:30:05.123" +
                        "2021-11-17 08:30:05.123";
// Column numbers 1 to 5 of the row set up by the fixture, in the order of ROW.
enum { CHAR_COL = 1, NUMERIC_COL, DATE_COL, TIME_COL, TIMESTAMP_COL };

// Every Convert test starts from the five-column description below and ROW as the current row;
// tests that need another layout call describe() and set_row() again.
class Convert : public ResultsTest {
  protected:
    void SetUp() override {
        ResultsTest::SetUp();
        describe({{'C', 23}, {'N', 8, 2}, {'D'}, {'T'}, {'S'}});
        set_row(ROW);
    }
};

// Builds the ODBC date struct used as an expected value. date(), time_of() and stamp() are
// compared by their bytes, so every field, padding and fraction included, matters.
DATE_STRUCT date(int y, int m, int d) {
    return DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                       static_cast<SQLUSMALLINT>(d)};
}
TIME_STRUCT time_of(int h, int m, int sec) {
    return TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                       static_cast<SQLUSMALLINT>(sec)};
}
TIMESTAMP_STRUCT stamp(int y, int mo, int d, int h, int mi, int sec, unsigned frac) {
    TIMESTAMP_STRUCT t{};
    t.year = static_cast<SQLSMALLINT>(y), t.month = static_cast<SQLUSMALLINT>(mo),
    t.day = static_cast<SQLUSMALLINT>(d);
    t.hour = static_cast<SQLUSMALLINT>(h), t.minute = static_cast<SQLUSMALLINT>(mi),
    t.second = static_cast<SQLUSMALLINT>(sec);
    t.fraction = frac;
    return t;
}
// Stores the magnitude little-endian in the first four val bytes: for example 123456 (0x01E240)
// becomes 0x40, 0xE2, 0x01, 0x00. The sign follows SQL_NUMERIC_STRUCT, where 1 is positive and 0
// negative.
SQL_NUMERIC_STRUCT numeric(int precision, int scale, int sign, unsigned magnitude) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision), n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    for (int i = 0; i < 4; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}
// Adds the terminating NUL, since a character conversion writes it too and the test compares bytes
// up to and including it.
std::string text(const char* t) {
    return std::string(t) + '\0';
}

struct Case {
    int column;
    int16_t c_type;
    std::string expected;  // bytes written (text with its NUL); empty when an error is expected
    const char* error;     // "STATE message: detail"
};

const char* const NOT_CHAR_OR_NUMERIC =
    "07006 Restricted data type attribute violation: SQL type is not char or numeric";
const char* const NOT_FOR_DATE =
    "07006 Restricted data type attribute violation: SQL type is not char, date, or timestamp";
const char* const NOT_FOR_TIME =
    "07006 Restricted data type attribute violation: SQL type is not char, date or timestamp";
const char* const NOT_FOR_TIMESTAMP =
    "07006 Restricted data type attribute violation: SQL type is not char, date, time or timestamp";

std::vector<Case> conversion_table() {
    // A few rows worth tracing: "-12.50" becomes -12 in every integer target, since the fraction
    // is dropped. The unsigned targets get the same bytes as the signed -12 of their width.
    // SQL_C_NUMERIC gets precision 31, scale 0, sign 0 and magnitude 12. The CHAR column
    // "2021-11-17 ..." reads as the integer 2021 because parsing stops at the dash.
    std::vector<Case> t = {
        {CHAR_COL, SQL_C_CHAR, text("2021-11-17 08:30:05.123"), nullptr},
        {NUMERIC_COL, SQL_C_CHAR, text("-12.50"), nullptr},
        {DATE_COL, SQL_C_CHAR, text("2021-11-17"), nullptr},
        {TIME_COL, SQL_C_CHAR, text("08:30:05.123"), nullptr},
        {TIMESTAMP_COL, SQL_C_CHAR, text("2021-11-17 08:30:05.123"), nullptr},
        {CHAR_COL, SQL_C_DEFAULT, text("2021-11-17 08:30:05.123"), nullptr},
        {NUMERIC_COL, SQL_C_DEFAULT, text("-12.50"), nullptr},
        {DATE_COL, SQL_C_DEFAULT, bytes_of(date(2021, 11, 17)), nullptr},
        {TIME_COL, SQL_C_DEFAULT, bytes_of(time_of(8, 30, 5)), nullptr},
        {TIMESTAMP_COL, SQL_C_DEFAULT, bytes_of(stamp(2021, 11, 17, 8, 30, 5, 123000000)), nullptr},
        {CHAR_COL, SQL_C_LONG, bytes_of(int32_t{2021}), nullptr},
        {NUMERIC_COL, SQL_C_LONG, bytes_of(int32_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_SLONG, bytes_of(int32_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_ULONG, bytes_of(int32_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_SHORT, bytes_of(int16_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_SSHORT, bytes_of(int16_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_USHORT, bytes_of(int16_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_TINYINT, bytes_of(int8_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_STINYINT, bytes_of(int8_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_UTINYINT, bytes_of(int8_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_BIT, bytes_of(int8_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_SBIGINT, bytes_of(int64_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_UBIGINT, bytes_of(int64_t{-12}), nullptr},
        {NUMERIC_COL, SQL_C_DOUBLE, bytes_of(-12.5), nullptr},
        {NUMERIC_COL, SQL_C_FLOAT, bytes_of(-12.5f), nullptr},
        {NUMERIC_COL, SQL_C_NUMERIC, bytes_of(numeric(31, 0, 0, 12)), nullptr},
        {CHAR_COL, SQL_C_DOUBLE, bytes_of(2021.0), nullptr},
        {CHAR_COL, SQL_C_TYPE_DATE, bytes_of(date(2021, 11, 17)), nullptr},
        {DATE_COL, SQL_C_TYPE_DATE, bytes_of(date(2021, 11, 17)), nullptr},
        {TIMESTAMP_COL, SQL_C_TYPE_DATE, bytes_of(date(2021, 11, 17)), nullptr},
        {NUMERIC_COL, SQL_C_TYPE_DATE, "", NOT_FOR_DATE},
        {TIME_COL, SQL_C_TYPE_DATE, "", NOT_FOR_DATE},
        {CHAR_COL, SQL_C_TYPE_TIME, bytes_of(time_of(8, 30, 5)), nullptr},
        {TIME_COL, SQL_C_TYPE_TIME, bytes_of(time_of(8, 30, 5)), nullptr},
        {TIMESTAMP_COL, SQL_C_TYPE_TIME, bytes_of(time_of(8, 30, 5)), nullptr},
        {NUMERIC_COL, SQL_C_TYPE_TIME, "", NOT_FOR_TIME},
        {DATE_COL, SQL_C_TYPE_TIME, "", NOT_FOR_TIME},
        {CHAR_COL, SQL_C_TYPE_TIMESTAMP, bytes_of(stamp(2021, 11, 17, 8, 30, 5, 123000000)), nullptr},
        {DATE_COL, SQL_C_TYPE_TIMESTAMP, bytes_of(stamp(2021, 11, 17, 0, 0, 0, 0)), nullptr},
        {TIME_COL, SQL_C_TYPE_TIMESTAMP, bytes_of(stamp(0, 0, 0, 8, 30, 5, 123000000)), nullptr},
        {TIMESTAMP_COL, SQL_C_TYPE_TIMESTAMP, bytes_of(stamp(2021, 11, 17, 8, 30, 5, 123000000)), nullptr},
        {NUMERIC_COL, SQL_C_TYPE_TIMESTAMP, "", NOT_FOR_TIMESTAMP},
    };
    // Every number target refuses the three date/time columns alike.
    for (int16_t c :
         {SQL_C_LONG, SQL_C_SHORT, SQL_C_TINYINT, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_FLOAT, SQL_C_NUMERIC})
        for (int col : {DATE_COL, TIME_COL, TIMESTAMP_COL}) t.push_back({col, c, "", NOT_CHAR_OR_NUMERIC});
    // C types outside the table are refused for every column.
    for (int col = CHAR_COL; col <= TIMESTAMP_COL; ++col) {
        // SQL_C_BINARY and SQL_C_DATE are refused for every column, with the C type's code at the
        // end of the message.
        t.push_back({col, SQL_C_BINARY, "",
                     "07006 Restricted data type attribute violation: Target parameter: Unsupported C data "
                     "type: -2"});
        t.push_back(
            {col, SQL_C_DATE, "",
             "07006 Restricted data type attribute violation: Target parameter: Unsupported C data type: 9"});
    }
    return t;
}

TEST_F(Convert, EveryCTypeAgainstEveryColumnType) {
    for (const Case& c : conversion_table()) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " C type " + std::to_string(c.c_type));
        // Diagnostics and the read position are reset for each case, because the table reads the
        // same five columns many times.
        diag_clear(&s->diagnostics);
        s->getdata_column = 0;
        unsigned char buf[48];
        // The 0xEE fill shows where writing stopped: the byte after the expected value must still
        // hold 0xEE.
        std::memset(buf, 0xEE, sizeof buf);
        SQLLEN ind = 12345;
        SQLRETURN rc = SQLGetData(hstmt, static_cast<SQLUSMALLINT>(c.column), c.c_type, buf, 40, &ind);
        if (c.error) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(first_diag(), c.error);
            EXPECT_EQ(buf[0], 0xEE) << "an error writes nothing";
            EXPECT_EQ(ind, 12345);
            continue;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << first_diag();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.expected.size()), c.expected);
        EXPECT_EQ(buf[c.expected.size()], 0xEE) << "nothing beyond the value";
        // Character results, meaning SQL_C_CHAR or the default for the CHAR and NUMERIC columns,
        // report their length without the NUL, so "-12.50" gives 6. Fixed-size results report the
        // size of their struct or number.
        const bool is_text = c.c_type == SQL_C_CHAR || (c.c_type == SQL_C_DEFAULT && c.column <= NUMERIC_COL);
        EXPECT_EQ(ind, static_cast<SQLLEN>(is_text ? c.expected.size() - 1 : c.expected.size()));
    }
}

// Character data that is not in date form is refused with 22018 for each of the three date/time
// targets.
TEST_F(Convert, CharacterDataThatIsNoDateTime) {
    describe({{'C', 10}});
    for (auto [c_type, detail] : {std::pair<int16_t, const char*>{SQL_C_TYPE_DATE, "DATE"},
                                  {SQL_C_TYPE_TIME, "TIME"},
                                  {SQL_C_TYPE_TIMESTAMP, "TIMESTAMP"}}) {
        set_row("2021/11/17");
        diag_clear(&s->diagnostics);
        TIMESTAMP_STRUCT ts{};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(hstmt, 1, c_type, &ts, 0, &ind), SQL_ERROR);
        EXPECT_EQ(first_diag(),
                  std::string("22018 Invalid character value for cast: Could not convert CHAR to ") + detail);
    }
    set_row("          ");  // CHAR is not nullable: blanks are a value, all zero
    TIMESTAMP_STRUCT ts;
    // Filling the struct with 0xEE first shows that converting blanks writes every field as zero
    // and does not skip any.
    std::memset(&ts, 0xEE, sizeof ts);
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(ts), bytes_of(stamp(0, 0, 0, 0, 0, 0, 0)));
}

// Each text is padded to the 24-byte field with trailing blanks, so a parse has to stop at the
// blanks.
TEST_F(Convert, NumberParsingLimits) {
    describe({{'C', 24}});
    struct NumberCase {
        const char* field;
        int16_t c_type;
        std::string expected;
    };
    // Integer overflow clamps for SQL_C_LONG, but the narrower targets keep only the low bits:
    // 70000 & 0xFFFF = 4464, 300 & 0xFF = 44, and 2^64 + 1 as SQL_C_UBIGINT gives 1. Doubles
    // overflow to plus or minus HUGE_VAL and underflow to 0. Under ODBC 3 the numeric target drops
    // the fraction of "123.456".
    const NumberCase cases[] = {
        {"99999999999", SQL_C_LONG, bytes_of(std::numeric_limits<int32_t>::max())},
        {"-99999999999", SQL_C_LONG, bytes_of(std::numeric_limits<int32_t>::min())},
        {"  +17abc", SQL_C_LONG, bytes_of(int32_t{17})},
        {"abc", SQL_C_LONG, bytes_of(int32_t{0})},
        {"70000", SQL_C_SHORT, bytes_of(static_cast<int16_t>(70000 & 0xFFFF))},
        {"300", SQL_C_UTINYINT, bytes_of(static_cast<uint8_t>(300 & 0xFF))},
        {"18446744073709551617", SQL_C_UBIGINT, bytes_of(uint64_t{1})},
        {"-9000000000", SQL_C_SBIGINT, bytes_of(int64_t{-9000000000})},
        {"1.5e3", SQL_C_DOUBLE, bytes_of(1500.0)},
        {"1e400", SQL_C_DOUBLE, bytes_of(HUGE_VAL)},
        {"-1e400", SQL_C_DOUBLE, bytes_of(-HUGE_VAL)},
        {"1e-400", SQL_C_DOUBLE, bytes_of(0.0)},
        {"x", SQL_C_DOUBLE, bytes_of(0.0)},
        {"1e300", SQL_C_FLOAT, bytes_of(HUGE_VALF)},
        {"0.25", SQL_C_FLOAT, bytes_of(0.25f)},
        {"123.456", SQL_C_NUMERIC, bytes_of(numeric(31, 0, 1, 123))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::string field = c.field;
        field.resize(24, ' ');
        set_row(field);
        unsigned char buf[32];
        std::memset(buf, 0xEE, sizeof buf);
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(hstmt, 1, c.c_type, buf, 0, &ind), SQL_SUCCESS) << first_diag();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.expected.size()), c.expected);
        EXPECT_EQ(buf[c.expected.size()], 0xEE);
    }
}

// Under ODBC 3 "123.456" becomes precision 31, scale 0, magnitude 123. After switching to ODBC 2
// the same text keeps all its digits: precision 6, scale 3, magnitude 123456.
TEST_F(Convert, NumericTargetPrecisionFollowsTheEnvironment) {
    describe({{'C', 7}});
    set_row("123.456");
    SQL_NUMERIC_STRUCT n;
    SQLLEN ind;
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_NUMERIC, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(n), bytes_of(numeric(31, 0, 1, 123)));
    set_odbc_version(SQL_OV_ODBC2);
    // Resets the read position; otherwise the second read of column 1 would return SQL_NO_DATA.
    s->getdata_column = 0;
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_NUMERIC, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(n), bytes_of(numeric(6, 3, 1, 123456)));
}

TEST_F(Convert, NullValues) {
    describe({{'N', 6}, {'C', 3}, {'D'}});
    // Three fields of blanks: a nullable numeric of 6, a CHAR of 3 and a date of 10.
    set_row(
        "      "
        "   "
        "          ");
    long long guard = 0x1122334455667788;
    SQLLEN ind = 7;
    // Nullable numeric of blanks: the indicator says so and the buffer is untouched.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &guard, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(guard, 0x1122334455667788);
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &guard, 0, &ind), SQL_NO_DATA) << "a null is read once";
    // Null before the C type is looked at.
    EXPECT_EQ(SQLGetData(hstmt, 3, SQL_C_BINARY, &guard, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    // Without an indicator a null cannot be reported.
    s->getdata_column = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &guard, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(first_diag(), "22002 Indicator variable required but not supplied");
    // A CHAR column is not nullable: blanks are its value.
    char buf[8];
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_STREQ(buf, "   ");
    EXPECT_EQ(ind, 3);
}

// convert_field is called directly, with separate length and indicator pointers, for every value
// size from 0 to 5 against every buffer size from 0 to 7.
TEST_F(Convert, CharacterTruncationAtEveryBufferSize) {
    // Every data size against every buffer size, with guard bytes around the buffer.
    for (int size = 0; size <= 5; ++size) {
        describe({{'C', size}});
        std::string value = std::string("ABCDE").substr(0, size);
        set_row(value);
        for (SQLLEN buflen = 0; buflen <= 7; ++buflen) {
            SCOPED_TRACE("size " + std::to_string(size) + " buffer " + std::to_string(buflen));
            diag_clear(&s->diagnostics);
            char area[24];
            std::memset(area, '#', sizeof area);
            char* buf = area + 8;
            SQLLEN len = -7, ind = -7;
            // The binding gives len and ind separately: len must receive the full size and ind 0,
            // since the value is not null.
            const ColumnBinding to{SQL_C_CHAR, 0, 0, buf, buflen, &len, &ind, 0};
            SQLRETURN rc = convert_field(s, ird(1), std::string_view(s->row_buffer, s->row_length), to);
            const bool fits = size < buflen;
            EXPECT_EQ(rc, fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(first_diag(), fits ? "" : "01004 String data, right truncated");
            EXPECT_EQ(len, size);
            EXPECT_EQ(ind, 0);
            // A buffer of n bytes stores at most n - 1 characters and a NUL; a zero-length buffer
            // stores nothing, so it is not checked.
            const SQLLEN stored = buflen > 0 ? std::min<SQLLEN>(size, buflen - 1) : -1;
            if (stored >= 0) {
                EXPECT_EQ(std::string(buf, stored), value.substr(0, stored));
                EXPECT_EQ(buf[stored], '\0');
            }
            for (int i = 0; i < 8; ++i) EXPECT_EQ(area[i], '#');
            // Every byte from buflen up to 16 bytes past buf must keep its guard, so the NUL never
            // lands beyond the buffer.
            for (SQLLEN i = buflen; i < 16; ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
        }
    }
}

// A double column's text, plain or with an exponent, reads as the double it names; with
// SQL_C_DEFAULT too, which for an approximate column is SQL_C_DOUBLE.
TEST_F(Convert, DoubleColumn) {
    struct {
        const char* field;
        double value;
        const char* text;
    } cases[] = {
        {"               -2.5e-300", -2.5e-300, "-2.5e-300"},
        {"                     0.1", 0.1, "0.1"},
        {"    1.7976931348623157e+308", 1.7976931348623157e+308, "1.7976931348623157e+308"},
    };
    // The field width is the text's own length, so each double is right-aligned with leading
    // blanks.
    for (const auto& c : cases) {
        describe({{'F', static_cast<int>(std::strlen(c.field))}});
        set_row(c.field);
        for (int16_t c_type : {SQL_C_DOUBLE, SQL_C_DEFAULT}) {
            s->getdata_column = 0;
            double v = 0;
            SQLLEN len = 0;
            ASSERT_EQ(SQLGetData(hstmt, 1, c_type, &v, 0, &len), SQL_SUCCESS) << first_diag();
            EXPECT_EQ(v, c.value) << c.field << " as " << c_type;
            EXPECT_EQ(len, 8);
        }
        s->getdata_column = 0;
        char buf[32];
        SQLLEN len = 0;
        // As text the value loses its leading blanks and reads exactly as written, exponent
        // included.
        ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
        EXPECT_STREQ(buf, c.text);
    }
}

// Read in pieces of every small size, a value gives the same text as one read of it:
// blanks inside or after a number, or a rest of blanks in a nullable column, stay text.
TEST_F(Convert, PiecesJoinToTheWholeValue) {
    struct Field {
        Column column;
        std::string bytes;
        const char* whole;
    } fields[] = {
        {{'N', 12}, "   12 34    ", "12 34    "}, {{'N', 11}, "  -1.5     ", "-1.5     "},
        {{'N', 8}, "7       ", "7       "},       {{'N', 9, 2}, "   1 2.5 ", "1 2.5 "},
        {{'C', 10}, "ab    cd  ", "ab    cd  "},  {{'C', 6}, "x     ", "x     "},
    };
    for (const Field& f : fields) {
        describe({f.column});
        // The column is made nullable so that a piece which leaves only blanks must not be taken
        // for a null.
        ird(1)->nullable = SQL_NULLABLE;  // a rest of blanks must not read as a null
        set_row(f.bytes);
        char whole[32];
        SQLLEN len = 0;
        ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, whole, sizeof whole, &len), SQL_SUCCESS) << f.bytes;
        EXPECT_STREQ(whole, f.whole) << "one read of \"" << f.bytes << "\"";
        // A buffer of p bytes gives p - 1 characters per call, so the pieces run from one to five
        // characters.
        for (SQLLEN piece = 2; piece <= 6; ++piece) {
            s->getdata_column = 0;
            std::string joined;
            char buf[8];
            SQLRETURN rc;
            int calls = 0;
            while ((rc = SQLGetData(hstmt, 1, SQL_C_CHAR, buf, piece, &len)) != SQL_NO_DATA) {
                ASSERT_NE(rc, SQL_ERROR) << first_diag();
                ASSERT_NE(len, SQL_NULL_DATA) << "\"" << f.bytes << "\" in pieces of " << piece;
                // Each call's length is what is still left of the whole text, counted from the
                // start of this piece.
                EXPECT_EQ(len, static_cast<SQLLEN>(std::strlen(f.whole) - joined.size()));
                joined += buf;
                // Guards against a loop that never reaches SQL_NO_DATA.
                ASSERT_LT(++calls, 20);
            }
            EXPECT_EQ(joined, f.whole) << "\"" << f.bytes << "\" in pieces of " << piece;
        }
    }
}

TEST_F(Convert, PiecesOfCharacterData) {
    describe({{'C', 10}, {'N', 8, 2}});
    set_row("ABCDEFGHIJ   -12.50");
    char buf[5];
    SQLLEN len;
    // A 5-byte buffer takes four characters per call; the lengths 10, 6 and 2 are what remains
    // before each piece.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, 5, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "ABCD");
    EXPECT_EQ(len, 10);
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, 5, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "EFGH");
    EXPECT_EQ(len, 6);
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, 5, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "IJ");
    EXPECT_EQ(len, 2);
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, 5, &len), SQL_NO_DATA);

    // The numeric field's leading blanks are not part of the text: no piece comes twice.
    std::string joined;
    char small[4];
    // Only "-12.50" (6 bytes) is text, so a 4-byte buffer gives "-12", then ".50" with 3 left; the
    // leading blanks are never delivered.
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, small, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 6);
    joined += small;
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, small, 4, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 3);
    joined += small;
    EXPECT_EQ(joined, "-12.50");
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, small, 4, &len), SQL_NO_DATA);

    // Returning to a column starts it again; asking for the length alone consumes nothing.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 10);
    char whole[16];
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, whole, sizeof whole, &len), SQL_SUCCESS);
    EXPECT_STREQ(whole, "ABCDEFGHIJ");
}

TEST_F(Convert, FixedSizeValueIsReadOnce) {
    describe({{'N', 8, 2}});
    set_row("   -12.50");
    int32_t v = 0;
    SQLLEN ind;
    // A fixed-size target delivers its whole value in one call; the next call returns SQL_NO_DATA
    // and leaves the buffer alone.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &v, sizeof v, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, -12);
    v = 99;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &v, sizeof v, &ind), SQL_NO_DATA);
    EXPECT_EQ(v, 99);
}

TEST_F(Convert, ShortRowsAndFieldsOutsideTheRow) {
    describe({{'C', 4}, {'N', 5}, {'C', 6}, {'D'}});
    set_row("ABCD12");  // column 2 cut after two bytes, columns 3 and 4 missing
    char buf[16];
    SQLLEN ind;
    int32_t v;
    // The numeric column 2 has only "12" left in the row, and converts to 12.
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_LONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(SQLGetData(hstmt, 3, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, 0) << "a missing non-nullable field is empty";
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(SQLGetData(hstmt, 4, SQL_C_TYPE_DATE, buf, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA) << "a missing nullable field is null";

    // Damaged layouts: offsets and widths that point outside the row read as empty.
    struct Layout {
        int32_t offset, width;
    };
    // Each layout puts an offset or width before, across or far past the row, including INT32_MAX
    // for both. row_field must return either nothing or a view that lies wholly inside the row
    // buffer.
    for (Layout l : {Layout{-5, 4}, Layout{2, -1}, Layout{1 << 30, 4}, Layout{3, 1 << 30},
                     Layout{INT32_MAX, INT32_MAX}}) {
        ird(1)->row_offset = l.offset;
        ird(1)->row_width = l.width;
        std::string_view f = row_field(s, ird(1));
        EXPECT_TRUE(f.empty() ||
                    (f.data() >= s->row_buffer && f.data() + f.size() <= s->row_buffer + s->row_length))
            << l.offset << "," << l.width;
    }
    // Offset 3 with a huge width is cut at the end of the row: "ABCD12" gives "D12".
    ird(1)->row_offset = 3, ird(1)->row_width = 1 << 30;
    EXPECT_EQ(row_field(s, ird(1)), "D12");
    // A row length beyond the buffer's capacity is not trusted.
    s->row_length = s->row_capacity + 100;
    EXPECT_EQ(row_field(s, ird(1)).size(), static_cast<size_t>(s->row_capacity - 3));
}

TEST_F(Convert, DateTimeCopiesStayInsideTheWorkText) {
    // Lengths far beyond the canonical text, and fields shorter than their type's.
    describe({{'S'}, {'T'}, {'D'}});
    // Each field is 40 bytes wide and its declared length is 4000. The bytes after each canonical
    // text are filler digits that a copy could read if it ran on.
    for (int k = 1; k <= 3; ++k) ird(k)->length = 4000, ird(k)->row_width = 40;
    ird(2)->row_offset = 40, ird(3)->row_offset = 80;
    set_row(std::string("2021-11-17 08:30:05.123") + std::string(17, '9') + "08:30:05.123" +
            std::string(28, '7') + "1999-12-31" + std::string(30, '5'));
    TIMESTAMP_STRUCT ts;
    DATE_STRUCT d;
    TIME_STRUCT t;
    SQLLEN ind;
    const TIMESTAMP_STRUCT expected[] = {stamp(2021, 11, 17, 8, 30, 5, 123000000),
                                         stamp(0, 0, 0, 8, 30, 5, 123000000),
                                         stamp(1999, 12, 31, 55, 55, 55, 555000000)};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(SQLGetData(hstmt, k, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(bytes_of(ts), bytes_of(expected[k - 1])) << "column " << k;
    }
    s->getdata_column = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(d), bytes_of(date(2021, 11, 17)));
    s->getdata_column = 0;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_TYPE_TIME, &t, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(t), bytes_of(time_of(8, 30, 5)));

    describe({{'D'}});  // a short field: the rest reads as zero
    // "2021-1" is shorter than a date. The missing bytes read as zeros, so the month "1" followed
    // by a zero becomes 10 and the day becomes 0.
    set_row("2021-1");
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(d), bytes_of(date(2021, 10, 0)));
}

TEST_F(Convert, StateChecksOfGetData) {
    char buf[8];
    SQLLEN ind;
    struct StateCase {
        uint32_t state;
        int32_t row_count;
        SQLUSMALLINT column;
        SQLSMALLINT c_type;
        SQLRETURN rc;
        const char* diag;
    };
    // The states are set directly. A row count of 0 gives SQL_NO_DATA with no diagnostic, column 6
    // is beyond the five IRD records, and SQL_ARD_TYPE needs an ARD record for column 1, which no
    // binding has made.
    const StateCase cases[] = {
        {0, -1, 1, SQL_C_CHAR, SQL_ERROR, "HY010 Function sequence error: Statement has not been executed"},
        {STMT_EXECUTED, -1, 1, SQL_C_CHAR, SQL_ERROR, "24000 Invalid cursor state: No result set"},
        {STMT_EXECUTED | STMT_HAS_RESULT, -1, 1, SQL_C_CHAR, SQL_ERROR,
         "24000 Invalid cursor state: Statement has not been fetched"},
        {STMT_HAS_RESULT | STMT_ON_ROW, -1, 0, SQL_C_CHAR, SQL_ERROR,
         "07009 Invalid descriptor index: Bookmarks are not supported"},
        {STMT_HAS_RESULT | STMT_ON_ROW, 0, 1, SQL_C_CHAR, SQL_NO_DATA, ""},
        {STMT_HAS_RESULT | STMT_ON_ROW, -1, 6, SQL_C_CHAR, SQL_ERROR,
         "07009 Invalid descriptor index: Column number greater than IRD count"},
        {STMT_HAS_RESULT | STMT_ON_ROW, -1, 1, SQL_ARD_TYPE, SQL_ERROR,
         "07009 Invalid descriptor index: Column number greater than ARD count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diag);
        s->state = c.state;
        s->row_count = c.row_count;
        EXPECT_EQ(SQLGetData(hstmt, c.column, c.c_type, buf, sizeof buf, &ind), c.rc);
        EXPECT_EQ(first_diag(), c.diag);
    }
}

TEST_F(Convert, ArdTypeTakesTheBoundRecordsType) {
    int32_t bound = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_SHORT, &bound, 0, nullptr), SQL_SUCCESS);
    int16_t v = 0;
    SQLLEN ind;
    // SQL_ARD_TYPE takes SQL_C_SHORT from the bound record 2, so -12 arrives as 2 bytes in v.
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_ARD_TYPE, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(ind, 2);
    EXPECT_EQ(bound, 0) << "SQLGetData writes the buffer it was given";
}

TEST_F(Convert, DefaultCTypeOfACatalogColumn) {
    // A default C type set on the IRD record takes over SQL_C_DEFAULT, so the numeric column comes
    // back as a 2-byte short.
    ird(NUMERIC_COL)->default_c_type = SQL_C_SHORT;
    int16_t v = 0;
    SQLLEN ind;
    EXPECT_EQ(SQLGetData(hstmt, NUMERIC_COL, SQL_C_DEFAULT, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(ind, 2);
}

TEST_F(Convert, CatalogFieldsLoseTrailingBlanks) {
    describe({{'C', 8}, {'C', 8}});
    ird(2)->nullable = SQL_NULLABLE;
    // With RESULT_TABLES set, trailing blanks are removed from CHAR fields and a nullable field of
    // blanks reads as null.
    s->state |= RESULT_TABLES;
    set_row(
        "ORDERS  "
        "        ");
    char buf[16];
    SQLLEN ind;
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_STREQ(buf, "ORDERS");
    EXPECT_EQ(ind, 6);
    EXPECT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
}

// ---- bound columns, as the fetch converts them

TEST_F(Convert, BoundColumnsOfTheCurrentRow) {
    char name[8];
    SQLLEN name_len = 0, num_ind = 0, ts_ind = 0;
    double number = 0;
    TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, name, sizeof name, &name_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_DOUBLE, &number, 0, &num_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 5, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ts_ind), SQL_SUCCESS);
    // The 8-byte name buffer holds "2021-11" and a NUL while the length reports all 23 bytes, so
    // the whole fetch returns SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(first_diag(), "01004 String data, right truncated");
    EXPECT_STREQ(name, "2021-11");
    EXPECT_EQ(name_len, 23);
    EXPECT_EQ(number, -12.5);
    EXPECT_EQ(num_ind, 8);
    EXPECT_EQ(bytes_of(ts), bytes_of(stamp(2021, 11, 17, 8, 30, 5, 123000000)));

    // Null in a bound column with no indicator fails the row.
    diag_clear(&s->diagnostics);
    // 23 'x' for column 1, 9 blanks for the nullable numeric column 2 (a null), then zeros for the
    // date columns.
    set_row(std::string(23, 'x') + std::string(9, ' ') + std::string(45, '0'));
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_DOUBLE, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(convert_bound_columns(s), SQL_ERROR);
    // Column 1's truncation is posted first and the missing-indicator error 22002 second, so the
    // diagnostics follow column order and column 1 is converted before column 2 fails.
    EXPECT_EQ(first_diag(), "01004 String data, right truncated");
    EXPECT_EQ(s->diagnostics.records[1].sqlstate, std::string("22002"));
}

TEST_F(Convert, BoundColumnBeyondTheResult) {
    describe({{'C', 2}, {'C', 2}, {'C', 2}});
    set_row("AABBCC");
    char b[4][4] = {};
    SQLLEN len[4];
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(SQLBindCol(hstmt, k + 1, SQL_C_CHAR, b[k], 4, &len[k]), SQL_SUCCESS);
    // Record 4 exists but is not bound: ignored.
    ASSERT_EQ(SQLBindCol(hstmt, 4, SQL_C_CHAR, nullptr, 4, &len[3]), SQL_SUCCESS);
    // Record 4 has no data pointer and is skipped although it lies beyond the three columns.
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 4, SQL_C_CHAR, b[3], 4, &len[3]), SQL_SUCCESS);
    std::memset(b, 0, sizeof b);
    EXPECT_EQ(convert_bound_columns(s), SQL_ERROR);
    // Binding record 4 to a buffer makes the fetch fail, but columns 1 to 3 have already been
    // written.
    EXPECT_EQ(first_diag(),
              "07009 Invalid descriptor index: Bound column exceeds number of columns in result set");
    EXPECT_STREQ(b[0], "AA");
    EXPECT_STREQ(b[2], "CC") << "columns before the bad one were converted";
    EXPECT_STREQ(b[3], "");
}

TEST_F(Convert, BindingOffsetMovesEveryPointer) {
    struct RowBuf {
        int32_t value;
        SQLLEN ind;
    } rows[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_LONG, &rows[0].value, 0, &rows[0].ind), SQL_SUCCESS);
    // The offset is added to both the data and the indicator pointer, so row 0's binding writes
    // into rows[1].
    SQLLEN offset = sizeof(RowBuf);
    s->current_ard->bind_offset_ptr = &offset;
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    EXPECT_EQ(rows[0].value, 0);
    EXPECT_EQ(rows[0].ind, 0);
    EXPECT_EQ(rows[1].value, -12);
    EXPECT_EQ(rows[1].ind, 4);

    // An offset that leaves the address space is refused, not followed.
    offset = std::numeric_limits<SQLLEN>::min();
    EXPECT_EQ(convert_bound_columns(s), SQL_ERROR);
    EXPECT_EQ(first_diag(), "HY000 General error: invalid buffer offset");
}

// Bound conversion to SQL_C_NUMERIC follows the ODBC version just as SQLGetData does in the test
// above.
TEST_F(Convert, BoundNumericPrecisionInAnOdbc2Environment) {
    describe({{'C', 7}});
    set_row("123.456");
    SQL_NUMERIC_STRUCT n;
    SQLLEN ind;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_NUMERIC, &n, sizeof n, &ind), SQL_SUCCESS);
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(n), bytes_of(numeric(31, 0, 1, 123)));
    set_odbc_version(SQL_OV_ODBC2);
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    EXPECT_EQ(bytes_of(n), bytes_of(numeric(6, 3, 1, 123456)));
}

}  // namespace

// The fetch converts the usual bound columns in place and leaves everything else to the
// conversion table, which a binding offset always uses. Binding the same effective buffers
// both ways must write the same bytes, lengths, results and diagnostics.
TEST_F(Convert, BoundColumnsInPlaceMatchTheTable) {
    // Covers CHAR, plain, scaled and long numerics, blank and malformed dates, a timestamp and a
    // time, against the usual C types and the default.
    struct Field {
        Column column;
        std::string text;
    };
    const Field fields[] = {
        {{'C', 12}, "name 17     "},
        {{'C', 5}, "     "},
        {{'N', 11}, "     123456"},
        {{'N', 11}, "           "},
        {{'N', 10, 2}, "   -1234.50"},
        {{'N', 24}, "000000000000000000000017"},
        {{'N', 24}, "     -99999999999.000001"},
        {{'N', 24}, "   12345678901234567.125"},
        {{'N', 12}, "  1.5e3     "},
        {{'D'}, "2021-11-17"},
        {{'D'}, "          "},
        {{'D'}, "2021-1x-17"},
        {{'D'}, "0001/01/01"},
        {{'D'}, "1999-12-3 "},
        {{'S'}, "2021-11-17 08:30:05.123"},
        {{'T'}, "08:30:05.123"},
    };
    const int16_t c_types[] = {SQL_C_CHAR,   SQL_C_LONG,      SQL_C_SLONG, SQL_C_ULONG,
                               SQL_C_DOUBLE, SQL_C_TYPE_DATE, SQL_C_SHORT, SQL_C_DEFAULT};
    // SHARED uses one pointer for length and indicator, SEPARATE adds its own indicator pointer,
    // and NONE binds neither.
    enum Indicator { SHARED, SEPARATE, NONE };
    constexpr SQLLEN SHIFT = 64;  // bytes: the offset that sends the second binding through the table
    for (const Field& f : fields) {
        describe({f.column});
        set_row(f.text);
        for (int16_t c_type : c_types) {
            for (SQLLEN buffer_length : {SQLLEN{40}, SQLLEN{6}, SQLLEN{0}}) {
                for (Indicator mode : {SHARED, SEPARATE, NONE}) {
                    SCOPED_TRACE("field '" + f.text + "' C type " + std::to_string(c_type) + " buffer " +
                                 std::to_string(buffer_length) + " indicator mode " + std::to_string(mode));
                    struct Outcome {
                        // The data, lengths and indicators each span two SHIFT-sized halves, so
                        // both ways can be compared over the full arrays, guards included. data is
                        // aligned to 8 so the date and number structs can be written at either
                        // half.
                        alignas(8) unsigned char data[2 * SHIFT];
                        SQLLEN lengths[2 * SHIFT / sizeof(SQLLEN)];
                        SQLLEN indicators[2 * SHIFT / sizeof(SQLLEN)];
                        SQLRETURN rc;
                        std::string diagnostics;
                    } outcome[2];
                    for (int way = 0; way < 2; ++way) {
                        Outcome& o = outcome[way];
                        std::memset(o.data, 0xEE, sizeof o.data);
                        std::fill(std::begin(o.lengths), std::end(o.lengths), -7);
                        std::fill(std::begin(o.indicators), std::end(o.indicators), -7);
                        // Way 0 binds the second half directly; way 1 binds the first half and
                        // moves every pointer to the second half by the binding offset.
                        const SQLLEN at = way == 0 ? SHIFT : 0;
                        // The length slot lies at the same index in both ways: at /
                        // sizeof(SQLLEN), which is 8 for way 0 and 0 plus the offset for way 1.
                        SQLLEN* length = mode == NONE ? nullptr : o.lengths + at / sizeof(SQLLEN);
                        ASSERT_EQ(SQLBindCol(hstmt, 1, c_type, o.data + at, buffer_length, length),
                                  SQL_SUCCESS);
                        if (mode == SEPARATE)
                            desc_record(s->current_ard, 1, false)->indicator_ptr =
                                o.indicators + at / sizeof(SQLLEN);
                        SQLLEN offset = SHIFT;
                        s->current_ard->bind_offset_ptr = way == 0 ? nullptr : &offset;
                        diag_clear(&s->diagnostics);
                        o.rc = convert_bound_columns(s);
                        // All diagnostic records are joined in order, so the two ways must agree
                        // on every record and not just the first.
                        for (int i = 0; i < s->diagnostics.record_count; ++i)
                            o.diagnostics += std::string(s->diagnostics.records[i].sqlstate) + " " +
                                             s->diagnostics.records[i].message + "\n";
                        // The offset pointer points at a local of this iteration and is cleared so
                        // no later call follows it.
                        s->current_ard->bind_offset_ptr = nullptr;
                    }
                    EXPECT_EQ(outcome[0].rc, outcome[1].rc);
                    EXPECT_EQ(outcome[0].diagnostics, outcome[1].diagnostics);
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(outcome[0].data), sizeof outcome[0].data),
                              std::string(reinterpret_cast<char*>(outcome[1].data), sizeof outcome[1].data));
                    EXPECT_TRUE(std::equal(std::begin(outcome[0].lengths), std::end(outcome[0].lengths),
                                           std::begin(outcome[1].lengths)));
                    EXPECT_TRUE(std::equal(std::begin(outcome[0].indicators), std::end(outcome[0].indicators),
                                           std::begin(outcome[1].indicators)));
                }
            }
        }
    }
}

// Decimal text becomes the double nearest to it, as strtod rounds: short plain decimals,
// long ones, exponents and values at the edge of exact integers.
TEST_F(Convert, DoublesAreCorrectlyRounded) {
    describe({{'C', 32}});
    std::vector<std::string> texts = {"0.1",
                                      "0.3",
                                      "1.5",
                                      "-1234.50",
                                      "123456789012345.67",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "0.0000000000000000000001",
                                      "1.00000000000000000000001",
                                      "12.",
                                      ".5",
                                      "-0.0",
                                      "4.35",
                                      "2.675",
                                      "1e-5",
                                      "1234567.891",
                                      "1.2.3",
                                      "..5",
                                      "-.5",
                                      ".",
                                      "5.",
                                      "12345678",
                                      "1234567.8",
                                      "0.0000001",
                                      "9.9999999",
                                      "1.5e3",
                                      "25000.25",
                                      "-1.5-2",
                                      "12 34"};
    // A fixed-seed xorshift generator, so every run tries the same 2000 random texts.
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 2000; ++i) {
        // digits is 1 to 19 and point is 0 to digits. A point is inserted before digit number
        // point only when point is neither 0 nor digits: with 3 digits and point 1 the text is
        // "d.dd".
        const int digits = 1 + static_cast<int>(next() % 19), point = static_cast<int>(next() % (digits + 1));
        std::string t;
        for (int d = 0; d < digits; ++d) {
            if (d == point && point > 0) t += '.';
            t += static_cast<char>('0' + next() % 10);
        }
        texts.push_back(t);
    }
    // Numbers arrive right-aligned; the digits are read by words that must stay inside the
    // field, so every placement and fields narrower than a word are tried.
    for (const std::string& t : texts) {
        const int width = static_cast<int>(t.size());
        for (std::string field : {t + std::string(32 - width, ' '), std::string(32 - width, ' ') + t, t}) {
            SCOPED_TRACE("'" + field + "'");
            describe({{'C', static_cast<int>(field.size())}});
            set_row(field);
            double got = 0;
            SQLLEN ind = 0;
            ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_DOUBLE, &got, 0, &ind), SQL_SUCCESS);
            // The bytes are compared so that -0.0 and 0.0 count as different. For texts such as
            // "1.2.3" or "12 34", strtod reads only the leading number, and the driver must read
            // the same.
            EXPECT_EQ(bytes_of(got), bytes_of(std::strtod(t.c_str(), nullptr)));
        }
    }
}

// Integers of every length, signs and leading zeros, right- and left-aligned, against strtoll
// clamped to the 32-bit range.
TEST_F(Convert, IntegersOfEveryLength) {
    uint64_t seed = 0x2545F4914F6CDD1DULL;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+7",
                                      "2147483647",
                                      "2147483648",
                                      "-2147483648",
                                      "-2147483649",
                                      "0000000000000000000000000012",
                                      "99999999999999999999999",
                                      "12x34"};
    for (int i = 0; i < 1000; ++i) {
        // About one text in four is negative; each has 1 to 12 digits, so many overflow 32 bits.
        std::string t = next() % 4 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(next() % 12);
        for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + next() % 10);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        // strtoll saturates on texts that overflow 64 bits, such as the 23 nines, and the clamp
        // then gives INT32_MAX.
        const long long full = std::strtoll(t.c_str(), nullptr, 10);
        const int32_t expected = static_cast<int32_t>(std::clamp<long long>(
            full, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        const int width = static_cast<int>(t.size());
        // Left-aligned, right-aligned in a 30-byte field, and exactly as wide as the text.
        for (std::string field : {t + std::string(30 - width, ' '), std::string(30 - width, ' ') + t, t}) {
            SCOPED_TRACE("'" + field + "'");
            describe({{'N', static_cast<int>(field.size())}});
            set_row(field);
            int32_t got = 0;
            SQLLEN ind = 0;
            ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_LONG, &got, 0, &ind), SQL_SUCCESS);
            EXPECT_EQ(got, expected);
        }
    }
}

// Bound numbers are read in place when their field has the usual shape (blanks, then a few
// digits); every other shape goes the general way. Both must give what SQLGetData gives, for
// fields as wide as the server makes them and every placement of the digits.
TEST_F(Convert, BoundNumbersInPlaceMatchGetData) {
    std::vector<std::string> texts = {
        "0",     "7",    "42",  "12345678", "99999999",  "123456789", "00000012",  "-5",
        "+5",    "1.5",  ".5",  "5.",       "1234.50",   "1234567.8", "12345.678", "1.2.3",
        "12 34", "\t12", "1e3", "-1234.50", "0.0000001", "2147483647"};
    for (const std::string& t : texts) {
        for (int width = 1; width <= 30; ++width) {
            // Widths below the text's length are skipped, so every field holds the whole text.
            if (width < static_cast<int>(t.size())) continue;
            const std::string pad(width - t.size(), ' ');
            for (const std::string& field : {pad + t, t + pad}) {
                for (char column : {'N', 'C'}) {
                    SCOPED_TRACE("'" + field + "' column " + column);
                    describe({{column, width}});
                    set_row(field);
                    int32_t bound_long = -1, got_long = -1;
                    double bound_double = -1, got_double = -1;
                    SQLLEN bound_ind = -7, got_ind = -7;
                    // SQLGetData runs first and sets the expected value, indicator and return
                    // code, which the bound conversion of the same row must repeat.
                    const SQLRETURN long_rc = SQLGetData(hstmt, 1, SQL_C_LONG, &got_long, 0, &got_ind);
                    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &bound_long, 0, &bound_ind), SQL_SUCCESS);
                    EXPECT_EQ(convert_bound_columns(s), long_rc);
                    EXPECT_EQ(bound_long, got_long);
                    EXPECT_EQ(bound_ind, got_ind);
                    s->getdata_column = 0;
                    const SQLRETURN double_rc = SQLGetData(hstmt, 1, SQL_C_DOUBLE, &got_double, 0, &got_ind);
                    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_DOUBLE, &bound_double, 0, &bound_ind), SQL_SUCCESS);
                    EXPECT_EQ(convert_bound_columns(s), double_rc);
                    EXPECT_EQ(bytes_of(bound_double), bytes_of(got_double));
                    EXPECT_EQ(bound_ind, got_ind);
                    s->getdata_column = 0;
                    // Unbinding leaves the next iteration's SQLGetData-first order free of earlier
                    // bindings.
                    ASSERT_EQ(SQLFreeStmt(hstmt, SQL_UNBIND), SQL_SUCCESS);
                }
            }
        }
    }
}

// The fetch keeps what it worked out from the bindings until a descriptor changes: every
// way of changing a binding or the result must be seen by the next row.
TEST_F(Convert, BindingChangesReachTheNextRow) {
    struct Buffers {
        int32_t a = -1, b = -1;
        SQLLEN la = -7, lb = -7, extra = -7;
        char text[8] = "-";
    };
    // change alters the bindings or the result after one row has already been converted, and check
    // looks at the buffers after the next row.
    struct Case {
        const char* name;
        std::function<void(Buffers&, SQLHDESC ard)> change;
        std::function<void(const Buffers&)> check;
    };
    // Shared by reference with the cases, so the loop can free any explicit ARD a case left
    // allocated.
    SQLHDESC explicit_ard = nullptr;
    const Case cases[] = {
        {"SQLBindCol to another buffer",
         [&](Buffers& v, SQLHDESC) {
             ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v.b, 0, &v.lb), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             EXPECT_EQ(v.a, -1);
             EXPECT_EQ(v.b, 42);
             EXPECT_EQ(v.lb, 4);
         }},
        {"SQLBindCol to another type",
         [&](Buffers& v, SQLHDESC) {
             ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_CHAR, v.text, sizeof v.text, &v.lb), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             EXPECT_STREQ(v.text, "42");
             EXPECT_EQ(v.lb, 2);
         }},
        {"SQLSetDescField data pointer",
         [&](Buffers& v, SQLHDESC ard) {
             ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &v.b, 0), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             EXPECT_EQ(v.a, -1);
             EXPECT_EQ(v.b, 42);
         }},
        {"SQLSetDescField indicator pointer",
         [&](Buffers& v, SQLHDESC ard) {
             ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &v.extra, 0), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             // The new indicator pointer receives 0 while la, still the octet length pointer,
             // receives the length 4.
             EXPECT_EQ(v.extra, 0);
             EXPECT_EQ(v.la, 4);
         }},
        {"SQLFreeStmt SQL_UNBIND",
         [&](Buffers&, SQLHDESC) { ASSERT_EQ(SQLFreeStmt(hstmt, SQL_UNBIND), SQL_SUCCESS); },
         [](const Buffers& v) { EXPECT_EQ(v.a, -1); }},
        {"SQL_DESC_COUNT 0",
         [&](Buffers&, SQLHDESC ard) {
             ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, nullptr, 0), SQL_SUCCESS);
         },
         [](const Buffers& v) { EXPECT_EQ(v.a, -1); }},
        {"an explicit ARD",
         [&](Buffers& v, SQLHDESC) {
             // The newly allocated ARD has no binding of v.a, so from now on only v.b is written.
             ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_ard), SQL_SUCCESS);
             ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_APP_ROW_DESC, explicit_ard, 0), SQL_SUCCESS);
             ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v.b, 0, &v.lb), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             EXPECT_EQ(v.a, -1);
             EXPECT_EQ(v.b, 42);
         }},
        {"the explicit ARD freed",
         [&](Buffers& v, SQLHDESC) {
             ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_ard), SQL_SUCCESS);
             ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_APP_ROW_DESC, explicit_ard, 0), SQL_SUCCESS);
             ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v.b, 0, &v.lb), SQL_SUCCESS);
             ASSERT_EQ(convert_bound_columns(s), SQL_SUCCESS);
             ASSERT_EQ(v.b, 42);
             v.b = -1;
             ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_ard), SQL_SUCCESS);
             explicit_ard = nullptr;
         },
         [](const Buffers& v) {
             // Freeing the explicit ARD returns the statement to its implicit ARD, whose binding
             // of v.a is still in place.
             EXPECT_EQ(v.a, 42) << "back to the implicit ARD and its binding";
             EXPECT_EQ(v.b, -1);
         }},
        {"SQLCopyDesc into the ARD",
         [&](Buffers& v, SQLHDESC ard) {
             SQLHDESC source = nullptr;
             ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &source), SQL_SUCCESS);
             // The source descriptor is bound while it serves as the statement's ARD; the
             // statement then goes back to the implicit ARD, and the copy overwrites the implicit
             // ARD with that binding.
             ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_APP_ROW_DESC, source, 0), SQL_SUCCESS);
             ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v.b, 0, &v.lb), SQL_SUCCESS);
             ASSERT_EQ(SQLSetStmtAttr(hstmt, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
             ASSERT_EQ(SQLCopyDesc(source, ard), SQL_SUCCESS);
             ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, source), SQL_SUCCESS);
         },
         [](const Buffers& v) {
             EXPECT_EQ(v.a, -1);
             EXPECT_EQ(v.b, 42);
         }},
        {"a new result description",
         [&](Buffers&, SQLHDESC) {
             describe({{'N', 3}, {'N', 7}});
             // With widths 3 and 7 the row gives "  7" for column 1, so the still-bound v.a must
             // now read 7.
             set_row("  7     42");
         },
         [](const Buffers& v) { EXPECT_EQ(v.a, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe({{'N', 6}, {'C', 4}});
        set_row("    42abcd");
        ASSERT_EQ(SQLFreeStmt(hstmt, SQL_UNBIND), SQL_SUCCESS);
        Buffers v;
        // Each case starts from the same state: v.a bound to column 1 and one conversion already
        // done, so anything worked out from the bindings exists before the change.
        ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v.a, 0, &v.la), SQL_SUCCESS);
        ASSERT_EQ(convert_bound_columns(s), SQL_SUCCESS);
        ASSERT_EQ(v.a, 42);
        // The sentinels are reset so that the check sees only what the second conversion writes.
        v.a = -1, v.la = -7;
        SQLHDESC ard = nullptr;
        ASSERT_EQ(SQLGetStmtAttr(hstmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        c.change(v, ard);
        EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS) << first_diag();
        c.check(v);
        if (explicit_ard) {
            ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_ard), SQL_SUCCESS);
            explicit_ard = nullptr;
        }
        ASSERT_EQ(SQLFreeStmt(hstmt, SQL_UNBIND), SQL_SUCCESS);
    }
}
