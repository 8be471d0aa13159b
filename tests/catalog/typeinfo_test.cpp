/*
 * Drives SQLGetTypeInfo on an offline statement and checks what it produces: the row store, the
 * described result and the per-code column values. The row store is a buffer of fixed-size
 * records. It starts with one record-sized slot, then holds one record per matching type, each
 * record being just the type code as right-aligned text. The implementation row descriptor maps
 * DATA_TYPE onto those records, while every other column is computed by typeinfo_value from the
 * code. While the statement holds a result, a call fails with SQLSTATE 24000 and changes nothing,
 * so the cases close or reopen the statement between calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "core/core.h"
#include "offline_statement.h"

namespace {
class TypeInfoTest : public OfflineStatementTest {
  protected:
    // The row records after the slot, as they stand in the row buffer.
    std::string records(int rows) const {
        // With four-character records, 12 rows are the 48 characters of ALL_TYPES, read from byte
        // 4 on.
        return std::string(s->row_buffer + TYPEINFO_RECORD_SIZE, TYPEINFO_RECORD_SIZE * rows);
    }
    std::string state() {
        SQLCHAR st[6] = {}, msg[256];
        SQLINTEGER native;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, st, &native, msg, sizeof msg, nullptr) != SQL_SUCCESS)
            return "";
        return reinterpret_cast<char*>(st);
    }
};

// The twelve codes of the ODBC 3 list in ascending order, each right-aligned in a four-character
// record.
const std::string ALL_TYPES = "  -9  -8  -5   1   2   4   5   8  12  91  92  93";

struct RowCase {
    int odbc_version;
    SQLSMALLINT data_type;
    std::string records;
};

// The row store is written before the list is described, so it can be checked on its own.
TEST_F(TypeInfoTest, RowStoreHoldsTheSelectedCodes) {
    const RowCase cases[] = {
        // In the order of their codes, as ODBC orders the list; ODBC 2's date codes sort
        // among the others.
        {SQL_OV_ODBC3, SQL_ALL_TYPES, "  -9  -8  -5   1   2   4   5   8  12  91  92  93"},
        {SQL_OV_ODBC2, SQL_ALL_TYPES, "  -9  -8  -5   1   2   4   5   8   9  10  11  12"},
        {SQL_OV_ODBC3, SQL_CHAR, "   1"},
        {SQL_OV_ODBC3, SQL_NUMERIC, "   2"},
        {SQL_OV_ODBC3, SQL_DECIMAL, "   2"},
        {SQL_OV_ODBC3, SQL_TYPE_DATE, "  91"},
        {SQL_OV_ODBC2, SQL_TYPE_DATE, "   9"},
        {SQL_OV_ODBC3, SQL_TYPE_TIME, "  92"},
        {SQL_OV_ODBC2, SQL_TYPE_TIMESTAMP, "  11"},
        {SQL_OV_ODBC3, SQL_VARCHAR, "  12"},
        {SQL_OV_ODBC3, SQL_WVARCHAR, "  -9"},
        {SQL_OV_ODBC3, SQL_INTEGER, "   4"},
        {SQL_OV_ODBC3, SQL_DOUBLE, "   8"},
        {SQL_OV_ODBC3, SQL_FLOAT, "   8"},
        {SQL_OV_ODBC3, SQL_DATE, ""},
        {SQL_OV_ODBC3, SQL_BINARY, ""},
    };
    for (const auto& c : cases) {
        close();
        open(c.odbc_version);
        SQLGetTypeInfo(stmt, c.data_type);
        // Rows come from the expected text, four characters each; an empty expectation means no
        // type matched, as for SQL_BINARY or ODBC 3's SQL_DATE.
        const int rows = static_cast<int>(c.records.size()) / TYPEINFO_RECORD_SIZE;
        ASSERT_NE(s->row_buffer, nullptr) << c.data_type;
        // Capacity is exactly one slot plus the rows, so a call matching nothing still has a
        // one-slot capacity.
        EXPECT_EQ(s->row_capacity, TYPEINFO_RECORD_SIZE * (rows + 1)) << c.data_type;
        EXPECT_EQ(records(rows), c.records) << c.data_type << " in ODBC " << c.odbc_version;
    }
}

TEST_F(TypeInfoTest, RowBufferIsReusedWhenLargeEnoughAndGrownOtherwise) {
    // A 64-byte buffer already exceeds the 52 bytes twelve rows need, 4 x (12 + 1), so it is kept
    // and its capacity is not shrunk.
    s->row_buffer = static_cast<char*>(heap_alloc(64, true));
    s->row_capacity = 64;
    char* large = s->row_buffer;
    SQLGetTypeInfo(stmt, SQL_ALL_TYPES);
    EXPECT_EQ(s->row_buffer, large);
    EXPECT_EQ(s->row_capacity, 64);
    EXPECT_EQ(records(12), ALL_TYPES);

    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // The test frees the kept buffer itself before planting an 8-byte one, which is too small for
    // 52 bytes and is grown to exactly that.
    heap_free(s->row_buffer);
    s->row_buffer = static_cast<char*>(heap_alloc(8, true));
    s->row_capacity = 8;
    SQLGetTypeInfo(stmt, SQL_ALL_TYPES);
    EXPECT_EQ(s->row_capacity, 52);
    EXPECT_EQ(records(12), ALL_TYPES);
}

TEST_F(TypeInfoTest, AnOpenResultSetIsLeftUntouched) {
    s->row_buffer = static_cast<char*>(heap_alloc(16, false));
    s->row_capacity = 16;
    std::memcpy(s->row_buffer, "current row 123", 16);
    // Flags as left by a statement positioned on row 3 of a 40-row result.
    s->state = STMT_EXECUTED | STMT_HAS_RESULT | STMT_OPEN_RESULT | STMT_ON_ROW;
    s->row_count = 40;
    s->row_position = 3;
    EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
    EXPECT_EQ(s->state, STMT_EXECUTED | STMT_HAS_RESULT | STMT_OPEN_RESULT | STMT_ON_ROW);
    EXPECT_EQ(s->row_count, 40);
    EXPECT_EQ(s->row_position, 3);
    EXPECT_STREQ(s->row_buffer, "current row 123");
    s->state = 0;  // the test's fake result has nothing on a server to discard
}

TEST_F(TypeInfoTest, AFailedDiscardOfAnEarlierResultEndsTheCall) {
    // A described result that failed part-way leaves an open server result behind; this
    // connection never had a server, so its DISCARD cannot succeed.
    s->state = STMT_OPEN_RESULT;
    // Unlike a held result, a bare STMT_OPEN_RESULT is discarded rather than refused; the discard
    // fails here, yet both result flags end cleared.
    EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_ERROR);
    EXPECT_EQ(s->state & STMT_OPEN_RESULT, 0u);
    EXPECT_EQ(s->state & STMT_HAS_RESULT, 0u);
}

TEST_F(TypeInfoTest, DescribedAsTheNineteenColumnTypeList) {
    s->state = STMT_PREPARED;
    ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
    // The prepared flag is dropped: the state is exactly these three flags.
    EXPECT_EQ(s->state, STMT_EXECUTED | STMT_HAS_RESULT | RESULT_TYPEINFO) << "nothing open on a server";
    EXPECT_EQ(s->row_count, 12);
    EXPECT_EQ(s->ird->count, TYPEINFO_COLUMN_COUNT);
    DescRecord* data_type = desc_record(s->ird, 2, false);
    ASSERT_NE(data_type, nullptr);
    EXPECT_STREQ(data_type->name, "DATA_TYPE");
    EXPECT_EQ(data_type->concise_type, SQL_SMALLINT);
    // DATA_TYPE reads from offset 0 of each record with a stride of one record, while TYPE_NAME's
    // width of 0 marks a column with no place in the row store.
    EXPECT_EQ(data_type->row_offset, 0);
    EXPECT_EQ(data_type->row_width, TYPEINFO_RECORD_SIZE);
    DescRecord* type_name = desc_record(s->ird, 1, false);
    ASSERT_NE(type_name, nullptr);
    EXPECT_STREQ(type_name->name, "TYPE_NAME");
    EXPECT_EQ(type_name->row_width, 0);
    // Every column has the SQL type ODBC defines for it: SMALLINT, INTEGER or text.
    for (int column = 1; column <= TYPEINFO_COLUMN_COUNT; ++column) {
        const DescRecord* r = desc_record(s->ird, column, false);
        ASSERT_NE(r, nullptr);
        const int16_t c_type = typeinfo_columns[column - 1].default_c_type;
        const int16_t expected = c_type == SQL_C_SHORT  ? SQL_SMALLINT
                                 : c_type == SQL_C_LONG ? SQL_INTEGER
                                                        : SQL_CHAR;
        EXPECT_EQ(r->concise_type, expected) << r->name;
    }
    EXPECT_EQ(desc_record(s->ird, 3, false)->concise_type, SQL_INTEGER) << "COLUMN_SIZE";
    EXPECT_EQ(desc_record(s->ird, 18, false)->concise_type, SQL_INTEGER) << "NUM_PREC_RADIX";
    // What SQLDescribeParam answers for an unbound marker is the CHAR row's size.
    char scratch[8];
    EXPECT_STREQ(typeinfo_value(SQL_CHAR, 3, scratch), std::to_string(LARGEST_CHARACTER_SIZE).c_str());

    // The open list blocks a second call until it is closed.
    EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_CHAR), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // After SQL_CLOSE, a code with no row still yields a described, empty result with all
    // TYPEINFO_COLUMN_COUNT columns.
    ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_BINARY), SQL_SUCCESS);
    EXPECT_EQ(s->row_count, 0);
    EXPECT_EQ(s->ird->count, TYPEINFO_COLUMN_COUNT);
}

TEST(TypeCatalogue, DerivedColumnValuesByCode) {
    struct Case {
        int32_t code;
        int column;
        const char* value;
    };
    // typeinfo_value gives a 1-based column's text for a code; an unknown code or an out-of-range
    // column gives nullptr, while an empty string is a present but empty value.
    const Case cases[] = {
        {SQL_NUMERIC, 1, "NUMERIC"},
        {SQL_NUMERIC, 3, "31"},
        {SQL_NUMERIC, 6, "precision,scale"},
        {SQL_NUMERIC, 15, "30"},
        {SQL_NUMERIC, 18, "10"},
        {SQL_NUMERIC, 10, "0"},
        {SQL_CHAR, 3, "65500"},
        {SQL_CHAR, 4, "'"},
        {SQL_CHAR, 7, "0"},
        {SQL_CHAR, 8, "1"},
        {SQL_TYPE_DATE, 2, "91"},
        {SQL_DATE, 2, "9"},
        {SQL_DATE, 1, "DATE"},
        {SQL_DATE, 4, ""},
        {SQL_DATE, 17, "1"},
        {SQL_TIME, 15, "3"},
        {SQL_TYPE_TIME, 17, "2"},
        {SQL_TIMESTAMP, 3, "23"},
        {SQL_TYPE_TIMESTAMP, 5, "'"},
        {SQL_TYPE_TIMESTAMP, 16, "9"},
        {SQL_TYPE_TIMESTAMP, 19, ""},
        {SQL_DOUBLE, 1, "DOUBLE"},
        {SQL_DOUBLE, 3, "15"},
        {SQL_DOUBLE, 14, ""},
        {SQL_DOUBLE, 18, "10"},
        {SQL_VARCHAR, 1, "VARCHAR"},
        {SQL_VARCHAR, 6, "max length"},
        {SQL_WVARCHAR, 3, "65500"},
        {SQL_INTEGER, 3, "10"},
        {SQL_BIGINT, 16, "-5"},
    };
    for (const auto& c : cases) {
        char scratch[8];
        const char* v = typeinfo_value(c.code, c.column, scratch);
        ASSERT_NE(v, nullptr) << c.code << "/" << c.column;
        EXPECT_STREQ(v, c.value) << c.code << "/" << c.column;
    }
    char scratch[8];
    EXPECT_EQ(typeinfo_value(SQL_BINARY, 1, scratch), nullptr);
    EXPECT_EQ(typeinfo_value(SQL_CHAR, 0, scratch), nullptr);
    EXPECT_EQ(typeinfo_value(SQL_CHAR, TYPEINFO_COLUMN_COUNT + 1, scratch), nullptr);

    // Only DATA_TYPE comes from the row store; everything else is derived.
    for (int k = 0; k < TYPEINFO_COLUMN_COUNT; ++k)
        EXPECT_EQ(typeinfo_columns[k].sent, k == 1) << typeinfo_columns[k].name;
}
}  // namespace
