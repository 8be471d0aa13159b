// The server's column types, description entries and number texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "codec/numbers.h"
#include "storage/fields.h"
#include "storage/types.h"

namespace qd {

// type_from_decl reads a declared SQL type, in any case and with spaces, into a kind, a size, a
// scale and a sized flag.
TEST(ServerValues, DeclaredTypes) {
    auto t = type_from_decl("VARCHAR(20)");
    EXPECT_EQ(t.kind, Kind::Text);
    EXPECT_EQ(t.size, 20);
    EXPECT_FALSE(type_from_decl("TEXT").sized);
    // A precision of 10 comes back as size 11, and field_width adds one more for a width of 12;
    // the expectations below pin both steps.
    t = type_from_decl("numeric(10, 2)");
    EXPECT_EQ(t.kind, Kind::Decimal);
    EXPECT_EQ(t.size, 11);
    EXPECT_EQ(t.scale, 2);
    EXPECT_EQ(field_width(t), 12);
    // Integer types get sizes without any length in the declaration: 20 for INTEGER, 6 for
    // SMALLINT.
    EXPECT_EQ(type_from_decl("INTEGER").size, 20);
    EXPECT_EQ(type_from_decl("SMALLINT").size, 6);
    EXPECT_EQ(type_from_decl("DATE").kind, Kind::Date);
    EXPECT_EQ(type_from_decl("TIME").kind, Kind::Time);
    EXPECT_EQ(type_from_decl("DATETIME").kind, Kind::Timestamp);
    EXPECT_EQ(type_from_decl("DOUBLE PRECISION").kind, Kind::Real);
    // A null declaration is accepted and yields Unknown.
    EXPECT_EQ(type_from_decl(nullptr).kind, Kind::Unknown);
}

// describe_columns joins one entry per column with no separator: the name, then a parenthesised
// list that starts with a type code such as N20, N9:2 or C5.
TEST(ServerValues, DescriptionEntries) {
    std::vector<ColumnInfo> cols(3);
    cols[0].name = "ID";
    // Braced as kind, size, scale and the sized flag; the Decimal column below prints its size and
    // scale as N9:2.
    cols[0].type = {Kind::Integer, 20, 0, true};
    cols[0].width = 20;
    cols[0].base_column = "ID";
    cols[0].base_table = "ORDERS";
    // The comma stays bare in the name but is escaped with a backslash where the name appears
    // again inside the list.
    cols[1].name = "Total, net";
    cols[1].type = {Kind::Decimal, 9, 2, true};
    cols[1].base_column = "AMOUNT";
    cols[1].base_table = "ORDERS";
    // Parentheses in a name come out as brackets, x[1], and an entry with no base column or table
    // ends its list with *.
    cols[2].name = "x(1)";
    cols[2].type = {Kind::Text, 5, 0, true};
    cols[2].width = 5;
    EXPECT_EQ(describe_columns(cols), "ID(N20,ID,,ORDERS)Total, net(N9:2,AMOUNT,Total\\, net)x[1](C5,,,*)");
}

TEST(ServerValues, ShortestDoubles) {
    char buf[64];
    // format_double takes the fewest significant digits, from 15 to 17, that read back as the same
    // double, so 0.1 stays 0.1.
    format_double(0.1, buf, sizeof buf);
    EXPECT_STREQ(buf, "0.1");
    format_double(2.718281828459045, buf, sizeof buf);
    EXPECT_STREQ(buf, "2.718281828459045");
    format_double(1e300, buf, sizeof buf);
    EXPECT_STREQ(buf, "1e+300");  // wider than the field in plain notation
    // Numeric fields carry no exponent where the plain form fits.
    format_double(-1.5e-7, buf, sizeof buf);
    EXPECT_STREQ(buf, "-0.00000015");
    format_double(1e-5, buf, sizeof buf);
    EXPECT_STREQ(buf, "0.00001");
    format_double(1e20, buf, sizeof buf);
    EXPECT_STREQ(buf, "100000000000000000000");
    format_double(1.25e-20, buf, sizeof buf);
    // At 24 characters the plain form is kept; the negative value needs 25 and falls back to
    // exponent notation.
    EXPECT_STREQ(buf, "0.0000000000000000000125");  // 24 characters: just fits
    format_double(-1.25e-20, buf, sizeof buf);
    EXPECT_STREQ(buf, "-1.25e-20");
}

// Numeric fields are written without printf now; their text must be printf's to the byte.
TEST(ServerValues, NumbersAreWrittenAsPrintfWritesThem) {
    // Several of these end in 5 at the second or third decimal, where %.*f rounds by the exact
    // binary value; 5e-324 is the smallest subnormal.
    std::vector<double> values = {0.0,        -0.0, 0.005, 0.015, 0.125,  2.675,  -1234567.891,
                                  123456.785, 1e15, 1e22,  1e300, -1e300, 5e-324, 1.5e-7,
                                  0.1,        2.5,  -0.5,  1e21,  1e-5,   1e20,   123456789012345678.0};
    // Values exact at a scale, as a DECIMAL column's are, and their neighbours.
    for (int k = -1500; k <= 1500; k += 7) {
        // k takes 429 values from -1500 to 1496, each giving five doubles: hundredths, quarters,
        // eighths, large multiples and tiny ones.
        for (double v : {k / 100.0, k / 4.0, k / 8.0, k * 1000003.0, k * 1e-9}) values.push_back(v);
    }
    // At 2^50 doubles are spaced 1/4 apart and just below 2^53 they are spaced 1 apart, so the
    // last digits of %f are exact.
    for (double v : {0x1p50, 0x1p50 - 1, 0x1p50 + 2, 0x1p53 - 1, 1e15 + 0.5, 11258999068426.24, -0.001})
        values.push_back(v);
    uint64_t bits = 0x9E3779B97F4A7C15u;
    while (values.size() < 5000) {  // doubles from every binade, both signs
        // One step of a 64-bit linear congruential generator; unsigned arithmetic wraps modulo
        // 2^64.
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double v;
        // Bits 52 to 62 are the exponent field; they are replaced by a value from 1 to 2046, so no
        // draw is zero, subnormal, infinite or NaN, while sign and mantissa stay random.
        uint64_t pattern = bits & ~(uint64_t{0x7FF} << 52);
        pattern |= (bits % 2046 + 1) << 52;  // finite exponents only
        memcpy(&v, &pattern, sizeof v);
        values.push_back(v);
    }
    // The former way of format_double: %.15g to %.17g until it reads back, plain when it fits.
    auto by_printf = [](double v) {
        char buf[64];
        for (int precision = 15; precision <= 17; ++precision) {
            snprintf(buf, sizeof buf, "%.*g", precision, v);
            // %.17g always reads back for a double, so the loop ends there at the latest.
            if (precision == 17 || strtod(buf, nullptr) == v) break;
        }
        const char* e = strchr(buf, 'e');
        if (!e) return std::string(buf);
        int exponent = atoi(e + 1), digits = 0;
        // Counts the significant digits before the exponent; sign and point are not counted.
        for (const char* p = buf; p < e; ++p) digits += *p >= '0' && *p <= '9';
        char plain[64];
        // Worked example: -1.5e-7 prints as -1.5e-07; two digits and exponent -7 give 2 - 1 + 7 =
        // 8 decimals, hence -0.00000015. A non-negative exponent uses no decimals, so 1e20 becomes
        // 21 digits.
        int m = snprintf(plain, sizeof plain, "%.*f", exponent < 0 ? digits - 1 - exponent : 0, v);
        return m <= REAL_WIDTH ? std::string(plain) : std::string(buf);
    };
    for (double v : values) {
        char buf[96], want[512];
        for (int decimals : {0, 1, 2, 3, 7, 15}) {
            int n = snprintf(want, sizeof want, "%.*f", decimals, v);
            int got = fixed_decimals(v, decimals, buf, sizeof buf);
            // When printf's text and its terminator would not fit the 96-byte buffer,
            // fixed_decimals must return the buffer size instead of a length; 1e300 at no decimals
            // needs 301 characters and takes that branch.
            if (n < static_cast<int>(sizeof buf))
                EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), want) << decimals;
            else
                EXPECT_EQ(got, static_cast<int>(sizeof buf)) << want;
        }
        // format_double returns the length it wrote and is given 64 bytes, less than buf holds.
        int n = format_double(v, buf, 64);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), by_printf(v));
    }
}

// A date or time field is the value parsed and written again: text already in the field's form
// goes across as it is only when every part is in range.
TEST(ServerValues, DateTimeFields) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // SELECT ?1 hands the bound text straight back, so put_field reads it as a result value.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1", -1, &stmt, nullptr), SQLITE_OK);
    // The cases show that a leading space or a trailing time on a date is dropped, seconds up to
    // 61 pass but 62 do not, hour 24 is refused, a short time is padded to hh:mm:ss.mmm, and a
    // bare date as timestamp gets midnight.
    struct Case {
        Kind kind;
        const char* text;
        const char* field;  // null: refused with 22007
    } cases[] = {
        {Kind::Date, "2020-02-29", "2020-02-29"},
        {Kind::Date, " 2020-02-29", "2020-02-29"},
        {Kind::Date, "2020-02-29T10:00:00", "2020-02-29"},
        {Kind::Date, "2020-13-01", nullptr},
        {Kind::Date, "2020-00-10", nullptr},
        {Kind::Date, "2020-02-32", nullptr},
        {Kind::Date, "2020-1-011", nullptr},
        {Kind::Date, "12:00:00.000", nullptr},
        {Kind::Time, "23:59:61.999", "23:59:61.999"},
        {Kind::Time, "12:34", "12:34:00.000"},
        {Kind::Time, "12:34:56.7", "12:34:56.700"},
        {Kind::Time, "24:00:00.000", nullptr},
        {Kind::Time, "12:60:00.000", nullptr},
        {Kind::Time, "12:00:62.000", nullptr},
        {Kind::Timestamp, "2020-02-29 23:59:59.123", "2020-02-29 23:59:59.123"},
        {Kind::Timestamp, "2020-02-29T23:59:59.123", "2020-02-29 23:59:59.123"},
        {Kind::Timestamp, "2020-02-29 23:59:59.123Z", "2020-02-29 23:59:59.123"},
        {Kind::Timestamp, "2020-02-29", "2020-02-29 00:00:00.000"},
        {Kind::Timestamp, "2020-12-31 25:00:00.000", nullptr},
        {Kind::Timestamp, "2020-12-00 10:00:00.000", nullptr},
        {Kind::Timestamp, "2020-12-31 10:00:00,000", nullptr},
    };
    for (const Case& c : cases) {
        ColumnInfo info;
        // Size is left at 0; field_width derives the width from the kind alone.
        info.type = {c.kind, 0, 0, true};
        info.width = field_width(info.type);
        // SQLITE_STATIC makes SQLite use the pointer without copying, which the string literals
        // outlive.
        sqlite3_bind_text(stmt, 1, c.text, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        Reply out;
        SqlError err;
        // put_field either appends the field's text to out and returns true, or fills err and
        // returns false.
        bool ok = put_field(stmt, 0, info, out, err);
        EXPECT_EQ(ok, c.field != nullptr) << c.text;
        if (ok)
            EXPECT_EQ(out.bytes(), c.field) << c.text;
        else
            EXPECT_EQ(err.state, "22007") << c.text;
        // Reset lets the same statement be bound and stepped again for the next case.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // The statement is finalized first; sqlite3_close returns SQLITE_BUSY while one is still open.
    sqlite3_close(db);
}

}  // namespace qd
