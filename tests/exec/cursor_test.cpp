/*
 * Tests the cursor-name functions SQLSetCursorName and SQLGetCursorName on the ExecTest fixture's
 * statement. Fields such as state, cursor_name and tag are set directly to force the situations
 * under test. get_name reads a name through a 64-byte buffer and is_generated recognises the
 * generated form. The cases cover stable generated names, the rules for names the user sets,
 * duplicates inside one connection, the states that allow a name, truncation on get, lookup by a
 * positioned DELETE, and a statement list that is broken.
 */
#include <cstring>
#include <string>
#include <vector>

#include "exec_fixture.h"

namespace {

using CursorNames = ExecTest;

// Fails the test unless the call returns plain SQL_SUCCESS, so a truncated read never passes
// silently.
std::string get_name(SQLHANDLE h, SQLSMALLINT* length = nullptr) {
    char buf[64] = {};
    EXPECT_EQ(SQLGetCursorName(h, (SQLCHAR*)buf, sizeof buf, length), SQL_SUCCESS);
    return buf;
}

// A generated name is exactly 24 characters: "SQL_CUR_" (8) followed by 16 uppercase hexadecimal
// digits. Lowercase hex or any other length is rejected.
bool is_generated(const std::string& name) {
    if (name.size() != 24 || name.rfind("SQL_CUR_", 0) != 0) return false;
    for (char c : name.substr(8))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

TEST_F(CursorNames, GeneratedNamesAreStableAndDistinct) {
    SQLSMALLINT length = 0;
    const std::string first = get_name(stmt, &length);
    EXPECT_TRUE(is_generated(first)) << first;
    EXPECT_EQ(length, 24);
    EXPECT_EQ(get_name(stmt), first);
    StmtHandle* other = new_statement();
    // A second statement on the same connection gets a different generated name.
    EXPECT_NE(get_name(other), first);
    // Emptying the name makes the same one again.
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"", 0), SQL_SUCCESS);
    // The empty set leaves the stored name empty; the later get makes up the same generated name
    // again.
    EXPECT_EQ(s->cursor_name[0], '\0');
    EXPECT_EQ(get_name(stmt), first);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

TEST_F(CursorNames, SetRules) {
    struct Case {
        std::string name;
        SQLSMALLINT length;
        std::string result;  // "" : accepted
    };
    // Names of up to 18 characters are accepted; 19 is refused. The same 19 characters with length
    // 18 store only the first 18. The 'SQL_CUR' prefix is refused in any case ("sql_cur1"), but
    // "SQL_CUR_X" with length 6 is only "SQL_CU" and passes. A negative length other than SQL_NTS
    // gives HY090.
    const std::vector<Case> cases = {
        {"C1", SQL_NTS, ""},
        {"ABCDEFGHIJKLMNOPQR", SQL_NTS, ""},
        {"ABCDEFGHIJKLMNOPQRS", SQL_NTS, "34000 Invalid cursor name: user-defined cursor name is too long"},
        {"ABCDEFGHIJKLMNOPQRS", 18, ""},
        {"sql_cur1", SQL_NTS,
         "34000 Invalid cursor name: user-defined cursor name can not begin with 'SQL_CUR'"},
        {"SQL_CUR", SQL_NTS,
         "34000 Invalid cursor name: user-defined cursor name can not begin with 'SQL_CUR'"},
        {"SQL_CU", SQL_NTS, ""},
        {"SQL_CUR_X", 6, ""},
        {"X", -5, "HY090 Invalid string or buffer length"},
    };
    for (const auto& c : cases) {
        // A known starting name shows that a refused set leaves the old name in place.
        std::strcpy(s->cursor_name, "BEFORE");
        SQLRETURN rc = SQLSetCursorName(stmt, (SQLCHAR*)c.name.c_str(), c.length);
        EXPECT_EQ(rc, c.result.empty() ? SQL_SUCCESS : SQL_ERROR) << c.name;
        EXPECT_EQ(diag(), c.result) << c.name;
        // For an accepted case the expected name is the text cut to the given length, e.g. 18 of
        // 19 characters. A refused case must still read "BEFORE".
        const std::string expect = c.result.empty()
                                       ? c.name.substr(0, c.length == SQL_NTS ? std::string::npos : c.length)
                                       : "BEFORE";
        SQLSMALLINT length = 0;
        EXPECT_EQ(get_name(stmt, &length), expect);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(expect.size()));
    }
}

TEST_F(CursorNames, DuplicatesWithinAConnectionOnly) {
    StmtHandle* other = new_statement();
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    // Duplicates are found regardless of case: "c1" clashes with "C1". The refused statement keeps
    // an empty name, while "C12" is no clash, so a shared prefix does not count.
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"c1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(first_diag(other->diagnostics), "3C000 Duplicate cursor name");
    EXPECT_EQ(other->cursor_name[0], '\0');
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"C12", SQL_NTS), SQL_SUCCESS);
    // Setting its own name again is no duplicate.
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"c1", SQL_NTS), SQL_SUCCESS);

    // A second connection on the same environment may reuse "C1", because the duplicate check
    // stays inside one connection.
    SQLHANDLE dbc2 = nullptr, stmt2 = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc2), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(stmt2, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt2), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc2), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

TEST_F(CursorNames, OnlyAllocatedOrPreparedStatementsTakeAName) {
    // Any state with STMT_EXECUTED or STMT_HAS_RESULT refuses a name with 24000, even when
    // STMT_PREPARED is set as well.
    for (uint32_t state :
         {static_cast<uint32_t>(STMT_EXECUTED), static_cast<uint32_t>(STMT_EXECUTED | STMT_HAS_RESULT),
          static_cast<uint32_t>(STMT_PREPARED | STMT_HAS_RESULT)}) {
        s->state = state;
        EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS), SQL_ERROR);
        EXPECT_EQ(diag(), "24000 Invalid cursor state");
    }
    s->state = STMT_PREPARED;
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    s->state = STMT_EXECUTED | STMT_HAS_RESULT;
    // Closing the cursor with SQL_CLOSE makes the statement accept a name again.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C2", SQL_NTS), SQL_SUCCESS);
}

TEST_F(CursorNames, GetTruncatesWithTheOneRule) {
    struct Case {
        SQLSMALLINT buffer;
        SQLRETURN rc;
        size_t stored;  // characters before the NUL
    };
    // With a buffer of n bytes the name is cut to n-1 characters plus a NUL, e.g. 10 gives 9
    // characters and 01004. The length always reports the full 24. Only 25 bytes or more give
    // SQL_SUCCESS.
    for (const auto& c : std::vector<Case>{{10, SQL_SUCCESS_WITH_INFO, 9},
                                           {24, SQL_SUCCESS_WITH_INFO, 23},
                                           {25, SQL_SUCCESS, 24},
                                           {1, SQL_SUCCESS_WITH_INFO, 0}}) {
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetCursorName(stmt, (SQLCHAR*)buf, c.buffer, &length), c.rc);
        EXPECT_EQ(std::strlen(buf), c.stored);
        // The byte just past the given buffer is still '#', so nothing was written beyond it.
        EXPECT_EQ(buf[c.buffer], '#');
        EXPECT_EQ(length, 24);
        EXPECT_EQ(diag(), c.rc == SQL_SUCCESS ? "" : "01004 String data, right truncated");
    }
    SQLSMALLINT length = 0;
    // A null buffer with size 0 only asks for the length; it is SQL_SUCCESS, not a truncation.
    EXPECT_EQ(SQLGetCursorName(stmt, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 24);
    char buf[4];
    // A negative buffer size is an error.
    EXPECT_EQ(SQLGetCursorName(stmt, (SQLCHAR*)buf, -1, &length), SQL_ERROR);
}

TEST_F(CursorNames, PositionedStatementFindsAGeneratedName) {
    StmtHandle* holder = new_statement();
    const std::string name = get_name(holder);
    // The holder must look like it has an open result before a positioned statement can target its
    // cursor.
    holder->state = STMT_EXECUTED | STMT_HAS_RESULT | STMT_OPEN_RESULT;
    const std::string text = "DELETE FROM T WHERE CURRENT OF " + name;
    PositionedCommand cmd{};
    // The name in the WHERE CURRENT OF text is the holder's generated one, and it must resolve to
    // that statement on the same connection.
    EXPECT_EQ(recognise_positioned(s, &s->diagnostics, text.data(), static_cast<int32_t>(text.size()),
                                   KIND_DELETE, &cmd),
              1);
    EXPECT_EQ(cmd.target, holder);
    EXPECT_STREQ(cmd.command, "PSDELETE");
    holder->state = 0;  // nothing to discard on a server
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, holder), SQL_SUCCESS);
}

TEST_F(CursorNames, DamagedStatementListIsAGeneralError) {
    StmtHandle* other = new_statement();
    const uint32_t tag = other->tag;
    // Clearing another statement's tag breaks the connection's statement list, which the duplicate
    // scan reports as HY000 naming the function.
    other->tag = 0;
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diag(), "HY000 General error: In SQLSetCursorName");
    // The tag is put back so the statement can be freed normally.
    other->tag = tag;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

}  // namespace
