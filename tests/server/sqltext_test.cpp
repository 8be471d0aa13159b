// The server's own text routines: SQL translation, request tokens, patterns, statement shapes.
#include <gtest/gtest.h>

#include <cstring>

#include "sql/pattern.h"
#include "sql/shape.h"
#include "sql/single_table.h"
#include "sql/translate.h"
#include "wire/tokens.h"

namespace qd {

TEST(ServerSqlText, LiteralsAreTranslatedNotReplaced) {
    EXPECT_EQ(translate_sql("SELECT 'O\\'Brien'").sql, "SELECT 'O''Brien'");
    EXPECT_EQ(translate_sql("SELECT '\\\\'").sql, "SELECT '\\'");
    EXPECT_EQ(translate_sql("SELECT 'It''s', ''").sql, "SELECT 'It''s', ''");
    EXPECT_EQ(translate_sql("SELECT '\\x\\%'").sql, "SELECT 'x%'");
    // Outside literals a backslash is plain text, left to SQLite.
    EXPECT_EQ(translate_sql("SELECT a\\b").sql, "SELECT a\\b");
    // The explicit length 12 keeps the NUL; a NUL inside a literal becomes a char(0) concatenation
    // in parentheses.
    EXPECT_EQ(translate_sql(std::string("SELECT 'a\0b'", 12)).sql, "SELECT ('a'||char(0)||'b')");
    // Request text arrives as UTF-8 and stays so.
    EXPECT_EQ(translate_sql("SELECT '\xC3\xA9'").sql, "SELECT '\xC3\xA9'");
}

TEST(ServerSqlText, CommentsGoWithTheirLiterals) {
    // The driver sees a literal inside the comment; so does the server, and the comment goes whole.
    EXPECT_EQ(translate_sql("SELECT 1 /* '*/ DROP' */ + 2").sql, "SELECT 1   + 2");
    // The newline inside the literal does not end the line comment; the comment and its closing
    // newline become one blank.
    EXPECT_EQ(translate_sql("SELECT 1 -- 'x\n y'\n").sql, "SELECT 1  ");
    // A lone minus or slash is an operator and stays as it is.
    EXPECT_EQ(translate_sql("SELECT 1 - 2 / 3").sql, "SELECT 1 - 2 / 3");
}

// Whatever starts a literal, a comment or a quoted identifier is seen at any place in a long text.
TEST(ServerSqlText, SpecialCharactersAtEveryOffset) {
    // Each pair is an input piece and its expected translation, with a comment replaced by one
    // blank and a line comment taking its newline with it.
    const std::pair<std::string, std::string> pieces[] = {
        {"'x''y\\'z' ", "'x''y''z' "}, {"/* c */ ", "  "},   {"-- c\n", " "},      {"- / ", "- / "},
        {"\"a b\" ", "\"a b\" "},      {"[a b] ", "[a b] "}, {"`a b` ", "`a b` "},
    };
    // k runs from 0 to 39, so each piece starts at every offset from 0 to 39 with the same run of
    // letters after it.
    for (size_t k = 0; k < 40; ++k) {
        std::string plain(k, 'a');
        for (const auto& [text, sql] : pieces) {
            Translation t = translate_sql(plain + text + plain);
            EXPECT_TRUE(t.ok) << k << text;
            EXPECT_EQ(t.sql, plain + sql + plain) << k << text;
        }
        // Each refused input must carry a message containing the stated reason.
        const std::pair<std::string, const char*> refused[] = {
            {std::string(1, '\0'), "NUL character outside"},
            {"[a'b]", "inside a quoted identifier"},
            {"\"a'b\"", "inside a quoted identifier"},
            {"`a'b`", "inside a quoted identifier"},
        };
        for (const auto& [text, why] : refused) {
            Translation t = translate_sql(plain + text + plain);
            EXPECT_FALSE(t.ok) << k << text;
            EXPECT_NE(t.message.find(why), std::string::npos) << k << text << ": " << t.message;
        }
    }
}

TEST(ServerSqlText, RefusesWhatWouldLetAValueEscape) {
    EXPECT_FALSE(translate_sql("SELECT 'open").ok);
    // The C string ends in a single backslash with no closing quote, so the literal is never
    // closed.
    EXPECT_FALSE(translate_sql("SELECT 'ends in backslash\\").ok);
    EXPECT_FALSE(translate_sql("SELECT \"a'b\"").ok);
    EXPECT_FALSE(translate_sql(std::string("SELECT \0", 8)).ok);
    // A doubled double quote inside a quoted identifier is accepted and passed on unchanged.
    EXPECT_EQ(translate_sql("SELECT \"a\"\"b\", [c d]").sql, "SELECT \"a\"\"b\", [c d]");
    // A refused translation carries its SQL state.
    EXPECT_EQ(translate_sql("SELECT 'x").state, "42000");
}

TEST(ServerSqlText, QuoteTokens) {
    using V = std::vector<std::string>;
    // Blanks split tokens, and a pair of double quotes gives an empty token.
    EXPECT_EQ(parse_tokens("DEFAULTUSER KESTRELZ DATABASE \"\" CLIENT"),
              (V{"DEFAULTUSER", "KESTRELZ", "DATABASE", "", "CLIENT"}));
    // A double quote can start in the middle of a token and groups the blanks up to the closing
    // one; a backslash before a quote gives the quote itself.
    EXPECT_EQ(parse_tokens("my\" pass\\\"word\" x"), (V{"my pass\"word", "x"}));
    // A double backslash gives one backslash, so "MY\_TAB" keeps its escape for pattern matching.
    EXPECT_EQ(parse_tokens("a\\\\b MY\\\\_TAB"), (V{"a\\b", "MY\\_TAB"}));
    EXPECT_EQ(parse_tokens("one\" two three\""), (V{"one two three"}));
}

TEST(ServerSqlText, Patterns) {
    EXPECT_TRUE(pattern_match("%", "anything"));
    // Matching ignores case: "cust%" matches "Customers".
    EXPECT_TRUE(pattern_match("cust%", "Customers"));
    EXPECT_TRUE(pattern_match("o_ders", "orders"));
    EXPECT_FALSE(pattern_match("o\\_ders", "orders"));
    EXPECT_TRUE(pattern_match("all\\_types", "all_types"));
    EXPECT_TRUE(pattern_match("%a%b%", "xxaxxbxx"));
    // The pattern must cover the whole name, and this text ends in "xx" after its last b.
    EXPECT_FALSE(pattern_match("%a%b", "xxaxxbxx"));
    // A backslash makes % and _ stand for themselves.
    EXPECT_TRUE(pattern_match("100\\%", "100%"));
}

TEST(ServerSqlText, SingleTableQueries) {
    auto st = find_single_table("SELECT a, b FROM t WHERE a = 1 ORDER BY b");
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.table, "t");
    EXPECT_EQ(st.qualifier, "t");
    // from_pos is the index of FROM: "SELECT a, b " is 12 characters long.
    EXPECT_EQ(st.from_pos, 12u);
    st = find_single_table("SELECT * FROM \"My T\" AS x LIMIT 3");
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.table, "My T");
    // The qualifier is the alias when one is given, else the table name.
    EXPECT_EQ(st.qualifier, "x");
    EXPECT_TRUE(find_single_table("SELECT a FROM main.t y").ok);
    // The comma inside the subquery of WHERE does not count as a second table.
    EXPECT_TRUE(find_single_table("SELECT a FROM t WHERE b IN (SELECT c FROM u, v)").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t, u").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t JOIN u ON 1").ok);
    EXPECT_FALSE(find_single_table("SELECT DISTINCT a FROM t").ok);
    EXPECT_FALSE(find_single_table("SELECT count(*) FROM t").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t GROUP BY a").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM t UNION SELECT a FROM u").ok);
    EXPECT_FALSE(find_single_table("SELECT a FROM (SELECT a FROM t)").ok);
}

// The table is compared without regard to case, and OR IGNORE, a schema prefix and a subquery in
// SET are all accepted; another table, a WHERE of its own or a statement other than UPDATE are
// refused.
TEST(ServerSqlText, PositionedUpdateTarget) {
    std::string why;
    EXPECT_TRUE(positioned_update_ok("UPDATE t SET a = 1 ", "T", why));
    EXPECT_TRUE(positioned_update_ok("UPDATE OR IGNORE main.t SET a = (SELECT 1 FROM u WHERE 1) ", "t", why));
    EXPECT_FALSE(positioned_update_ok("UPDATE u SET a = 1 ", "t", why));
    EXPECT_FALSE(positioned_update_ok("UPDATE t SET a = 1 WHERE 1", "t", why));
    EXPECT_FALSE(positioned_update_ok("DELETE FROM t", "t", why));
}

// The shape as text and its values, one word each: I integer, R exact real, D real that SQLite
// reads, T text.
std::vector<std::string> value_words(const Shape& shape) {
    std::vector<std::string> values;
    for (const ShapeValue& v : shape.values) {
        char real[32];
        // Formatted for every value; %.17g prints 17.5 as "R17.5" and 2.0 as "R2".
        snprintf(real, sizeof real, "R%.17g", v.real);
        switch (v.kind) {
            case ShapeValue::Integer:
                values.push_back("I" + std::to_string(v.integer));
                break;
            case ShapeValue::Real:
                // An exact real is shown by its number, any other real by its text, so 0.1 shows
                // as "D0.1".
                values.push_back(v.exact ? std::string(real) : "D" + std::string(v.text));
                break;
            case ShapeValue::Text:
                values.push_back("T" + std::string(v.text));
                break;
        }
    }
    return values;
}

std::pair<std::string, std::vector<std::string>> shape_of(std::string_view driver_text) {
    Translation t = translate_sql(driver_text);
    Shape shape;
    // A statement that cannot be shaped is reported as "(as written)" with no values.
    if (!statement_shape(t, shape)) return {"(as written)", {}};
    return {shape.sql, value_words(shape)};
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
    // Each case checks both the parameterised text and the typed values, in the order they appear.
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

// A statement that differs from the last one shaped only in its values is known without the scans,
// and comes out as statement_shape makes it; any other difference takes the long way.
TEST(ServerStatementShape, NextStatementOfTheSameShape) {
    const std::string insert = "INSERT INTO bench_insert (id, name, value) VALUES (17, 'name 17', 17.5)";
    const std::string dated = "UPDATE t SET d = date('now', '+1 day'), e = 'x' WHERE k = 5";
    struct Case {
        std::string first, next;
        bool known;
    } cases[] = {
        {insert, insert, true},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'It''s \\'x\\'', 0.1)", true},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (0, '', 123456789.123456789)", true},
        {"DELETE FROM t WHERE a = 1", "DELETE FROM t WHERE a = 1.25", true},
        {dated, "UPDATE t SET d = date('now', '+1 day'), e = 'y' WHERE k = 6", true},
        // Numbers that stay in the text or stop the shape.
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'a', 0.00)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'a', 1e5)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'a', 1.)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'a', 1.5.5)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 'a', 1.5x)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (99999999999999999999, 'a', 1.5)", false},
        // A literal for a number, a number for a literal, a value with a NUL.
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES ('18', 'a', 1.5)", false},
        {insert, "INSERT INTO bench_insert (id, name, value) VALUES (18, 19, 1.5)", false},
        {insert, std::string("INSERT INTO bench_insert (id, name, value) VALUES (18, 'a") + '\0' + "b', 1.5)",
         false},
        // Anything else that differs: a literal that stays, a comment, one more value, a blank.
        {dated, "UPDATE t SET d = date('now', '+2 day'), e = 'x' WHERE k = 5", false},
        {"INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (1, 'a' /* c */)", false},
        {"INSERT INTO t VALUES (1, 2)", "INSERT INTO t VALUES (1, 2, 3)", false},
        {"INSERT INTO t VALUES (1, 2)", "INSERT INTO t VALUES (1, 2) ", false},
        {"INSERT INTO t VALUES (1, 2)", "INSERT INTO u VALUES (1, 2)", false},
    };
    for (const Case& c : cases) {
        Shape first;
        // The first statement must itself have a shape, from which the template is built.
        ASSERT_TRUE(statement_shape(translate_sql(c.first), first)) << c.first;
        ShapeTemplate tpl;
        tpl.keep(first);
        Translation next = translate_sql(c.next);
        Shape known;
        // match_shape tells whether the next statement differs from the kept one only in its
        // values.
        EXPECT_EQ(match_shape(tpl, next, known), c.known) << c.next;
        if (!c.known) continue;
        Shape scanned;
        // Where it matches, a full scan of the same text must give the same SQL and the same
        // values, so the quick path never disagrees with statement_shape.
        ASSERT_TRUE(statement_shape(next, scanned)) << c.next;
        EXPECT_EQ(known.sql, scanned.sql) << c.next;
        EXPECT_EQ(value_words(known), value_words(scanned)) << c.next;
    }
}

}  // namespace qd
