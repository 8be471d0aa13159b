// Fetching and scrolling over the local type list, which needs no server.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "offline_statement.h"

namespace {
class LocalFetch : public OfflineStatementTest {
  protected:
    // Reads column 2 of the current row as a short, the DATA_TYPE column of SQLGetTypeInfo's
    // result, so each test can check which type the cursor stands on.
    int data_type() {
        SQLSMALLINT v = -1;
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(h, 2, SQL_C_SHORT, &v, 0, &ind), SQL_SUCCESS);
        return v;
    }
    // Alias for the fixture's statement handle; `s` is the same statement's internal state, which
    // the tests inspect directly.
    SQLHANDLE& h = stmt;
};

// No SQLGetTypeInfo has run on this statement, so there is no result and the fetch fails with the
// function sequence state HY010.
TEST_F(LocalFetch, FetchWithoutAResultIsASequenceError) {
    EXPECT_EQ(SQLFetch(h), SQL_ERROR);
    SQLCHAR state[6];
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
}

TEST_F(LocalFetch, ForwardScanBoundAndUnbound) {
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_SUCCESS);
    SQLSMALLINT bound = 0;
    SQLLEN ind = 0;
    SQLULEN fetched = 99;
    SQLUSMALLINT status = 99;
    ASSERT_EQ(SQLBindCol(h, 2, SQL_C_SHORT, &bound, 0, &ind), SQL_SUCCESS);
    // The rows-fetched and row-status targets are set on the IRD directly rather than through
    // SQLSetStmtAttr; each fetch writes 1 and SQL_ROW_SUCCESS there.
    s->ird->rows_processed_ptr = &fetched;
    s->ird->array_status_ptr = &status;
    // The twelve type codes in the order the local list returns them; after the twelfth row the
    // next fetch leaves the position at 13.
    const int expected[] = {-9, -8, -5, 1, 2, 4, 5, 8, 12, 91, 92, 93};
    for (int code : expected) {
        ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
        EXPECT_EQ(bound, code);
        EXPECT_EQ(data_type(), code);
        EXPECT_EQ(fetched, 1u);
        EXPECT_EQ(status, SQL_ROW_SUCCESS);
    }
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(status, SQL_ROW_NOROW);
    EXPECT_EQ(s->row_position, 13) << "after the last row";
    EXPECT_FALSE(s->state & STMT_ON_ROW);
}

// Each step gives the expected return code, position and type code. PRIOR from row 1 gives no data
// at position 0, ABSOLUTE 20 past the 12 rows lands on 13, and RELATIVE -1 from there returns to
// row 12. A bookmark fetch fails and leaves the position at 12.
TEST_F(LocalFetch, ScrollsInEveryDirection) {
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_SUCCESS);
    struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        int position;
        int code;
    } steps[] = {
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 12, 93},      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 11, 92},
        {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 9, 12},  {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, -5},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, -9},      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, -9},       {SQL_FETCH_ABSOLUTE, 20, SQL_NO_DATA, 13, 0},
        {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, 12, 93}, {SQL_FETCH_BOOKMARK, 0, SQL_ERROR, 12, 0},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(testing::Message() << "orientation " << st.orientation << " offset " << st.offset);
        ASSERT_EQ(SQLFetchScroll(h, st.orientation, st.offset), st.rc);
        EXPECT_EQ(s->row_position, st.position);
        if (st.rc == SQL_SUCCESS) {
            EXPECT_EQ(data_type(), st.code);
        }
    }
}

// SQL_BINARY matches no entry in the local list, so the result exists but has no rows, and its row
// count is 0.
TEST_F(LocalFetch, EmptyResultAndClosedCursor) {
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_BINARY), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    SQLLEN rows = -5;
    EXPECT_EQ(SQLRowCount(h, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(SQLCloseCursor(h), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h), SQL_ERROR) << "closed: no result";
    EXPECT_EQ(SQLCloseCursor(h), SQL_ERROR) << "24000 without a result, closed anyway";
}

// Binding column 20 succeeds because binding does not check the result; the fetch then fails with
// 07009 because the result has fewer columns.
TEST_F(LocalFetch, BoundColumnBeyondTheResult) {
    ASSERT_EQ(SQLGetTypeInfo(h, SQL_CHAR), SQL_SUCCESS);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(h, 20, SQL_C_LONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h), SQL_ERROR);
    SQLCHAR state[6], msg[256];
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, nullptr, msg, sizeof msg, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "07009");
    EXPECT_NE(std::string(reinterpret_cast<char*>(msg))
                  .find("Bound column exceeds number of columns in result set"),
              std::string::npos);
}
}  // namespace
