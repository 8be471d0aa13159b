/*
 * Checks catalog_derived_value, which supplies catalog result columns the server does not send by
 * reading fields of the current row through the layout a catalog description installs. Where the
 * server's own field is used, it returns CATALOG_NOT_DERIVED instead. Each case describes the
 * result with parse_column_description, places one row in a heap buffer of exactly its length, and
 * asks column by column. The statement is reopened per case because several values depend on the
 * ODBC version. Type-list records, short output capacities and SQLGetData's piecewise reads of
 * padded fields are checked on the same statement.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"
#include "offline_statement.h"

namespace {
// The server's part of each catalog description, in the order the sent columns come.
const std::string columns_description = "NONE 1 0 (C8)(C8)(C1)(N6)(N2)(C10)(N6)";
// The widths in parentheses fix where each value sits in a row. For the special columns that is
// name 8, type letter 1, size 6 and digits 4, as in "ID      N    12   2".
const std::string special_description = "NONE 1 0 (C8)(C1)(N6)(N4)";
const std::string statistics_description = "NONE 1 0 (C8)(N1)(C8)(C1)(N4)(C8)(C1)";
const std::string tables_description = "NONE 1 0 (C8)(C10)";
const std::string primary_description = "NONE 1 0 (C8)(C8)(N4)";

// A SQLColumns row: table, column, type letter, size (6), digits (2), remarks (10), position (6).
std::string columns_row(char letter, const char* size = "    20") {
    // The widths match columns_description: 8 + 8 + 1 + 6 + 2 + 10 + 6 = 41 bytes.
    return std::string("ORDERS  NAME    ") + letter + size + " 0" + "remark    " + "     2";
}

class DerivedValues : public OfflineStatementTest {
  protected:
    // kind 0 passes no catalog layout and so describes an ordinary result. The state is cleared
    // before each description.
    void describe(uint32_t kind, const std::string& text) {
        s->state = 0;
        ASSERT_EQ(parse_column_description(s, &s->diagnostics, text.data(), static_cast<int32_t>(text.size()),
                                           kind ? catalog_layout(kind) : nullptr),
                  0);
    }
    // The row buffer is exactly as long as the row, so any read past it is caught by ASan.
    void row(const std::string& bytes) {
        // Frees the previous case's buffer before allocating the exact-length one.
        heap_free(s->row_buffer);
        s->row_buffer = static_cast<char*>(heap_alloc(static_cast<int32_t>(bytes.size()), false));
        std::memcpy(s->row_buffer, bytes.data(), bytes.size());
        // Capacity equals length, so there is no slack for a reader to run into.
        s->row_capacity = s->row_length = static_cast<int32_t>(bytes.size());
    }
    std::optional<std::string> derived(int column) {
        // Two spare bytes past CATALOG_DERIVED_SIZE, all '#'. A change at index
        // CATALOG_DERIVED_SIZE means the function wrote beyond the capacity it was given.
        char out[CATALOG_DERIVED_SIZE + 2];
        std::memset(out, '#', sizeof out);
        int32_t n = catalog_derived_value(*s, column, out, CATALOG_DERIVED_SIZE);
        EXPECT_EQ(out[CATALOG_DERIVED_SIZE], '#') << "column " << column;
        // CATALOG_NOT_DERIVED maps to nullopt, the SERVER expectation.
        if (n == CATALOG_NOT_DERIVED) return std::nullopt;
        EXPECT_GE(n, 0);
        EXPECT_LE(n, CATALOG_DERIVED_SIZE);
        return std::string(out, static_cast<size_t>(n));
    }
};

constexpr const char* SERVER = nullptr;  // expected: not derived, the server's field is used

// One result kind, ODBC version, description and row, with the values expected column by column.
struct Case {
    const char* what;
    uint32_t kind;
    int odbc_version;
    std::string description;
    std::string row;
    std::vector<std::pair<int, const char*>> columns;
};

TEST_F(DerivedValues, ServerResultsTable) {
    // Worked case: a CHAR row with size "    20" gives 1 in column 5, 20 in column 8 and NO in
    // column 18, while NUMERIC, DOUBLE and the date types give YES. DATE is 91 under ODBC 3 but 9
    // under ODBC 2, with 6 in column 8 whatever the size field holds. A row cut inside the column
    // name still gives CHAR with size 0. Seventy nines are read as at most 64 bytes and saturate
    // at 2147483647.
    const Case cases[] = {
        {"SQLColumns CHAR",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('C'),
         {{1, SERVER},
          {2, SERVER},
          {3, SERVER},
          {4, SERVER},
          {5, "1"},
          {6, "CHAR"},
          {7, SERVER},
          {8, "20"},
          {9, SERVER},
          {10, ""},
          {11, "0"},
          {12, SERVER},
          {13, ""},
          {14, "1"},
          {15, ""},
          {16, "65500"},
          {17, SERVER},
          {18, "NO"}}},
        {"SQLColumns NUMERIC",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('N', "    10"),
         {{5, "2"},
          {6, "NUMERIC"},
          {8, "10"},
          {10, "10"},
          {11, "1"},
          {14, "2"},
          {15, ""},
          {16, ""},
          {18, "YES"}}},
        {"SQLColumns DOUBLE",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('F', "    15"),
         {{5, "8"},
          {6, "DOUBLE"},
          {8, "8"},
          {10, "10"},
          {11, "1"},
          {14, "8"},
          {15, ""},
          {16, ""},
          {18, "YES"}}},
        {"SQLColumns DATE",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('D'),
         {{5, "91"},
          {6, "DATE"},
          {8, "6"},
          {10, ""},
          {11, "1"},
          {14, "9"},
          {15, "1"},
          {16, ""},
          {18, "YES"}}},
        {"SQLColumns DATE, ODBC 2",
         RESULT_COLUMNS,
         SQL_OV_ODBC2,
         columns_description,
         columns_row('D'),
         {{5, "9"}, {6, "DATE"}, {8, "6"}, {14, "9"}, {15, "1"}}},
        {"SQLColumns TIME",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('T'),
         {{5, "92"}, {6, "TIME"}, {8, "6"}, {14, "9"}, {15, "2"}}},
        {"SQLColumns TIME, ODBC 2",
         RESULT_COLUMNS,
         SQL_OV_ODBC2,
         columns_description,
         columns_row('T'),
         {{5, "10"}, {6, "TIME"}, {8, "6"}}},
        {"SQLColumns TIMESTAMP",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('S'),
         {{5, "93"}, {6, "TIMESTAMP"}, {8, "16"}, {11, "1"}, {14, "9"}, {15, "3"}, {18, "YES"}}},
        {"SQLColumns TIMESTAMP, ODBC 2",
         RESULT_COLUMNS,
         SQL_OV_ODBC2,
         columns_description,
         columns_row('S'),
         {{5, "11"}, {6, "TIMESTAMP"}, {8, "16"}}},
        {"SQLColumns unknown letter is CHAR",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         columns_row('X'),
         {{5, "1"}, {6, "CHAR"}, {8, "20"}}},
        // The row ends inside COLUMN_NAME: the type letter and size are missing, not read past the row.
        {"SQLColumns row cut short",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         columns_description,
         "ORDERS  NAM",
         {{5, "1"}, {6, "CHAR"}, {8, "0"}, {18, "NO"}}},
        // A size field wider than any source read: cut at 64 bytes and saturated, not overflowed.
        {"SQLColumns oversized size field",
         RESULT_COLUMNS,
         SQL_OV_ODBC3,
         "NONE 1 0 (C8)(C8)(C1)(N70)",
         "ORDERS  NAME    C" + std::string(70, '9'),
         {{5, "1"}, {8, "2147483647"}}},

        {"SQLSpecialColumns NUMERIC",
         RESULT_SPECIALCOLUMNS,
         SQL_OV_ODBC3,
         special_description,
         "ID      N    12   2",
         {{1, "0"}, {2, SERVER}, {3, "2"}, {4, "NUMERIC"}, {5, SERVER}, {6, "12"}, {7, SERVER}, {8, "1"}}},
        {"SQLSpecialColumns TIMESTAMP",
         RESULT_SPECIALCOLUMNS,
         SQL_OV_ODBC3,
         special_description,
         "STAMP   S    23    ",
         {{3, "93"}, {4, "TIMESTAMP"}, {6, "16"}}},
        {"SQLSpecialColumns DATE, ODBC 2",
         RESULT_SPECIALCOLUMNS,
         SQL_OV_ODBC2,
         special_description,
         "DAY     D    10    ",
         {{3, "9"}, {4, "DATE"}, {6, "6"}}},

        {"SQLStatistics unique hashed",
         RESULT_STATISTICS,
         SQL_OV_ODBC3,
         statistics_description,
         "ORDERS  0PK      A   1ID      A",
         {{1, SERVER}, {3, SERVER}, {4, "0"}, {5, SERVER}, {6, SERVER}, {7, "2"}, {8, SERVER}, {11, SERVER}}},
        {"SQLStatistics non-unique other",
         RESULT_STATISTICS,
         SQL_OV_ODBC3,
         statistics_description,
         "ORDERS  3BYNAME  B   1NAME    D",
         {{4, "1"}, {7, "3"}}},
        {"SQLStatistics table statistics",
         RESULT_STATISTICS,
         SQL_OV_ODBC3,
         statistics_description,
         "ORDERS           0    ",
         {{4, SERVER}, {7, "0"}}},
        {"SQLStatistics blank type",
         RESULT_STATISTICS,
         SQL_OV_ODBC3,
         statistics_description,
         "ORDERS  1IX       ",
         {{4, "1"}, {7, "0"}}},
        {"SQLStatistics row ends before TYPE",
         RESULT_STATISTICS,
         SQL_OV_ODBC3,
         statistics_description,
         "ORDERS",
         {{4, SERVER}, {7, "0"}}},

        {"SQLTables",
         RESULT_TABLES,
         SQL_OV_ODBC3,
         tables_description,
         "ORDERS  orders    ",
         {{1, SERVER}, {2, SERVER}, {3, SERVER}, {4, "TABLE"}, {5, SERVER}}},
        {"SQLTables empty row", RESULT_TABLES, SQL_OV_ODBC3, tables_description, "", {{4, "TABLE"}}},

        {"SQLPrimaryKeys",
         RESULT_PRIMARYKEYS,
         SQL_OV_ODBC3,
         primary_description,
         "ORDERS  ID         1",
         {{1, SERVER}, {2, SERVER}, {3, SERVER}, {4, SERVER}, {5, SERVER}, {6, SERVER}}},

        {"ordinary result", 0, SQL_OV_ODBC3, "NONE 1 2 A(C1)B(N4)", "C   2", {{1, SERVER}, {2, SERVER}}},
        {"no such column",
         RESULT_TABLES,
         SQL_OV_ODBC3,
         tables_description,
         "ORDERS",
         {{0, SERVER}, {6, SERVER}}},
    };
    // In statistics rows, the one-byte number drives column 4: 0 gives 0, a nonzero value gives 1,
    // and a blank or missing field is left to the server. The type letter drives column 7: A gives
    // 2, B gives 3, and 0, blank or missing gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reopening with the case's ODBC version matters, because date and time type codes differ
        // between versions 2 and 3.
        close();
        open(c.odbc_version);
        describe(c.kind, c.description);
        row(c.row);
        // Only the listed columns are checked; an unlisted column is neither derived nor confirmed
        // as the server's.
        for (const auto& [column, expected] : c.columns) {
            std::optional<std::string> value = derived(column);
            if (expected == SERVER)
                EXPECT_EQ(value, std::nullopt) << "column " << column;
            else
                EXPECT_EQ(value, std::optional<std::string>(expected)) << "column " << column;
        }
    }
}

// The type list is read the way a fetch leaves it: the current row's record in the slot.
TEST_F(DerivedValues, TypeListRowsComeFromTheRowStore) {
    struct TypeCase {
        int odbc_version;
        int row;
        std::vector<std::pair<int, const char*>> columns;
    };
    const TypeCase cases[] = {
        {SQL_OV_ODBC3, 4, {{1, "CHAR"}, {2, "1"}, {3, "65500"}, {4, "'"}, {6, "length"}, {7, "0"}, {8, "1"}}},
        {SQL_OV_ODBC3,
         5,
         {{1, "NUMERIC"},
          {2, "2"},
          {3, "31"},
          {4, ""},
          {6, "precision,scale"},
          {10, "0"},
          {14, "0"},
          {15, "30"},
          {16, "2"},
          {17, ""},
          {18, "10"},
          {19, ""}}},
        {SQL_OV_ODBC3, 8, {{1, "DOUBLE"}, {2, "8"}, {3, "15"}, {14, ""}, {16, "8"}, {18, "10"}}},
        {SQL_OV_ODBC3, 10, {{1, "DATE"}, {2, "91"}, {3, "10"}, {4, ""}, {5, ""}, {16, "9"}, {17, "1"}}},
        {SQL_OV_ODBC2, 9, {{1, "DATE"}, {2, "9"}, {16, "9"}, {17, "1"}}},
        {SQL_OV_ODBC3, 12, {{1, "TIMESTAMP"}, {2, "93"}, {3, "23"}, {5, "'"}, {15, "3"}, {17, "3"}}},
        {SQL_OV_ODBC2, 11, {{1, "TIMESTAMP"}, {2, "11"}}},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ODBC " << c.odbc_version << " row " << c.row);
        close();
        open(c.odbc_version);
        // Succeeds with no server, filling the row buffer with one TYPEINFO_RECORD_SIZE record per
        // type, which the next line indexes.
        ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
        std::memcpy(s->row_buffer, s->row_buffer + TYPEINFO_RECORD_SIZE * c.row, TYPEINFO_RECORD_SIZE);
        // The row length is one record, so nothing past it belongs to the current row.
        s->row_length = TYPEINFO_RECORD_SIZE;
        // Dates show the version again: record 10 under ODBC 3 reports 91, and record 9 under ODBC
        // 2 reports 9.
        for (const auto& [column, expected] : c.columns)
            EXPECT_EQ(derived(column), std::optional<std::string>(expected)) << "column " << column;
        // Column 20 is past the 19 type-list columns, so it is not derived.
        EXPECT_EQ(derived(20), std::nullopt);
    }
}

TEST_F(DerivedValues, SmallCapacityCutsWithoutWritingPastIt) {
    describe(RESULT_COLUMNS, columns_description);
    row(columns_row('S'));
    char out[8];
    std::memset(out, '#', sizeof out);
    // Capacity 3 takes the first three characters of TIMESTAMP and returns 3, and the bytes after
    // them keep their '#'.
    EXPECT_EQ(catalog_derived_value(*s, 6, out, 3), 3);
    EXPECT_EQ(std::string(out, sizeof out), "TIM#####");
    // Capacity 0 writes nothing: out[0] still holds the T from the previous call.
    EXPECT_EQ(catalog_derived_value(*s, 6, out, 0), 0);
    EXPECT_EQ(out[0], 'T');
}
TEST_F(DerivedValues, GetDataReadsPaddedFieldsInPiecesWithoutTheirBlanks) {
    describe(RESULT_COLUMNS, columns_description);
    row(columns_row('C'));
    // Positions the statement on its single row without a fetch.
    s->state |= STMT_EXECUTED | STMT_ON_ROW;
    s->row_count = 1;
    char buf[4];
    SQLLEN ind = 0;
    // REMARKS is sent as "remark    ": its blanks are neither data nor counted.
    ASSERT_EQ(SQLGetData(stmt, 12, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buf), "rem");
    EXPECT_EQ(ind, 6);
    // The next call continues where the first stopped, and ind counts only what is left.
    ASSERT_EQ(SQLGetData(stmt, 12, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(std::string(buf), "ark");
    EXPECT_EQ(ind, 3);
    // Once the field is used up, a further call returns SQL_NO_DATA.
    EXPECT_EQ(SQLGetData(stmt, 12, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);
    // TYPE_NAME is derived from the type letter.
    ASSERT_EQ(SQLGetData(stmt, 6, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buf), "CHA");
    EXPECT_EQ(ind, 4);
}
}  // namespace
