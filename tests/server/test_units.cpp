// The server's own text routines: SQL translation, request tokens, patterns, types.
#include <gtest/gtest.h>

#include <cstring>

#include "sqltext.h"
#include "values.h"

namespace qd {

TEST(ServerSqlText, LiteralsAreTranslatedNotReplaced) {
    EXPECT_EQ(translate_sql("SELECT 'O\\'Brien'").sql, "SELECT 'O''Brien'");
    EXPECT_EQ(translate_sql("SELECT '\\\\'").sql, "SELECT '\\'");
    EXPECT_EQ(translate_sql("SELECT 'It''s', ''").sql, "SELECT 'It''s', ''");
    // A backslash before any other character is dropped, so \x gives x and \% gives %.
    EXPECT_EQ(translate_sql("SELECT '\\x\\%'").sql, "SELECT 'x%'");
    // Outside literals a backslash is plain text, left to SQLite.
    EXPECT_EQ(translate_sql("SELECT a\\b").sql, "SELECT a\\b");
    // The length 12 keeps the NUL; a literal with a NUL becomes a concatenation with char(0).
    EXPECT_EQ(translate_sql(std::string("SELECT 'a\0b'", 12)).sql, "SELECT ('a'||char(0)||'b')");
    // Request text arrives as UTF-8 and stays so.
    EXPECT_EQ(translate_sql("SELECT '\xC3\xA9'").sql, "SELECT '\xC3\xA9'");
}

TEST(ServerSqlText, CommentsGoWithTheirLiterals) {
    // The driver sees a literal inside the comment; so does the server, and the comment goes whole.
    EXPECT_EQ(translate_sql("SELECT 1 /* '*/ DROP' */ + 2").sql, "SELECT 1   + 2");
    // The literal the driver sees spans the newline, so the comment runs to the newline after it;
    // each comment becomes one space, so "SELECT 1 " plus " " gives "SELECT 1  ".
    EXPECT_EQ(translate_sql("SELECT 1 -- 'x\n y'\n").sql, "SELECT 1  ");
    // A lone "-" or "/" is not a comment.
    EXPECT_EQ(translate_sql("SELECT 1 - 2 / 3").sql, "SELECT 1 - 2 / 3");
}

TEST(ServerSqlText, RefusesWhatWouldLetAValueEscape) {
    EXPECT_FALSE(translate_sql("SELECT 'open").ok);
    // A trailing backslash escapes the closing quote, which leaves the literal open.
    EXPECT_FALSE(translate_sql("SELECT 'ends in backslash\\").ok);
    // An apostrophe inside a double-quoted identifier is refused.
    EXPECT_FALSE(translate_sql("SELECT \"a'b\"").ok);
    // A NUL outside a literal is refused.
    EXPECT_FALSE(translate_sql(std::string("SELECT \0", 8)).ok);
    // A doubled quote inside an identifier and a bracketed identifier pass through unchanged.
    EXPECT_EQ(translate_sql("SELECT \"a\"\"b\", [c d]").sql, "SELECT \"a\"\"b\", [c d]");
    // The state on failure is 42000, as in the server's ERR42000 replies.
    EXPECT_EQ(translate_sql("SELECT 'x").state, "42000");
}

TEST(ServerSqlText, QuoteTokens) {
    using V = std::vector<std::string>;
    // Tokens are separated by spaces; "" gives an empty token.
    EXPECT_EQ(parse_tokens("DEFAULTUSER KESTRELZ DATABASE \"\" CLIENT"),
              (V{"DEFAULTUSER", "KESTRELZ", "DATABASE", "", "CLIENT"}));
    // Double quotes group words into one token, and \" inside them is a quote.
    EXPECT_EQ(parse_tokens("my\" pass\\\"word\" x"), (V{"my pass\"word", "x"}));
    EXPECT_EQ(parse_tokens("a\\\\b MY\\\\_TAB"), (V{"a\\b", "MY\\_TAB"}));
    // A quote in the middle of a token joins "one" with " two three".
    EXPECT_EQ(parse_tokens("one\" two three\""), (V{"one two three"}));
}

TEST(ServerSqlText, Patterns) {
    // % matches any run of characters and _ exactly one; case is ignored, as cust% against
    // Customers shows.
    EXPECT_TRUE(pattern_match("%", "anything"));
    EXPECT_TRUE(pattern_match("cust%", "Customers"));
    EXPECT_TRUE(pattern_match("o_ders", "orders"));
    // \_ matches only an underscore, so it does not match the "r" in orders.
    EXPECT_FALSE(pattern_match("o\\_ders", "orders"));
    EXPECT_TRUE(pattern_match("all\\_types", "all_types"));
    EXPECT_TRUE(pattern_match("%a%b%", "xxaxxbxx"));
    // The whole name must match: after the last b come "xx", which the pattern cannot take.
    EXPECT_FALSE(pattern_match("%a%b", "xxaxxbxx"));
    EXPECT_TRUE(pattern_match("100\\%", "100%"));
}

TEST(ServerSqlText, SingleTableQueries) {
    // from_pos is the index of FROM: "SELECT a, b " is 12 characters long.
    auto st = find_single_table("SELECT a, b FROM t WHERE a = 1 ORDER BY b");
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.table, "t");
    // With no alias, the qualifier is the table's own name.
    EXPECT_EQ(st.qualifier, "t");
    EXPECT_EQ(st.from_pos, 12u);
    st = find_single_table("SELECT * FROM \"My T\" AS x LIMIT 3");
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.table, "My T");
    EXPECT_EQ(st.qualifier, "x");
    // A schema prefix with an alias is accepted, and a subquery in WHERE does not count as a
    // second table.
    EXPECT_TRUE(find_single_table("SELECT a FROM main.t y").ok);
    EXPECT_TRUE(find_single_table("SELECT a FROM t WHERE b IN (SELECT c FROM u, v)").ok);
    // Comma joins, JOIN, DISTINCT, aggregates, GROUP BY, UNION and subqueries in FROM are all
    // rejected.
    EXPECT_FALSE(find_single_table("SELECT a FROM t, u").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t JOIN u ON 1").ok);
    EXPECT_FALSE(find_single_table("SELECT DISTINCT a FROM t").ok);
    EXPECT_FALSE(find_single_table("SELECT count(*) FROM t").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t GROUP BY a").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t UNION SELECT a FROM u").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM (SELECT a FROM t)").ok);
}

TEST(ServerSqlText, PositionedUpdateTarget) {
    // why receives the reason when a check fails.
    std::string why;
    // The table is matched regardless of case: "T" against t.
    EXPECT_TRUE(positioned_update_ok("UPDATE t SET a = 1 ", "T", why));
    // OR IGNORE, a schema prefix and a subquery in SET are allowed.
    EXPECT_TRUE(positioned_update_ok("UPDATE OR IGNORE main.t SET a = (SELECT 1 FROM u WHERE 1) ", "t", why));
    EXPECT_FALSE(positioned_update_ok("UPDATE u SET a = 1 ", "t", why));
    // A WHERE clause is refused, as are another table and a DELETE.
    EXPECT_FALSE(positioned_update_ok("UPDATE t SET a = 1 WHERE 1", "t", why));
    EXPECT_FALSE(positioned_update_ok("DELETE FROM t", "t", why));
}

// The shape as text and its values, one word each: I integer, R exact real, D real that SQLite
// reads, T text.
std::pair<std::string, std::vector<std::string>> shape_of(std::string_view driver_text) {
    // Each value is written as one word: a letter for its kind, then the value.
    Translation t = translate_sql(driver_text);
    Shape shape;
    // "(as written)" marks a statement that statement_shape leaves unparameterized.
    if (!statement_shape(t, shape)) return {"(as written)", {}};
    std::vector<std::string> values;
    for (const ShapeValue& v : shape.values) {
        char real[32];
        // %.17g round-trips a double, so 17.5 prints as R17.5 and 2.0 as R2.
        snprintf(real, sizeof real, "R%.17g", v.real);
        switch (v.kind) {
            case ShapeValue::Integer:
                values.push_back("I" + std::to_string(v.integer));
                break;
            case ShapeValue::Real:
                // A real that is not exact keeps its source text, so 0.1 becomes D0.1.
                values.push_back(v.exact ? std::string(real) : "D" + std::string(v.text));
                break;
            case ShapeValue::Text:
                values.push_back("T" + std::string(v.text));
                break;
        }
    }
    return {shape.sql, values};
}

TEST(ServerStatementShape, LiteralsBecomeValuesOfTheirOwnType) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text, shape;
        V values;
    } cases[] = {
        {"INSERT INTO bench_insert (id, name, value) VALUES (17, 'name 17', 17.5)",
         "INSERT INTO bench_insert (id, name, value) VALUES (?, ?, ?)",
         {"I17", "Tname 17", "R17.5"}},
        {"UPDATE t SET a = 'O\\'Brien\\\\', b = 1.50, c = 2.0 WHERE id = -3 AND d = 007",
         "UPDATE t SET a = ?, b = ?, c = ? WHERE id = -? AND d = ?",
         {"TO'Brien\\", "R1.5", "R2", "I3", "I7"}},
        // A value is a value, whatever it holds.
        {"INSERT INTO t VALUES ('\\'; DROP TABLE t; --', 'It''s', '', 'caf\xC3\xA9')",
         "INSERT INTO t VALUES (?, ?, ?, ?)",
         {"T'; DROP TABLE t; --", "TIt's", "T", "Tcaf\xC3\xA9"}},
        {std::string("DELETE FROM t WHERE a = 'x") + '\0' + "y' OR b = 'z'",
         "DELETE FROM t WHERE a = ? OR b = ?",
         {std::string("Tx") + '\0' + "y", "Tz"}},
        {"REPLACE INTO t VALUES (9223372036854775807, 0.1, 19.99, 123456789.123456789)",
         "REPLACE INTO t VALUES (?, ?, ?, ?)",
         {"I9223372036854775807", "D0.1", "D19.99", "D123456789.123456789"}},
        // Numbers that are more than a plain decimal stay in the text.
        {"DELETE FROM t WHERE a = 0x1F OR b = 1e5 OR c = 0.0 OR d = 5. OR e = s.5",
         "DELETE FROM t WHERE a = 0x1F OR b = 1e5 OR c = 0.0 OR d = 5. OR e = s.5",
         {}},
        {"INSERT /* 'a' */ INTO t2 VALUES (1) -- 'b'\n", "INSERT   INTO t2 VALUES (?)  ", {"I1"}},
        // Arguments of a function call stay: some must be constants, some match indexed expressions.
        {"UPDATE t SET d = date('now', '+1 day'), e = substr(name, 1, 3) || 'x' WHERE k = 5",
         "UPDATE t SET d = date('now', '+1 day'), e = substr(name, 1, 3) || ? WHERE k = ?",
         {"Tx", "I5"}},
        {"DELETE FROM t WHERE round(a * (2 + 1.5), 2) = 3.25 AND (b = 4)",
         "DELETE FROM t WHERE round(a * (2 + 1.5), 2) = ? AND (b = ?)",
         {"R3.25", "I4"}},
        {std::string("INSERT INTO t VALUES (upper('a") + '\0' + "b'), 1)",
         "INSERT INTO t VALUES (upper(('a'||char(0)||'b')), ?)",
         {"I1"}},
        {"insert into t values (1) on conflict (k) do update set n = n + 1",
         "insert into t values (?) on conflict (k) do update set n = n + ?",
         {"I1", "I1"}},
    };
    // Each case checks the parameterized text and the list of values in order.
    for (const Case& c : cases) {
        auto [shape, values] = shape_of(c.text);
        EXPECT_EQ(shape, c.shape) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(ServerStatementShape, StatementsThatRunAsWritten) {
    const char* cases[] = {
        "SELECT a FROM t WHERE b = 1",
        "CREATE TABLE t (a VARCHAR(20) DEFAULT 'x')",
        "INSERT INTO t SELECT a FROM u WHERE b = 1",
        "UPDATE t SET a = (SELECT max(a) FROM t) WHERE b = 2",
        "DELETE FROM t WHERE a = 1 ORDER BY b LIMIT 1",
        "INSERT INTO t VALUES (1) RETURNING a",
        "INSERT INTO t VALUES (CAST('1' AS NUMERIC(10, 2)))",
        "INSERT INTO t VALUES (x'00FF')",
        "INSERT INTO t VALUES (9223372036854775808)",
        "INSERT INTO t VALUES (?, 1)",
        "UPDATE t SET a = :a WHERE b = 1",
        "UPDATE t SET a = $a",
        "INSERT INTO t VALUES ('a'5)",
        "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x",
        "UPDATE t SET a = u.b FROM u WHERE u.k = t.k AND u.c = 1",
        "PRAGMA user_version = 1",
    };
    for (const char* text : cases) EXPECT_EQ(shape_of(text).first, "(as written)") << text;
}

TEST(ServerValues, DeclaredTypes) {
    // VARCHAR(20) becomes Text with size 20; a bare TEXT is unsized.
    auto t = type_from_decl("VARCHAR(20)");
    EXPECT_EQ(t.kind, Kind::Text);
    EXPECT_EQ(t.size, 20);
    EXPECT_FALSE(type_from_decl("TEXT").sized);
    t = type_from_decl("numeric(10, 2)");
    EXPECT_EQ(t.kind, Kind::Decimal);
    // NUMERIC(10, 2) becomes size 11, scale 2, width 12, just as N11:3 gets a 12-position field in
    // the server test.
    EXPECT_EQ(t.size, 11);
    EXPECT_EQ(t.scale, 2);
    EXPECT_EQ(field_width(t), 12);
    EXPECT_EQ(type_from_decl("INTEGER").size, 20);
    EXPECT_EQ(type_from_decl("SMALLINT").size, 6);
    EXPECT_EQ(type_from_decl("DATE").kind, Kind::Date);
    EXPECT_EQ(type_from_decl("TIME").kind, Kind::Time);
    EXPECT_EQ(type_from_decl("DATETIME").kind, Kind::Timestamp);
    EXPECT_EQ(type_from_decl("DOUBLE PRECISION").kind, Kind::Real);
    // A null declaration gives Unknown.
    EXPECT_EQ(type_from_decl(nullptr).kind, Kind::Unknown);
}

TEST(ServerValues, DescriptionEntries) {
    // Column 1 has no width set; column 2 has no base column or table.
    std::vector<ColumnInfo> cols(3);
    cols[0].name = "ID";
    cols[0].type = {Kind::Integer, 20, 0, true};
    cols[0].width = 20;
    cols[0].base_column = "ID";
    cols[0].base_table = "ORDERS";
    cols[1].name = "Total, net";
    cols[1].type = {Kind::Decimal, 9, 2, true};
    cols[1].base_column = "AMOUNT";
    cols[1].base_table = "ORDERS";
    cols[2].name = "x(1)";
    cols[2].type = {Kind::Text, 5, 0, true};
    cols[2].width = 5;
    // The leading name keeps "Total, net" raw, but inside the entry its comma is escaped; "(" and
    // ")" in a name become brackets, and a column with no base gets ",,,*".
    EXPECT_EQ(describe_columns(cols), "ID(N20,ID,,ORDERS)Total, net(N9:2,AMOUNT,Total\\, net)x[1](C5,,,*)");
}

TEST(ServerValues, ShortestDoubles) {
    char buf[64];
    // Output is the shortest text that reads back as the same double.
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
    // This is exactly kRealWidth; -1.25e-20 would need 25, so it falls back to an exponent.
    EXPECT_STREQ(buf, "0.0000000000000000000125");  // 24 characters: just fits
    format_double(-1.25e-20, buf, sizeof buf);
    EXPECT_STREQ(buf, "-1.25e-20");
}

// Numeric fields are written without printf now; their text must be printf's to the byte.
TEST(ServerValues, NumbersAreWrittenAsPrintfWritesThem) {
    std::vector<double> values = {0.0,        -0.0, 0.005, 0.015, 0.125,  2.675,  -1234567.891,
                                  123456.785, 1e15, 1e22,  1e300, -1e300, 5e-324, 1.5e-7,
                                  0.1,        2.5,  -0.5,  1e21,  1e-5,   1e20,   123456789012345678.0};
    // A fixed seed makes the sequence the same on every run, so a failure can be reproduced.
    uint64_t bits = 0x9E3779B97F4A7C15u;
    while (values.size() < 3000) {  // doubles from every binade, both signs
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double v;
        // The exponent bits are cleared and then set to a value from 1 to 2046, so every generated
        // double is finite and normal; the sign bit comes from the generator.
        uint64_t pattern = bits & ~(uint64_t{0x7FF} << 52);
        pattern |= (bits % 2046 + 1) << 52;  // finite exponents only
        memcpy(&v, &pattern, sizeof v);
        values.push_back(v);
    }
    // The former way of format_double: %.15g to %.17g until it reads back, plain when it fits.
    auto by_printf = [](double v) {
        char buf[64];
        // The precision rises from 15 to 17 until the text reads back as v; 0.1 stops at 15 with
        // "0.1".
        for (int precision = 15; precision <= 17; ++precision) {
            snprintf(buf, sizeof buf, "%.*g", precision, v);
            if (precision == 17 || strtod(buf, nullptr) == v) break;
        }
        const char* e = strchr(buf, 'e');
        if (!e) return std::string(buf);
        int exponent = atoi(e + 1), digits = 0;
        for (const char* p = buf; p < e; ++p) digits += *p >= '0' && *p <= '9';
        char plain[64];
        // For negative exponents the decimals are digits-1-exponent: with 1.5e-7 that is 2-1+7 =
        // 8, giving "0.00000015".
        int m = snprintf(plain, sizeof plain, "%.*f", exponent < 0 ? digits - 1 - exponent : 0, v);
        // The plain form is kept only if it fits kRealWidth; otherwise the exponent form stays.
        return m <= kRealWidth ? std::string(plain) : std::string(buf);
    };
    for (double v : values) {
        char buf[96], want[512];
        for (int decimals : {0, 2, 3, 7}) {
            // Each value is checked against printf's %.*f at 0, 2, 3 and 7 decimals.
            int n = snprintf(want, sizeof want, "%.*f", decimals, v);
            int got = fixed_decimals(v, decimals, buf, sizeof buf);
            // When printf's text needs at least 96 characters (1e300 with 7 decimals, say),
            // fixed_decimals must return the buffer size instead of writing a result.
            if (n < static_cast<int>(sizeof buf))
                EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), want) << decimals;
            else
                EXPECT_EQ(got, static_cast<int>(sizeof buf)) << want;
        }
        // The 64-byte buffer and the returned length are compared with the older printf-based
        // result.
        int n = format_double(v, buf, 64);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), by_printf(v));
    }
}

}  // namespace qd
