/*
 * Checks how the reply text describing a result becomes the statement's column records and result
 * state, without a server. Each test feeds a description to parse_column_description through the
 * fixture and inspects the statement's flags, row count and implementation row descriptor records.
 * A description is a server id, an optional R, a row count, a column count and then one
 * NAME(type,...) entry per column. Passing a catalog kind selects a fixed layout that the sent
 * columns are merged into.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"
#include "offline_statement.h"

namespace {
class Describe : public OfflineStatementTest {
  protected:
    void TearDown() override {
        s->state &= ~STMT_OPEN_RESULT;  // nothing to discard: there is no server
        OfflineStatementTest::TearDown();
    }
    // Passes an explicit length so the parser never depends on a terminator. A kind of 0 parses
    // without a catalog layout.
    int parse(const std::string& text, uint32_t kind = 0) {
        return parse_column_description(s, &s->diagnostics, text.data(), static_cast<int32_t>(text.size()),
                                        kind ? catalog_layout(kind) : nullptr);
    }
    DescRecord* col(int n) { return desc_record(s->ird, n, false); }

    // Refers to the fixture's statement handle, which the diagnostic calls take.
    SQLHANDLE& h = stmt;
};

TEST_F(Describe, OrdinaryResult) {
    ASSERT_EQ(parse("17 R 250 2 ID(N6)NAME(C20)"), 0);
    // The id is right-aligned in its 8-byte field, so 17 is stored as six spaces followed by 17.
    EXPECT_EQ(std::string(s->server_statement_id, 8), "      17");
    EXPECT_TRUE(s->state & STMT_OPEN_RESULT);
    EXPECT_TRUE(s->state & STMT_HAS_RESULT);
    EXPECT_FALSE(s->state & STMT_COUNT_UNKNOWN);
    EXPECT_EQ(s->row_count, 250);
    EXPECT_EQ(s->getdata_column, static_cast<int16_t>(0xFFFF));
    ASSERT_EQ(s->ird->count, 2);
    DescRecord* id = col(1);
    EXPECT_STREQ(id->name, "ID");
    EXPECT_EQ(id->concise_type, SQL_NUMERIC);
    EXPECT_EQ(id->precision, 6);
    // Columns are packed in order, so NAME starts at 6, just after ID's 6 bytes.
    EXPECT_EQ(id->row_offset, 0);
    EXPECT_EQ(id->row_width, 6);
    EXPECT_EQ(id->nullable, SQL_NULLABLE);
    EXPECT_EQ(id->updatable, SQL_ATTR_READONLY);
    EXPECT_EQ(id->unsigned_, SQL_FALSE);
    EXPECT_EQ(id->searchable, SQL_PRED_SEARCHABLE);
    DescRecord* name = col(2);
    EXPECT_STREQ(name->name, "NAME");
    EXPECT_EQ(name->concise_type, SQL_CHAR);
    EXPECT_EQ(name->row_offset, 6);
    EXPECT_EQ(name->row_width, 20);
    EXPECT_EQ(name->length, 20u);
    EXPECT_EQ(name->nullable, SQL_NO_NULLS);
    EXPECT_EQ(name->case_sensitive, SQL_TRUE);
    EXPECT_STREQ(name->literal_prefix, "'");
    EXPECT_STREQ(name->literal_suffix, "'");
    EXPECT_STREQ(name->type_name, "CHAR");
}

TEST_F(Describe, NoOpenResultKeepsTheOldIdAndUnknownCount) {
    std::memcpy(s->server_statement_id, "       9", 8);
    ASSERT_EQ(parse("NONE * 1 X(C5)"), 0);
    // With NONE the old id is kept, and a row count of * gives -1 and sets the count-unknown flag.
    EXPECT_EQ(std::string(s->server_statement_id, 8), "       9");
    EXPECT_FALSE(s->state & STMT_OPEN_RESULT);
    EXPECT_EQ(s->row_count, -1);
    EXPECT_TRUE(s->state & STMT_COUNT_UNKNOWN);
    // Without the R token the column is writable, where the R in OrdinaryResult made it read-only.
    EXPECT_EQ(col(1)->updatable, SQL_ATTR_WRITE);
}

TEST_F(Describe, TypeLetters) {
    struct {
        const char* entry;
        int16_t type, concise, code;
        int32_t width, display;
        int16_t precision, scale, fixed, unsigned_;
        int64_t octet;
    } cases[] = {
        {"(N8:2)", SQL_NUMERIC, SQL_NUMERIC, 0, 9, 9, 8, 2, SQL_TRUE, SQL_FALSE, 0},
        {"(N8:0)", SQL_NUMERIC, SQL_NUMERIC, 0, 8, 8, 8, 0, 0, SQL_FALSE, 0},
        {"(U5)", SQL_NUMERIC, SQL_NUMERIC, 0, 5, 5, 5, 0, 0, SQL_TRUE, 0},
        {"(D)", SQL_DATETIME, SQL_TYPE_DATE, 1, 10, 10, 0, 0, 0, SQL_TRUE, 6},
        {"(T)", SQL_DATETIME, SQL_TYPE_TIME, 2, 12, 12, 3, 0, 0, SQL_TRUE, 6},
        {"(S99)", SQL_DATETIME, SQL_TYPE_TIMESTAMP, 3, 23, 23, 3, 0, 0, SQL_TRUE, 16},
        {"(C7)", SQL_CHAR, SQL_CHAR, 0, 7, 7, 0, 0, 0, SQL_TRUE, 7},
        // A double: approximate, 15 digits, no scale that would cut its fraction.
        {"(F24)", SQL_DOUBLE, SQL_DOUBLE, 0, 24, 24, 15, 0, 0, SQL_FALSE, 8},
    };
    // N8:2 takes 9 bytes against 8 for N8:0, so a scale adds one position to the width. Only a
    // nonzero scale sets fixed_prec_scale.
    for (const auto& c : cases) {
        ASSERT_EQ(parse(std::string("1 5 1 A") + c.entry), 0) << c.entry;
        DescRecord* r = col(1);
        EXPECT_EQ(r->type, c.type) << c.entry;
        EXPECT_EQ(r->concise_type, c.concise) << c.entry;
        EXPECT_EQ(r->datetime_interval_code, c.code) << c.entry;
        EXPECT_EQ(r->row_width, c.width) << c.entry;
        EXPECT_EQ(r->display_size, c.display) << c.entry;
        EXPECT_EQ(r->precision, c.precision) << c.entry;
        EXPECT_EQ(r->scale, c.scale) << c.entry;
        EXPECT_EQ(r->fixed_prec_scale, c.fixed) << c.entry;
        EXPECT_EQ(r->unsigned_, c.unsigned_) << c.entry;
        EXPECT_EQ(r->octet_length, c.octet) << c.entry;
    }
}

TEST_F(Describe, NothingOfAnEarlierResultLeaksIntoTheNext) {
    ASSERT_EQ(parse("1 5 1 PRICE(N8:2,P,Price,ORDERS)"), 0);
    EXPECT_EQ(col(1)->scale, 2);
    EXPECT_STREQ(col(1)->table_name, "ORDERS");
    // Reusing the statement must reset the scale and table that PRICE set, rather than keeping
    // them.
    ASSERT_EQ(parse("2 5 1 TXT(C4)"), 0);
    EXPECT_EQ(col(1)->scale, 0);
    EXPECT_EQ(col(1)->num_prec_radix, 0);
    EXPECT_EQ(col(1)->fixed_prec_scale, 0);
    EXPECT_STREQ(col(1)->table_name, "");
    EXPECT_STREQ(col(1)->base_column_name, "TXT");
}

TEST_F(Describe, FieldsAndCarries) {
    // Inside the parentheses the fields are the type, base column, label and table. B names no
    // table and carries ORDERS over from A. A * table clears the carried table, so D inherits an
    // empty one. A backslash keeps a comma or parenthesis in the label, and the space before C is
    // skipped.
    ASSERT_EQ(parse("3 5 4 A(C10,ID,Customer id,ORDERS)B(N4) C(C1,,a\\,b\\),*)D(C2)"), 0);
    EXPECT_STREQ(col(1)->base_column_name, "ID");
    EXPECT_STREQ(col(1)->label, "Customer id");
    EXPECT_STREQ(col(1)->base_table_name, "ORDERS");
    EXPECT_STREQ(col(2)->table_name, "ORDERS");
    EXPECT_STREQ(col(2)->base_table_name, "ORDERS");
    EXPECT_STREQ(col(3)->label, "a,b)");
    EXPECT_STREQ(col(3)->name, "C");
    EXPECT_STREQ(col(3)->base_table_name, "");
    EXPECT_STREQ(col(4)->table_name, "");
    // D follows A's 10 bytes, B's 4 and C's 1.
    EXPECT_EQ(col(4)->row_offset, 10 + 4 + 1);
}

TEST_F(Describe, NamesAndShortDescriptions) {
    // The first column has no name and becomes unnamed. The 40-character name is cut to 32.
    ASSERT_EQ(parse("1 0 2 (C1)" + std::string(40, 'x') + "(C2)"), 0);
    EXPECT_EQ(col(1)->unnamed, SQL_UNNAMED);
    EXPECT_EQ(std::string(col(2)->name), std::string(32, 'x'));
}

TEST_F(Describe, AColumnWithoutItsTypeIsABrokenReplyNeverATypeZeroColumn) {
    // Shorter than its count, a type part missing or empty.
    for (const char* text : {"1 0 3 A(C1)B(C2)", "1 0 2 A(C1)B", "1 0 2 A(C1)B()C(C1)"}) {
        // The state and diagnostics are reset so that each text is judged on its own record.
        s->state = 0;
        diag_clear(&s->diagnostics);
        EXPECT_EQ(parse(text), -1) << text;
        SQLCHAR msg[256] = {};
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, nullptr, nullptr, msg, sizeof msg, nullptr),
                  SQL_SUCCESS);
        EXPECT_NE(std::string(reinterpret_cast<char*>(msg)).find("column description without a type"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(s->state & STMT_HAS_RESULT) << text;
    }
}

TEST_F(Describe, BadInput) {
    EXPECT_EQ(parse("1 5 1 A(X3)"), -1);
    SQLCHAR msg[256];
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, nullptr, nullptr, msg, sizeof msg, nullptr), SQL_SUCCESS);
    EXPECT_NE(std::string(reinterpret_cast<char*>(msg))
                  .find("unrecognized column type returned from server (0x58)"),
              std::string::npos);
    EXPECT_FALSE(s->state & STMT_HAS_RESULT);
    diag_clear(&s->diagnostics);
    std::memset(s->server_statement_id, ' ', 8);
    // 123456789 has nine digits, so it cannot fit the 8-byte id. The reply is refused and the
    // blanked field stays as it was.
    EXPECT_EQ(parse("123456789 5 1 A(C1)"), -1) << "a result id must fit its 8-byte field";
    EXPECT_EQ(std::string(s->server_statement_id, 8), "        ");
    // Huge sizes and counts stay inside their fields.
    s->state = 0;
    ASSERT_EQ(parse("1 99999999999999 2 A(C99999999999)B(N99999999999:99999999)"), 0);
    EXPECT_GE(col(2)->row_offset, 0);
    // Empty text succeeds and yields no columns.
    EXPECT_EQ(parse(""), 0);
    EXPECT_EQ(s->ird->count, 0);
}

TEST_F(Describe, CatalogColumnsAreCompletedFromTheTable) {
    // The server sends TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, DECIMAL_DIGITS, REMARKS,
    // ORDINAL_POSITION.
    ASSERT_EQ(parse("4 * 7 (C31)(C31)(C1)(N6)(N2)(C63)(N6)", RESULT_COLUMNS), 0);
    EXPECT_TRUE(s->state & RESULT_COLUMNS);
    // The 7 sent columns fill their places in the 18-column catalog layout. Columns the server
    // does not send get width 0.
    ASSERT_EQ(s->ird->count, 18);
    EXPECT_STREQ(col(1)->name, "TABLE_CAT");
    EXPECT_EQ(col(1)->row_width, 0);
    EXPECT_EQ(col(3)->row_offset, 0);
    EXPECT_EQ(col(3)->nullable, SQL_NO_NULLS);
    DescRecord* data_type = col(5);
    EXPECT_EQ(data_type->concise_type, SQL_SMALLINT);
    EXPECT_EQ(data_type->precision, 4);
    EXPECT_EQ(data_type->row_width, 1);
    // TABLE_NAME and COLUMN_NAME each take 31 bytes, so DATA_TYPE starts at 62.
    EXPECT_EQ(data_type->row_offset, 62);
    EXPECT_EQ(data_type->default_c_type, SQL_C_SHORT);
    EXPECT_EQ(col(7)->concise_type, SQL_INTEGER) << "COLUMN_SIZE defaults to SQL_C_LONG";
    EXPECT_STREQ(col(7)->type_name, "INTEGER");
    EXPECT_EQ(col(16)->concise_type, SQL_INTEGER) << "CHAR_OCTET_LENGTH";
    EXPECT_EQ(col(17)->concise_type, SQL_INTEGER) << "ORDINAL_POSITION";
    EXPECT_EQ(col(9)->concise_type, SQL_SMALLINT);
    // After DATA_TYPE come COLUMN_SIZE's 6, DECIMAL_DIGITS' 2 and REMARKS' 63, giving 134 for
    // ORDINAL_POSITION.
    EXPECT_EQ(col(17)->row_offset, 62 + 1 + 6 + 2 + 63);
    EXPECT_EQ(col(17)->updatable, SQL_ATTR_READONLY);
    EXPECT_EQ(col(18)->row_width, 0);
    EXPECT_STREQ(col(18)->name, "IS_NULLABLE");
}

TEST_F(Describe, TypeListDescription) {
    ASSERT_EQ(parse("NONE 5 1 (N4)", RESULT_TYPEINFO), 0);
    EXPECT_EQ(s->row_count, 5);
    EXPECT_FALSE(s->state & STMT_OPEN_RESULT);
    // The type-list layout has 19 columns, and the one sent column lands in the second place,
    // DATA_TYPE, at offset 0.
    ASSERT_EQ(s->ird->count, 19);
    EXPECT_EQ(col(2)->concise_type, SQL_SMALLINT);
    EXPECT_EQ(col(2)->row_offset, 0);
    EXPECT_EQ(col(2)->row_width, 4);
}
}  // namespace
