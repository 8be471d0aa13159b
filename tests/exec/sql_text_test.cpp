/*
 * Exercises the statement-text path: store_sql_text copies and trims the application's text into a
 * per-statement buffer and rejects unclosed literals, while next_token, find_keyword and
 * classify_statement scan that text outside quoted literals. recognise_positioned detects WHERE
 * CURRENT OF against another statement's open cursor, and the fixture's rewrite helper checks
 * escape-clause removal and the size limits of the exchange area. Each case table runs in order
 * and is compared with exact strings and diagnostics, so a change in spacing or message text fails
 * the test. SQLNativeSql is checked separately for truncation and argument errors on the
 * connection handle.
 */
#include <cstring>
#include <string>
#include <vector>

#include "exec_fixture.h"

namespace {

using SqlText = ExecTest;

// The expected capacities fit a buffer sized to the length plus 256, rounded up to a multiple of
// 512: 0 and 256 give 512, 300 gives 556 and so 1024, and 768 gives exactly 1024. Trailing space,
// CR, LF, tab, vertical tab and form feed are all cut.
TEST_F(SqlText, StoreTrimsAndGrowsInSteps) {
    struct Case {
        std::string text;
        std::string stored;
        int32_t capacity;
    };
    const std::vector<Case> cases = {
        {"SELECT 1   \r\n", "SELECT 1", 512},
        {"SELECT 1\t\v\f", "SELECT 1", 512},
        {"", "", 512},
        {std::string(256, 'x'), std::string(256, 'x'), 512},
        {std::string(300, 'x'), std::string(300, 'x'), 1024},
        {std::string(768, 'x'), std::string(768, 'x'), 1024},  // 768 + 256 is already a multiple
    };
    for (const auto& c : cases) {
        // Each case uses a new statement so its capacity starts from nothing; a reused handle
        // would keep the buffer of an earlier, longer case.
        StmtHandle* fresh = new_statement();
        ASSERT_EQ(store_sql_text(fresh, c.text.data(), static_cast<int32_t>(c.text.size())), 0);
        // The text is compared through sql_length, so only the stored bytes count, whatever
        // follows them in the buffer.
        EXPECT_EQ(std::string(fresh->sql_text, fresh->sql_length), c.stored);
        EXPECT_EQ(fresh->sql_capacity, c.capacity) << c.text.size();
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, fresh), SQL_SUCCESS);
    }
    // The buffer only grows: a shorter text reuses it.
    std::string big(1000, 'y');
    // s is the fixture's own statement; 1000 bytes plus 256 rounds up to 1536, the capacity
    // checked after the shorter store.
    ASSERT_EQ(store_sql_text(s, big.data(), 1000), 0);
    char* buffer = s->sql_text;
    ASSERT_EQ(store_sql_text(s, "SELECT 2", 8), 0);
    // The same pointer proves no reallocation happened for the 8-byte text.
    EXPECT_EQ(s->sql_text, buffer);
    EXPECT_EQ(s->sql_capacity, 1536);
    EXPECT_EQ(std::string(s->sql_text, s->sql_length), "SELECT 2");
}

TEST_F(SqlText, StoreNormalisesDoubledApostrophesAndFindsOpenLiterals) {
    struct Case {
        std::string text;
        std::string stored;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"SELECT 'It''s'", "SELECT 'It\\'s'", true},
        {"SELECT ''", "SELECT ''", true},
        {"SELECT '', 'a''''b'", "SELECT '', 'a\\'\\'b'", true},
        {"SELECT 'a\\'b'", "SELECT 'a\\'b'", true},  // an escaped apostrophe does not close
        {"SELECT 'abc", "SELECT 'abc", false},
        {"SELECT 'abc\\", "SELECT 'abc\\", false},
        {"SELECT 'a\\'", "SELECT 'a\\'", false},
    };
    for (const auto& c : cases) {
        // Cleared each round so diag() shows only this call's record, which is empty on success.
        diag_clear(&s->diagnostics);
        EXPECT_EQ(store_sql_text(s, c.text.data(), static_cast<int32_t>(c.text.size())), c.ok ? 0 : -1)
            << c.text;
        EXPECT_EQ(std::string(s->sql_text, s->sql_length), c.stored);
        EXPECT_EQ(diag(), c.ok ? "" : "42000 Syntax error: no closing apostrophe") << c.text;
    }
}

// next_token skips leading white space and ends a token at white space outside a literal, so "a'b
// c'd" is one token; a backslash outside a literal escapes nothing, giving "a\". find_keyword
// matches a whole token in any case and outside literals, and reports its offset: in " SET a = 1
// WHERE k = 2" WHERE starts at 11. When nothing matches it returns 0 and sets the position to the
// text length.
TEST(SqlScan, NextTokenAndFindKeyword) {
    struct TokenCase {
        std::string text;
        std::string token;
    };
    for (const auto& c : std::vector<TokenCase>{{"  \t\r\nUPDATE t", "UPDATE"},
                                                {"a'b c'd e", "a'b c'd"},
                                                {"'it\\'s a' b", "'it\\'s a'"},
                                                {"a\\ b", "a\\"},
                                                {"   ", ""},
                                                {"", ""}}) {
        // Both outputs start at -1 so the substr below would throw if a call left them unset; on
        // empty or all-blank input they must still describe an in-range empty span.
        int32_t start = -1, n = -1;
        EXPECT_EQ(next_token(c.text.data(), static_cast<int32_t>(c.text.size()), &start, &n),
                  c.token.empty() ? 0 : 1);
        EXPECT_EQ(c.text.substr(static_cast<size_t>(start), static_cast<size_t>(n)), c.token) << c.text;
    }
    struct KeywordCase {
        std::string text;
        int32_t position;  // -1: not found
    };
    for (const auto& c : std::vector<KeywordCase>{{" SET a = 1 WHERE k = 2", 11},
                                                  {" SET a = 1 where", 11},
                                                  {" SET a = 'WHERE ' WHERE x", 18},
                                                  {" SET a = 'x\\' WHERE ' WHERE x", 22},
                                                  {" SET NOWHERE = 1", -1},
                                                  {" SET a = 1 WHERE(k)", -1},
                                                  {" SET a = 1 WHER", -1}}) {
        int32_t pos = -2;
        const auto n = static_cast<int32_t>(c.text.size());
        // "WHERE(k)" is one token and "NOWHERE" does not start at a token boundary, so neither
        // matches; in 'x\' WHERE ' the escaped apostrophe keeps that WHERE inside the literal, and
        // the match lands at 22.
        EXPECT_EQ(find_keyword("WHERE", 5, c.text.data(), n, &pos), c.position >= 0 ? 1 : 0) << c.text;
        EXPECT_EQ(pos, c.position >= 0 ? c.position : n) << c.text;
    }
}

// Only an exact first token, in any case, selects UPDATE, DELETE, CREATE, ALTER or DROP; a longer
// word such as DROPS, and every other statement including SELECT and INSERT, gives KIND_OTHER.
TEST(SqlScan, ClassifiesByTheFirstToken) {
    struct Case {
        const char* text;
        StatementKind kind;
    };
    for (const auto& c : std::vector<Case>{{"UPDATE t SET a = 1", KIND_UPDATE},
                                           {"  delete from t", KIND_DELETE},
                                           {"Create table t (a int)", KIND_CREATE},
                                           {"ALTER TABLE t", KIND_ALTER},
                                           {"drop table t", KIND_DROP},
                                           {"DROPS x", KIND_OTHER},
                                           {"UPDATES", KIND_OTHER},
                                           {"SELECT 1", KIND_OTHER},
                                           {"INSERT INTO t VALUES (1)", KIND_OTHER},
                                           {"", KIND_OTHER}})
        EXPECT_EQ(classify_statement(c.text, static_cast<int32_t>(std::strlen(c.text))), c.kind) << c.text;
}

// Provides a second statement, cursor, named c1 and marked executed with an open result and a
// server id, as the target a positioned statement must find; recognise runs on the fixture's
// statement s.
class Positioned : public ExecTest {
  protected:
    StmtHandle* cursor = nullptr;
    void SetUp() override {
        ExecTest::SetUp();
        cursor = new_statement();
        std::strcpy(cursor->cursor_name, "c1");
        // All three flags are set because a later test shows that, without an open result, the
        // lookup reports no current record.
        cursor->state = STMT_EXECUTED | STMT_HAS_RESULT | STMT_OPEN_RESULT;
        std::memcpy(cursor->server_statement_id, "      17", 8);
    }
    void TearDown() override {
        cursor->state = 0;  // nothing to discard on a server
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, cursor), SQL_SUCCESS);
        ExecTest::TearDown();
    }
    // "ordinary", "<command> <text>" or the first diagnostic.
    std::string recognise(const std::string& text) {
        diag_clear(&s->diagnostics);
        const auto n = static_cast<int32_t>(text.size());
        PositionedCommand cmd{};
        // The kind from classify_statement is passed in, so only UPDATE and DELETE texts are
        // examined. A negative result is an error with a diagnostic, zero means an ordinary
        // statement, and a positive result is a positioned command whose text is the prefix before
        // WHERE.
        int rc = recognise_positioned(s, &s->diagnostics, text.data(), n, classify_statement(text.data(), n),
                                      &cmd);
        if (rc < 0) return diag();
        // "bad" flags a target set even though the statement was judged ordinary.
        if (rc == 0) return cmd.target ? "bad" : "ordinary";
        EXPECT_EQ(cmd.target, cursor);
        // For DELETE the text length is zero, so the result is the command and a space only.
        return std::string(cmd.command) + " " + text.substr(0, static_cast<size_t>(cmd.text_length));
    }
};

// Cursor names match in any case and words after the name are ignored; the kept prefix includes
// the space before WHERE. A WHERE inside a literal, or one not followed by CURRENT OF, leaves the
// statement ordinary, and a SELECT is never positioned. A missing OF, a wrong word, a missing
// name, or a name matching only a prefix each give their own 42000 message.
TEST_F(Positioned, RecognisesWhereCurrentOf) {
    struct Case {
        std::string text;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"update T set A = 1 where current of C1", "PSUPDATE update T set A = 1 "},
        {"UPDATE T SET A = 1 WHERE CURRENT OF c1 and more", "PSUPDATE UPDATE T SET A = 1 "},
        {"DELETE FROM T WHERE CURRENT OF C1", "PSDELETE "},
        {"UPDATE T SET A = 'WHERE CURRENT OF X'", "ordinary"},
        {"UPDATE T SET A = 1 WHERE K = 2", "ordinary"},
        {"UPDATE T SET NOWHERE = 1 WHERE CURRENT OF C1", "PSUPDATE UPDATE T SET NOWHERE = 1 "},
        {"SELECT * FROM T WHERE CURRENT OF C1", "ordinary"},
        // A parameter literal holding an escaped apostrophe stays one literal.
        {"UPDATE T SET A = '\\' WHERE CURRENT OF C1 '", "ordinary"},
        {"DELETE FROM T WHERE CURRENT", "42000 Syntax error: missing keyword 'OF'"},
        {"DELETE FROM T WHERE CURRENT OFF C1", "42000 Syntax error: missing keyword 'OF'"},
        {"DELETE FROM T WHERE CURRENT OF", "42000 Syntax error: missing cursor-name"},
        {"DELETE FROM T WHERE CURRENT OF C2", "42000 Syntax error: no matching cursor-name"},
        {"DELETE FROM T WHERE CURRENT OF C", "42000 Syntax error: no matching cursor-name"},
    };
    for (const auto& c : cases) EXPECT_EQ(recognise(c.text), c.result) << c.text;
}

TEST_F(Positioned, NeedsAnotherStatementWithAnOpenResult) {
    // s names itself MINE, yet the lookup finds no match even though names match in any case: the
    // statement's own cursor is not a candidate.
    std::strcpy(s->cursor_name, "MINE");
    EXPECT_EQ(recognise("DELETE FROM T WHERE CURRENT OF mine"),
              "42000 Syntax error: no matching cursor-name");
    // Described only, or closed: the server id is stale.
    for (uint32_t state : {0u, static_cast<uint32_t>(STMT_PREPARED | STMT_HAS_RESULT),
                           static_cast<uint32_t>(STMT_EXECUTED | STMT_HAS_RESULT)}) {
        // Each state lacks STMT_OPEN_RESULT, so the name matches but the lookup reports that there
        // is no current record.
        cursor->state = state;
        EXPECT_EQ(recognise("DELETE FROM T WHERE CURRENT OF C1"), "42000 Syntax error: no current record")
            << state;
    }
}

// Each rewrite drops the opening brace with its d, t, ts, oj or escape keyword (in any case) and
// the matching closing brace, keeping the space that followed the keyword. {fn and {call clauses,
// stray closing braces, and braces inside literals, quoted identifiers or -- comments pass
// unchanged. A clause nested in a kept one is still rewritten, the store step's trimming removes
// the final newline, and errors come back as "ERROR" plus the diagnostic.
TEST_F(SqlText, RewritesEscapeClauses) {
    struct Case {
        std::string text;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM T WHERE D = {d '2021-11-17'}", "SELECT * FROM T WHERE D =  '2021-11-17'"},
        {"SELECT {t '08:05:03'}, {ts '2021-11-17 08:05:03'}", "SELECT  '08:05:03',  '2021-11-17 08:05:03'"},
        {"SELECT {D '2021-11-17'}", "SELECT  '2021-11-17'"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}",
         "SELECT * FROM  a LEFT OUTER JOIN b ON a.k = b.k"},
        {"SELECT * FROM T WHERE A LIKE 'x!%' {escape '!'}", "SELECT * FROM T WHERE A LIKE 'x!%' escape '!'"},
        {"SELECT * FROM T WHERE A LIKE 'x' {escape '\\\\'}",
         "SELECT * FROM T WHERE A LIKE 'x' escape '\\\\'"},
        {"SELECT {fn UCASE(x)} FROM T", "SELECT {fn UCASE(x)} FROM T"},
        {"{call P}", "{call P}"},
        {"SELECT 1 }", "SELECT 1 }"},
        {"SELECT '{d x}'", "SELECT '{d x}'"},
        {"SELECT {fn F({d '2021-01-01'})}", "SELECT {fn F( '2021-01-01')}"},
        {"SELECT {d '}'}", "SELECT  '}'"},
        {"SELECT 1 -- {d x}\n", "SELECT 1 -- {d x}"},
        {"SELECT \"{d\"", "SELECT \"{d\""},
        {"SELECT 'a", "ERROR 42000 Syntax error: no closing apostrophe"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite(c.text), c.sent) << c.text;
}

// own reports whether the text went out from the statement's own buffer: true when nothing had to
// change or when SQL_NOSCAN_ON skips the scan, and false once a clause was rewritten.
TEST_F(SqlText, SendsUnchangedTextFromItsOwnBuffer) {
    bool own = false;
    EXPECT_EQ(rewrite("SELECT {fn NOW()} FROM T WHERE A = 'x?'", true, &own),
              "SELECT {fn NOW()} FROM T WHERE A = 'x?'");
    EXPECT_TRUE(own);
    s->noscan = SQL_NOSCAN_ON;
    EXPECT_EQ(rewrite("SELECT {d '2021-11-17'}", true, &own), "SELECT {d '2021-11-17'}");
    EXPECT_TRUE(own);
    s->noscan = SQL_NOSCAN_OFF;
    EXPECT_EQ(rewrite("SELECT {d '2021-11-17'}", true, &own), "SELECT  '2021-11-17'");
    EXPECT_FALSE(own);
    // Markers stay for a describe-only pass, escape clauses still go.
    EXPECT_EQ(rewrite("SELECT ? FROM T WHERE D = {d '2021-11-17'}", false),
              "SELECT ? FROM T WHERE D =  '2021-11-17'");
}

// Open brackets are tracked to a depth of 32. Each deeper {d stays as text together with its
// closing brace, so the 8 innermost closers are kept, and the clause after them is still
// rewritten, showing that the count returns to zero.
TEST_F(SqlText, DeepNestingStaysBoundedAndBalanced) {
    // 40 nested {d ...}: the first 32 lose their brackets, deeper ones are kept as text.
    std::string text = "SELECT ", expect = "SELECT ";
    for (int i = 0; i < 40; ++i) {
        text += "{d ";
        expect += i < 32 ? " " : "{d ";
    }
    text += "'x'";
    expect += "'x'";
    for (int i = 39; i >= 0; --i) {
        text += "}";
        if (i >= 32) expect += "}";
    }
    text += " {d '1'}";
    expect += "  '1'";
    EXPECT_EQ(rewrite(text), expect);
}

// Text needing no change is sent from its own buffer regardless of the exchange area; a rewrite
// bigger than the area's first size is built in a grown area, and only a result over
// EXCHANGE_LIMIT is refused. fits yields one space, an apostrophe, EXCHANGE_LIMIT - 3 letters and
// an apostrophe, exactly EXCHANGE_LIMIT bytes; over yields one more.
TEST_F(SqlText, ARewritePastTheFirstAreaGrowsItAndOnlyPastTheLimitIsRefused) {
    // Unchanged text is not limited by the area.
    std::string big = "SELECT '" + std::string(EXCHANGE_AREA_SIZE + 10, 'a') + "'";
    bool own = false;
    EXPECT_EQ(rewrite(big, true, &own).size(), big.size());
    EXPECT_TRUE(own);
    // A rewrite longer than the area's first size is built whole in the grown area.
    std::string grown = "{d '" + std::string(EXCHANGE_AREA_SIZE + 5000, 'b') + "'}";
    std::string expect = " '" + std::string(EXCHANGE_AREA_SIZE + 5000, 'b') + "'";
    EXPECT_EQ(rewrite(grown, true, &own), expect);
    EXPECT_FALSE(own);
    // Exactly filling the limit is fine; one byte more is refused.
    std::string fits = "{d '" + std::string(EXCHANGE_LIMIT - 3, 'a') + "'}";
    EXPECT_EQ(rewrite(fits).size(), static_cast<size_t>(EXCHANGE_LIMIT));
    std::string over = "{d '" + std::string(EXCHANGE_LIMIT - 2, 'a') + "'}";
    EXPECT_EQ(
        rewrite(over),
        "ERROR 54000 Program limit exceeded: statement text longer than 16777216 bytes after rewriting");
}

// SQLNativeSql copies the text without rewriting and reports the untruncated input length, 17 for
// SQL_NTS here. With BufferLength 10 it writes 9 bytes and a terminator and returns
// SQL_SUCCESS_WITH_INFO with 01004, while BufferLength 11 holds all 10 bytes plus the terminator.
TEST_F(SqlText, NativeSqlReturnsTheTextUnchanged) {
    const char* text = "SELECT {fn A(?)} ";  // 17 characters
    struct Case {
        SQLINTEGER length;  // input length
        SQLINTEGER buffer;  // BufferLength
        SQLRETURN rc;
        std::string out;
        SQLINTEGER reported;
    };
    const std::vector<Case> cases = {
        {SQL_NTS, 64, SQL_SUCCESS, "SELECT {fn A(?)} ", 17},
        {10, 64, SQL_SUCCESS, "SELECT {fn", 10},
        {10, 11, SQL_SUCCESS, "SELECT {fn", 10},
        {10, 10, SQL_SUCCESS_WITH_INFO, "SELECT {f", 10},
        {10, 5, SQL_SUCCESS_WITH_INFO, "SELE", 10},
        {10, 1, SQL_SUCCESS_WITH_INFO, "", 10},
    };
    for (const auto& c : cases) {
        char buf[80];
        // The '#' fill shows where writing stopped: the byte at BufferLength must be untouched.
        std::memset(buf, '#', sizeof buf);
        SQLINTEGER reported = -1;
        EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR*)text, c.length, (SQLCHAR*)buf, c.buffer, &reported), c.rc);
        EXPECT_EQ(std::string(buf), c.out);
        EXPECT_EQ(buf[c.buffer], '#') << "wrote past BufferLength " << c.buffer;
        EXPECT_EQ(reported, c.reported);
        // The truncation warning is posted on the connection handle, the only handle SQLNativeSql
        // receives.
        auto* conn = static_cast<ConnHandle*>(dbc);
        EXPECT_EQ(first_diag(conn->diagnostics),
                  c.rc == SQL_SUCCESS ? "" : "01004 String data, right truncated");
    }
    SQLINTEGER reported = -1;
    // A null output buffer with length 0 still reports the length.
    EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR*)text, SQL_NTS, nullptr, 0, &reported), SQL_SUCCESS);
    EXPECT_EQ(reported, 17);
    char buf[4];
    // A null input text, a negative length other than SQL_NTS and a negative BufferLength are each
    // rejected with SQL_ERROR, while a null connection gives SQL_INVALID_HANDLE.
    EXPECT_EQ(SQLNativeSql(dbc, nullptr, SQL_NTS, (SQLCHAR*)buf, 4, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR*)text, -7, (SQLCHAR*)buf, 4, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)buf, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLNativeSql(nullptr, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)buf, 4, nullptr), SQL_INVALID_HANDLE);
}

}  // namespace
