// The catalog calls' checks and request text, without a server: everything here is
// decided before a request would be sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "core/core.h"
#include "offline_statement.h"

namespace {
// Casts away const so string literals can be passed where the ODBC calls take SQLCHAR*.
SQLCHAR* text(const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

// Runs each call on the statement from OfflineStatementTest, reached as the ODBC handle stmt and
// as its StmtHandle s.
class CatalogCalls : public OfflineStatementTest {
  protected:
    // Sets SQL_ATTR_METADATA_ID. The tests below show that with it on, null names are refused and
    // pattern characters in pattern arguments are escaped.
    void metadata_id(bool on) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID,
                                 reinterpret_cast<SQLPOINTER>(on ? SQL_TRUE : SQL_FALSE), 0),
                  SQL_SUCCESS);
    }
    // The first diagnostic as "SQLSTATE full message".
    std::string diagnostic() {
        // Six bytes: the five-character SQLSTATE and its terminator.
        SQLCHAR state[6] = {}, message[SQL_MAX_MESSAGE_LENGTH];
        SQLINTEGER native;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, nullptr) !=
            SQL_SUCCESS)
            return "<none>";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
    // A refusal leaves the statement as it was (here: without a result).
    void expect_refused(SQLRETURN rc, const std::string& state, const std::string& detail,
                        uint32_t bits = 0) {
        // Only the first five characters are compared with the SQLSTATE, and the detail may appear
        // anywhere in the message. bits defaults to 0, the flags of a statement without a result.
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string d = diagnostic();
        EXPECT_EQ(d.substr(0, 5), state) << d;
        EXPECT_NE(d.find(detail), std::string::npos) << d;
        EXPECT_EQ(s->state, bits);
    }
};

TEST_F(CatalogCalls, ListOfCatalogsIsRefused) {
    // Catalog "%" with no other names asks for the list of catalogs, which is refused with IM001.
    expect_refused(SQLTables(stmt, text("%"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), "IM001",
                   "Driver does not support this function: QD does not have Catalogs");
    // The same refusal with explicit lengths: the catalog as length 1, the schema as an empty
    // string, the table as length 0.
    expect_refused(SQLTables(stmt, text("%"), 1, text(""), SQL_NTS, text(""), 0, nullptr, 0), "IM001",
                   "QD does not have Catalogs");
}

TEST_F(CatalogCalls, MetadataIdRequiresTheNames) {
    metadata_id(true);
    // With metadata id on, a null TableName is HY009 for SQLTables as well.
    expect_refused(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), "HY009",
                   "Invalid use of null pointer: TableName cannot be NULL");
    // Both names are null, and TableName is checked first, so its message is the one reported.
    expect_refused(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), "HY009",
                   "TableName cannot be NULL");
    // Once the table is given, the null column name is reported.
    expect_refused(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, nullptr, 0), "HY009",
                   "ColumnName cannot be NULL");
}

TEST_F(CatalogCalls, NegativeNameLengthIsRefused) {
    // A negative length other than SQL_NTS is HY090; here it is -5 on the table name.
    expect_refused(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), -5), "HY090",
                   "TableName length is negative");
    // The catalog name's length is checked too, although no catalog appears in any request text.
    expect_refused(SQLColumns(stmt, text("c"), -2, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), "HY090",
                   "CatalogName length is negative");
}

TEST_F(CatalogCalls, NamesTooLongForTheRequestAreRefused) {
    // Even without metadata id, a 600-character name is refused as too long.
    const std::string long_name(600, 'T');
    expect_refused(
        SQLStatistics(stmt, nullptr, 0, nullptr, 0, text(long_name.c_str()), SQL_NTS, SQL_INDEX_ALL, 0),
        "HY090", "Invalid string or buffer length: TableName is too long");
    // From here on, pattern names are escaped, so their escaped length is what gets measured.
    metadata_id(true);
    const std::string underscores(32, '_');  // 64 characters once escaped
    expect_refused(
        SQLColumns(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, text(underscores.c_str()), SQL_NTS),
        "HY090", "ColumnName is too long");
}

TEST_F(CatalogCalls, OpenResultIsLeftAlone) {
    // Flags of a result already open and positioned on a row, set by hand rather than by a fetch.
    const uint32_t open = STMT_HAS_RESULT | STMT_EXECUTED | STMT_ON_ROW | RESULT_TABLES;
    s->state = open;
    s->row_position = 3;
    // A catalog call on an open cursor is 24000, and the flags passed to expect_refused must come
    // back unchanged.
    expect_refused(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS), "24000",
                   "Invalid cursor state", open);
    EXPECT_EQ(s->row_position, 3);
    s->state = 0;
}

// Only the best row identifier is asked of the server; the row-version list is empty.
TEST_F(CatalogCalls, RowVersionColumnsAreAnEmptyResultOfEightColumns) {
    // Succeeds with no server at all, so SQL_ROWVER is answered without a request.
    ASSERT_EQ(SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS,
                                SQL_SCOPE_CURROW, SQL_NULLABLE),
              SQL_SUCCESS)
        << diagnostic();
    // No STMT_OPEN_RESULT here: unlike a server result, nothing is held open on the server.
    EXPECT_EQ(s->state, STMT_HAS_RESULT | STMT_EXECUTED | RESULT_SPECIALCOLUMNS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 8);
    SQLCHAR name[40];
    SQLSMALLINT name_length, type, digits, nullable;
    SQLULEN size;
    ASSERT_EQ(SQLDescribeCol(stmt, 8, name, sizeof name, &name_length, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "PSEUDO_COLUMN");
    // The result has its columns but no rows.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// Table type "%" with empty names lists the table types: one row, held by the driver.
// Clients pass the catalog and schema as empty strings or as null pointers.
TEST_F(CatalogCalls, TableTypesListIsOneRowTable) {
    struct Case {
        SQLCHAR* catalog;
        SQLCHAR* schema;
    };
    // Empty strings and null pointers for catalog and schema must give the same list.
    for (const Case& k : {Case{text(""), text("")}, Case{nullptr, nullptr}}) {
        ASSERT_EQ(
            SQLTables(stmt, k.catalog, SQL_NTS, k.schema, SQL_NTS, text(""), SQL_NTS, text("%"), SQL_NTS),
            SQL_SUCCESS)
            << diagnostic();
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 5);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostic();
        char value[16] = "?";
        SQLLEN length = 0;
        // Column 4 is TABLE_TYPE, the only field with a value.
        ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_CHAR, value, sizeof value, &length), SQL_SUCCESS) << diagnostic();
        EXPECT_STREQ(value, "TABLE");
        // Catalog, schema, table name and remarks may come back as null or as empty strings;
        // either one passes.
        for (SQLUSMALLINT column : {1, 2, 3, 5}) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, value, sizeof value, &length)));
            EXPECT_TRUE(length == SQL_NULL_DATA || length == 0) << column << ": " << value;
        }
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        // The cursor is closed so the next SQLTables is not refused with 24000.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // Schema "%" with empty catalog and table: the list of schemas, empty.
    ASSERT_EQ(SQLTables(stmt, text(""), SQL_NTS, text("%"), SQL_NTS, text(""), SQL_NTS, nullptr, 0),
              SQL_SUCCESS)
        << diagnostic();
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// ODBC 2's fetch, here on the locally held table types: its own row count and status array,
// the IRD's left as they were.
TEST_F(CatalogCalls, ExtendedFetchReportsItsRowCountAndStatus) {
    // 77 marks the IRD's rows-fetched counter, which SQLExtendedFetch must leave alone.
    SQLULEN irds_count = 77;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &irds_count, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLTables(stmt, text(""), SQL_NTS, text(""), SQL_NTS, text(""), SQL_NTS, text("%"), SQL_NTS),
              SQL_SUCCESS);
    SQLULEN rows = 99;
    SQLUSMALLINT status[1] = {12345};
    EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 1, &rows, status), SQL_SUCCESS) << diagnostic();
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(irds_count, 77u);
    char value[16] = "?";
    ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_CHAR, value, sizeof value, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(value, "TABLE");
    // Past the single row the call returns SQL_NO_DATA, and its own row count is set to 0.
    EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 1, &rows, status), SQL_NO_DATA);
    EXPECT_EQ(rows, 0u);
    SQLPOINTER kept = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &kept, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(kept, &irds_count);
    // SQLFetchScroll, unlike SQLExtendedFetch, reports through the bound IRD counter: 1 row from
    // the first position.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(irds_count, 1u);
}

// The request text itself: escaping, quoting and the limits of the area.
class CatalogRequest : public ::testing::Test {
  protected:
    // Calls build_catalog_request directly with up to two names: the first labelled TableName, the
    // second ColumnName. A null name gets length 0.
    std::string build(const char* word, std::initializer_list<const char*> names, bool identifiers,
                      const char* flag = nullptr) {
        CatalogName list[2];
        int n = 0;
        for (const char* name : names) {
            list[n] = {n == 0 ? "TableName" : "ColumnName", name,
                       name ? static_cast<int32_t>(std::strlen(name)) : 0};
            ++n;
        }
        // Filling the area with '#' makes any byte the builder left unwritten show up in the
        // returned string.
        std::memset(area, '#', sizeof area);
        int32_t length = build_catalog_request(area, word, list, n, identifiers, flag, &diag);
        // A negative length means the builder refused, and diag holds its record.
        if (length < 0) return "<refused>";
        EXPECT_LE(length, CATALOG_AREA_SIZE);
        return std::string(area, static_cast<size_t>(length));
    }
    char area[CATALOG_AREA_SIZE];
    DiagArea diag{};
};

// A null table is sent as a pair of quotes, which parse_tokens reads back as one empty token.
// Quotes inside a quoted run are escaped with a backslash.
TEST_F(CatalogRequest, WordsNamesAndFlags) {
    struct Case {
        const char* word;
        const char* table;
        const char* column;
        bool identifiers;
        const char* flag;
        std::string expected;
    } cases[] = {
        {"TABLES", "ORD%", nullptr, false, nullptr, "TABLES ORD%"},
        {"TABLES", nullptr, nullptr, false, nullptr, "TABLES \"\""},
        {"TABLES", "MY_TAB", nullptr, false, nullptr, "TABLES MY_TAB"},
        {"TABLES", "MY_TAB", nullptr, true, nullptr, "TABLES MY\\\\_TAB"},  // the escape is itself quoted
        {"TABLES", "A\\B%C", nullptr, true, nullptr, "TABLES A\\\\\\\\B\\\\%C"},
        {"TABLES", "MY TAB", nullptr, false, nullptr, "TABLES MY\" TAB\""},
        {"TABLES", "SAY \"HI\"", nullptr, false, nullptr, "TABLES SAY\" \\\"HI\\\"\""},
        {"STATS", "ORDERS", nullptr, false, "0", "STATS ORDERS 0"},
    };
    // Worked case: MY_TAB under metadata id escapes to MY\_TAB, and token quoting then doubles the
    // backslash, giving MY\\_TAB on the wire. MY TAB opens a quoted run at the blank, giving MY"
    // TAB", which parse_tokens reads back as one token.
    for (const Case& c : cases) {
        std::string got = c.column ? build(c.word, {c.table, c.column}, c.identifiers, c.flag)
                                   : build(c.word, {c.table}, c.identifiers, c.flag);
        EXPECT_EQ(got, c.expected) << c.table;
    }
    // A null column name also goes out as an empty quoted token.
    EXPECT_EQ(build("COLUMNS", {"ORDERS", nullptr}, false), "COLUMNS ORDERS \"\"");
    // With identifiers on, both _ and % in the column name are escaped, ID\_\%, and each backslash
    // is then doubled.
    EXPECT_EQ(build("COLUMNS", {"ORDERS", "ID_%"}, true), "COLUMNS ORDERS ID\\\\_\\\\%");
}

TEST_F(CatalogRequest, EscapedNamesStopAtSixtyThreeCharacters) {
    const std::string fits = std::string(31, '_') + "X";                      // 63 once escaped
    // 7 bytes for "TABLES ", 63 for the escaped name and 31 for the backslashes doubled again: 101
    // bytes in all.
    EXPECT_EQ(build("TABLES", {fits.c_str()}, true).size(), 7u + 63u + 31u);  // each "\" quoted again
    EXPECT_EQ(build("TABLES", {(fits + "Y").c_str()}, true), "<refused>");
    // The 63 limit holds even when nothing needs escaping: 64 plain characters are refused and 63
    // pass.
    EXPECT_EQ(build("TABLES", {std::string(64, 'A').c_str()}, true), "<refused>");
    EXPECT_EQ(build("TABLES", {std::string(63, 'A').c_str()}, true), "TABLES " + std::string(63, 'A'));
    // The refusals above left HY090 as the first diagnostic record.
    EXPECT_EQ(std::string(diag.records[0].sqlstate), "HY090");
}

TEST_F(CatalogRequest, TheWholeRequestStaysInsideTheArea) {
    const int32_t room = CATALOG_AREA_SIZE - 7;  // after "TABLES "
    // A name of exactly room characters fills the area to its last byte.
    EXPECT_EQ(build("TABLES", {std::string(room, 'A').c_str()}, false).size(),
              static_cast<size_t>(CATALOG_AREA_SIZE));
    // One more character is refused rather than cut.
    EXPECT_EQ(build("TABLES", {std::string(room + 1, 'A').c_str()}, false), "<refused>");
    // Quoting grows a name: the quoted length is what must fit.
    const std::string spaced = "A " + std::string(room - 3, 'B');  // quotes make it room + 1
    // The quoted form is A" BBB…": one quote opens at the blank and one closes at the end.
    EXPECT_EQ(build("TABLES", {spaced.c_str()}, false), "<refused>");
    // Each quote character is sent as \", two bytes, so room / 2 + 1 quotes need at least room + 1
    // bytes.
    EXPECT_EQ(build("TABLES", {std::string(room / 2 + 1, '"').c_str()}, false), "<refused>");
    // The flag after a table name that fills the area.
    EXPECT_EQ(build("STATS", {std::string(CATALOG_AREA_SIZE - 6, 'A').c_str()}, false, "1"), "<refused>");
    // "STATS " takes 6 bytes and " 1" another 2, so CATALOG_AREA_SIZE - 8 letters fill the area
    // exactly. CATALOG_AREA_SIZE - 6 leaves no room for the flag.
    EXPECT_EQ(build("STATS", {std::string(CATALOG_AREA_SIZE - 8, 'A').c_str()}, false, "1").size(),
              static_cast<size_t>(CATALOG_AREA_SIZE));
}

}  // namespace
