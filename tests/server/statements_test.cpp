// Statements, rows and scrolling, catalog replies and positioned statements.
#include "server_fixture.h"

namespace qdtest {

namespace {

// This pairs an EXECUTE reply with the description parsed from its data.
struct Query {
    Reply reply;
    Desc desc;
};

// The description is parsed whatever the reply code is; callers check reply.code before trusting
// desc.
Query run(Client& s, const std::string& sql) {
    Query q;
    q.reply = s.exchange("EXECUTE", sql);
    q.desc = parse_desc(q.reply.data);
    return q;
}

// offset is the running sum of the widths of earlier columns in the fixed-width row; substr clips
// at the end of the row.
std::string field(const std::string& row, size_t offset, size_t width) {
    return row.substr(offset, width);
}

}  // namespace

// all_types has one column of each declared type; the test checks both the description entries and
// the fixed-width layout of the rows.
TEST_F(ServerTest, DescriptionOfEveryType) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT * FROM all_types ORDER BY id");
    ASSERT_EQ(q.reply.code, SET) << q.reply.data;
    // A plain single-table SELECT is described as "W", unlike aggregates and joins, which are "R".
    EXPECT_EQ(q.desc.access, "W");
    EXPECT_EQ(q.desc.count, "3");
    ASSERT_EQ(q.desc.columns, 14);
    // Each entry is a type letter and a size, with ":scale" for exact decimals, followed by the
    // base column and, here only for the first column, the table; D, T and S carry no size.
    const char* expected[] = {"N20,id,,all_types", "N4,c_tinyint,", "N6,c_smallint,", "N20,c_int,",
                              "N20,c_bigint,",     "C10,c_char,",   "C50,c_varchar,", "N11:3,c_numeric,",
                              "N9:2,c_decimal,",   "F24,c_real,",   "F24,c_double,",  "D,c_date,",
                              "T,c_time,",         "S,c_ts,"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(q.desc.entries[i], expected[i]) << i;
    EXPECT_EQ(q.desc.names[0], "id");
    // Widths: 20+4+6+20+20+10+50+12+10+24+24+10+12+23.
    Reply row = s->exchange("GETROWN", "", q.desc.id);
    // The first row holds the maximum value of each type.
    ASSERT_EQ(row.code, OK);
    // 245 is the sum of the widths listed in the comment above:
    // 20+4+6+20+20+10+50+12+10+24+24+10+12+23.
    ASSERT_EQ(row.data.size(), 245u);
    // Numbers are right-aligned and padded on the left with spaces.
    EXPECT_EQ(field(row.data, 0, 20), std::string(19, ' ') + "1");
    EXPECT_EQ(field(row.data, 20, 4), " 127");
    // c_bigint starts at 50, which is 20+4+6+20, the widths of the four columns before it.
    EXPECT_EQ(field(row.data, 50, 20), " 9223372036854775807");
    // Text is left-aligned and padded on the right to the declared width.
    EXPECT_EQ(field(row.data, 70, 10), "abc       ");
    // N11:3 takes 12 positions, at offset 130 = 80+50 after c_varchar.
    EXPECT_EQ(field(row.data, 130, 12), " 1234567.891");
    EXPECT_EQ(field(row.data, 142, 10), " 123456.78");
    // c_real starts at 152 and has a width of 24.
    EXPECT_EQ(field(row.data, 152, 24), std::string(21, ' ') + "3.5");
    EXPECT_EQ(field(row.data, 200, 10), "2024-02-29");
    EXPECT_EQ(field(row.data, 210, 12), "23:59:59.999");
    // The timestamp fills its 23 positions with milliseconds.
    EXPECT_EQ(field(row.data, 222, 23), "2024-02-29 23:59:59.999");
    // The second row holds the minimum values of the same columns.
    row = s->exchange("GETROWN", "", q.desc.id);
    EXPECT_EQ(field(row.data, 20, 4), "-128");
    // The most negative bigint fills all 20 positions, with no pad space.
    EXPECT_EQ(field(row.data, 50, 20), "-9223372036854775808");
    // A negative decimal is right-aligned in 12 positions with its three decimals.
    EXPECT_EQ(field(row.data, 130, 12), "      -0.001");
    EXPECT_EQ(field(row.data, 200, 10), "0001-01-01");
    EXPECT_EQ(field(row.data, 222, 23), "1970-01-01 00:00:00.000");
}

// Row 3 holds only its id; every other column is NULL.
TEST_F(ServerTest, NullsAreBlankFields) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT * FROM all_types WHERE id = 3");
    Reply row = s->exchange("GETROWN", "", q.desc.id);
    ASSERT_EQ(row.code, OK);
    // substr(20) skips the id field; the remaining 225 positions, one width per NULL column, are
    // all spaces.
    EXPECT_EQ(row.data.substr(20), std::string(225, ' '));
}

// Columns with no declared type are sized by the values in the result.
TEST_F(ServerTest, ExpressionsTakeTheirSizeFromTheData) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(
        *s, "SELECT count(*) AS n, max(rating) AS r, 'x' || min(name) AS label, NULL AS nada FROM customers");
    // The row is "5" + "5" + "xAlice Martin" + " ": count and rating in one position each, the
    // label in 13 and the NULL as one blank.
    ASSERT_EQ(q.reply.code, SET) << q.reply.data;
    EXPECT_EQ(q.desc.count, "1");
    // An aggregate result is "R", so positioned statements are refused on it.
    EXPECT_EQ(q.desc.access, "R");
    EXPECT_EQ(q.desc.entries[0], "N1");
    EXPECT_EQ(q.desc.entries[1], "F1");  // floating values: an approximate column
    EXPECT_EQ(q.desc.entries[2], "C13");
    EXPECT_EQ(q.desc.entries[3], "N1");
    Reply row = s->exchange("GETROWN", "", q.desc.id);
    EXPECT_EQ(row.data, "55xAlice Martin ");
    q = run(*s, "SELECT count(*) FROM customers");
    EXPECT_EQ(q.desc.names[0], "count[*]");  // "(" and ")" may not appear in a name
}

// series has a known count here (20), so every scroll command can be checked against plain row
// numbers.
TEST_F(ServerTest, ScrollingInEveryDirectionWithKnownCount) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT n FROM series WHERE n <= 20 ORDER BY n");
    ASSERT_EQ(q.desc.count, "20");
    const std::string& id = q.desc.id;
    // Any code other than OK becomes -1, so a NOROW never compares equal to a row number.
    auto n_of = [](const Reply& r) { return r.code == OK ? std::stoi(r.data) : -1; };
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 1);
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 2);
    EXPECT_EQ(n_of(s->exchange("GETROWP", "", id)), 1);
    // After this miss, the next GETROWN returns row 1, so the cursor stays before the first row.
    EXPECT_EQ(s->exchange("GETROWP", "", id).code, NOROW);  // before the first row
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 1);
    EXPECT_EQ(n_of(s->exchange("GETROWL", "", id)), 20);
    // The NOROW moves the cursor past the end: the following GETROWP returns 20.
    EXPECT_EQ(s->exchange("GETROWN", "", id).code, NOROW);  // after the last
    EXPECT_EQ(n_of(s->exchange("GETROWP", "", id)), 20);
    // GETROWA is absolute; the GETROWR calls that follow move from the current row, so 5-2 gives 3
    // and 3+4 gives 7.
    EXPECT_EQ(n_of(s->exchange("GETROWA", "5", id)), 5);
    EXPECT_EQ(n_of(s->exchange("GETROWR", "-2", id)), 3);
    EXPECT_EQ(n_of(s->exchange("GETROWR", "4", id)), 7);
    // 7+100 is past the end, which again leaves the cursor after the last row.
    EXPECT_EQ(s->exchange("GETROWR", "100", id).code, NOROW);
    EXPECT_EQ(n_of(s->exchange("GETROWP", "", id)), 20);
    EXPECT_EQ(n_of(s->exchange("GETROWF", "", id)), 1);
    // Absolute 0 is not a row; the next GETROWN returns 1, so the cursor is before the first row.
    EXPECT_EQ(s->exchange("GETROWA", "0", id).code, NOROW);
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 1);
    EXPECT_EQ(s->exchange("GETROWA", "-3", id).code, NOROW);
    EXPECT_EQ(s->exchange("GETROWCT", "", id).data, "20");
    EXPECT_EQ(s->exchange("DISCARD", "", id).code, OK);
    // Once discarded, the id names no result, and any fetch gets ERR24000.
    EXPECT_EQ(s->exchange("GETROWN", "", id).code, "ERR24000");
}

// A result this large is sent with an unknown count ("*") and read through a window; jumps behind
// the window are still answered correctly.
TEST_F(ServerTest, LargeResultStreamsWithUnknownCount) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT n, label FROM series ORDER BY n");
    ASSERT_EQ(q.reply.code, SET);
    EXPECT_EQ(q.desc.count, "*");
    const std::string& id = q.desc.id;
    // The first 20 positions hold n; the label follows.
    auto n_of = [](const Reply& r) { return r.code == OK ? std::stoi(r.data.substr(0, 20)) : -1; };
    // ASSERT stops at the first wrong row instead of reporting up to 1500 failures.
    for (int i = 1; i <= 1500; ++i) ASSERT_EQ(n_of(s->exchange("GETROWN", "", id)), i);
    // Fetching the last row reads to the end, after which GETROWCT knows the count.
    EXPECT_EQ(n_of(s->exchange("GETROWL", "", id)), 10000);
    EXPECT_EQ(s->exchange("GETROWCT", "", id).data, "10000");
    EXPECT_EQ(n_of(s->exchange("GETROWF", "", id)), 1);  // behind the window: the query runs again
    EXPECT_EQ(n_of(s->exchange("GETROWA", "6000", id)), 6000);
    // PREV after an absolute jump steps back one row: 6000 gives 5999.
    EXPECT_EQ(n_of(s->exchange("GETROWP", "", id)), 5999);
    EXPECT_EQ(n_of(s->exchange("GETROWA", "2", id)), 2);
    Reply row = s->exchange("GETROWN", "", id);
    // The label field follows the 20-position n field and is padded to 20 positions.
    EXPECT_EQ(row.data.substr(20), "row 3               ");
}

// With the count unknown, where the cursor ends up after a missed absolute jump depends on what
// the driver has fetched so far.
TEST_F(ServerTest, UnknownCountFollowsTheDriversPosition) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT n FROM series ORDER BY n");
    ASSERT_EQ(q.desc.count, "*");
    const std::string& id = q.desc.id;
    auto n_of = [](const Reply& r) { return r.code == OK ? std::stoi(r.data) : -1; };
    // Nothing fetched yet: the driver puts a missed absolute target before the first row.
    EXPECT_EQ(s->exchange("GETROWA", "20000", id).code, NOROW);
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 1);
    EXPECT_EQ(n_of(s->exchange("GETROWA", "3", id)), 3);
    // After a miss the driver stands just behind the highest row it has seen (3), so NEXT is 5.
    EXPECT_EQ(s->exchange("GETROWA", "20000", id).code, NOROW);
    EXPECT_EQ(n_of(s->exchange("GETROWN", "", id)), 5);
    // PREV from 5 gives 4, so the position set after the miss holds for both directions.
    EXPECT_EQ(n_of(s->exchange("GETROWP", "", id)), 4);
}

// No rows means no open result: the code is NONE and the id is "NONE", yet all six columns are
// still described.
TEST_F(ServerTest, EmptyResultHasNoOpenResult) {
    auto s = session();
    ASSERT_TRUE(s);
    Query q = run(*s, "SELECT * FROM customers WHERE id < 0");
    EXPECT_EQ(q.reply.code, NONE);
    EXPECT_EQ(q.desc.id, "NONE");
    EXPECT_EQ(q.desc.count, "0");
    EXPECT_EQ(q.desc.columns, 6);
}

TEST_F(ServerTest, RowCountsAndErrors) {
    auto s = session();
    ASSERT_TRUE(s);
    // A non-query answers with the number of rows changed: n <= 7 gives 7, n > 9998 gives 2 (9999
    // and 10000) and n < 0 gives 0.
    EXPECT_EQ(s->exchange("EXECUTE", "UPDATE series SET half = half WHERE n <= 7").data, "7");
    EXPECT_EQ(s->exchange("EXECUTE", "DELETE FROM series WHERE n > 9998").data, "2");
    EXPECT_EQ(s->exchange("EXECUTE", "UPDATE series SET half = 0 WHERE n < 0").data, "0");
    // DDL answers OK with a count of 0.
    Reply r = s->exchange("EXECUTE", "CREATE TABLE t2 (a INTEGER PRIMARY KEY, b VARCHAR(5))");
    EXPECT_EQ(r.code, OK);
    EXPECT_EQ(r.data, "0");
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO t2 VALUES (1, 'x'), (2, 'y')").data, "2");
    // Errors come back as "ERR" plus SQLSTATE: a duplicate key is 23000, bad syntax 42000, a
    // missing table 42S02 and a missing column 42S22.
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO t2 VALUES (1, 'z')").code, "ERR23000");
    EXPECT_EQ(s->exchange("EXECUTE", "SELEC 1").code, "ERR42000");
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT * FROM missing").code, "ERR42S02");
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT nope FROM t2").code, "ERR42S22");
    // Two statements in one request are refused as a syntax error.
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1; SELECT 2").code, "ERR42000");
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 'open").code, "ERR42000");
    Reply err = s->exchange("EXECUTE", "SELECT * FROM missing");
    // The error text names the missing table.
    EXPECT_NE(err.data.find("missing"), std::string::npos);
}

TEST_F(ServerTest, BackslashLiteralsCannotEscape) {
    auto s = session();
    ASSERT_TRUE(s);
    // The value  x'); DROP TABLE customers; --\  as the driver writes it in a literal.
    const std::string nasty = "x\\'); DROP TABLE customers; --\\\\";
    // 'O\'Brien\\' is stored as O'Brien\.
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (50, 'O\\'Brien\\\\')").data,
              "1");
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (51, '" + nasty + "')").data,
              "1");
    // The comment contains an apostrophe; as in the translator's own tests, the quote inside it
    // opens a literal that the comment then swallows, so the whole comment goes and the value is
    // a'b.
    EXPECT_EQ(
        s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (52, 'a''b' /* '*/ x' */)").data,
        "1");
    Query q = run(*s, "SELECT name FROM customers WHERE id >= 50 ORDER BY id");
    ASSERT_EQ(q.reply.code, SET) << q.reply.data;
    EXPECT_EQ(s->exchange("GETROWN", "", q.desc.id).data.substr(0, 10), "O'Brien\\  ");
    EXPECT_EQ(s->exchange("GETROWN", "", q.desc.id).data.substr(0, 31), "x'); DROP TABLE customers; --\\ ");
    EXPECT_EQ(s->exchange("GETROWN", "", q.desc.id).data.substr(0, 4), "a'b ");
    // The customers table still answers, so the DROP inside the literal did not run.
    EXPECT_EQ(run(*s, "SELECT count(*) FROM customers").reply.code, SET);
    // An apostrophe inside a quoted identifier would let the two scanners disagree: refused.
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT \"a'b\" FROM customers").code, "ERR42000");
}

TEST_F(ServerTest, TextModeCountsCharacters) {
    auto s = session();
    ASSERT_TRUE(s);
    // Seven bytes: two of them are above 0x7F and one is NUL.
    std::string value = std::string("caf\xE9 ") + '\0' + "\xFF";
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (60, '" + value + "')").data,
              "1");
    // The name column is C40, and length() gives a one-position N column.
    Query q = run(*s, "SELECT name, length(name) FROM customers WHERE id = 60");
    Reply row = s->exchange("GETROWN", "", q.desc.id);
    ASSERT_EQ(row.code, OK);
    ASSERT_EQ(row.data.size(), 41u);  // C40 + N1, in characters
    // All seven bytes come back unchanged at the start of the field.
    EXPECT_EQ(row.data.substr(0, 7), value);
    EXPECT_EQ(row.data.substr(40), "5");  // SQLite's length() stops at the NUL
}

// EXECNONE returns the description without running the statement; the "?" placeholder is accepted
// because nothing is executed.
TEST_F(ServerTest, ExecnoneDescribesWithoutRunning) {
    auto s = session();
    ASSERT_TRUE(s);
    Reply r = s->exchange("EXECNONE", "SELECT order_id, note, amount FROM orders WHERE order_id = ?");
    EXPECT_EQ(r.code, SET);
    Desc d = parse_desc(r.data);
    // No result is opened, so the id is "NONE".
    EXPECT_EQ(d.id, "NONE");
    ASSERT_EQ(d.columns, 3);
    EXPECT_EQ(d.entries[1], "C100,note,");
    EXPECT_EQ(d.entries[2], "N13:2,amount,");
    r = s->exchange("EXECNONE", "DELETE FROM orders");
    // A non-query gets "NONE R 0 0", and the DELETE has not run: orders still counts 5 below.
    EXPECT_EQ(r.data, "NONE R 0 0");
    EXPECT_EQ(run(*s, "SELECT count(*) FROM orders").reply.code, SET);
    Query q = run(*s, "SELECT count(*) FROM orders");
    // The count field is N1 wide, so the value is "5" with no padding.
    EXPECT_EQ(s->exchange("GETROWN", "", q.desc.id).data, "5");
}

TEST_F(ServerTest, CatalogTablesAndColumns) {
    auto s = session();
    ASSERT_TRUE(s);
    // "" is an empty quoted token that matches every table: there are four.
    Reply r = s->exchange("CATALOG", "TABLES \"\"");
    ASSERT_EQ(r.code, SET) << r.data;
    Desc d = parse_desc(r.data);
    EXPECT_EQ(d.count, "4");
    ASSERT_EQ(d.columns, 2);  // TABLE_NAME, REMARKS
    EXPECT_EQ(d.names[0], "");
    // TABLE_NAME is sized to the longest name, all_types (9 characters), and has an empty column
    // label.
    EXPECT_EQ(d.entries[0], "C9");
    EXPECT_EQ(s->exchange("GETROWN", "", d.id).data, "all_types ");
    // Matching ignores case, so CUST% finds customers.
    d = parse_desc(s->exchange("CATALOG", "TABLES CUST%").data);
    EXPECT_EQ(d.count, "1");
    d = parse_desc(s->exchange("CATALOG", "TABLES all\\\\_types").data);  // an escaped "_"
    EXPECT_EQ(d.count, "1");
    d = parse_desc(s->exchange("CATALOG", "TABLES all\\\\%").data);
    // \% matches only a literal percent sign, which no table name has, so the answer is NONE.
    EXPECT_EQ(s->exchange("CATALOG", "TABLES all\\\\%").code, NONE);

    // The table is named exactly and "" matches every column, giving one row per column of orders.
    r = s->exchange("CATALOG", "COLUMNS orders \"\"");
    d = parse_desc(r.data);
    ASSERT_EQ(d.columns, 7);  // TABLE_NAME COLUMN_NAME DATA_TYPE COLUMN_SIZE DECIMAL_DIGITS REMARKS ORDINAL
    EXPECT_EQ(d.count, "9");
    // DATA_TYPE is a single letter: N, C, D, T, S and so on.
    EXPECT_EQ(d.entries[2], "C1");
    EXPECT_EQ(d.entries[3][0], 'N');
    std::vector<std::string> rows;
    for (Reply row; (row = s->exchange("GETROWN", "", d.id)).code == OK;) rows.push_back(row.data);
    ASSERT_EQ(rows.size(), 9u);
    // order_id: INTEGER -> N, 19 digits, scale 0; amount DECIMAL(12,2); order_date D; shipped_at S.
    EXPECT_EQ(rows[0].substr(0, 6 + 11), "ordersorder_id   ");
    // Each width is parsed from an entry after its type letter; stoul stops at a ',' or ':'. With
    // "C6" and "C11" before it, column 2 starts at 17.
    auto cell = [&](const std::string& row, int col) {
        size_t off = 0;
        for (int k = 0; k < col; ++k) off += std::stoul(d.entries[k].substr(1));
        return row.substr(off, std::stoul(d.entries[col].substr(1)));
    };
    EXPECT_EQ(cell(rows[0], 2), "N");
    // An INTEGER column is reported with 19 digits.
    EXPECT_EQ(std::stoi(cell(rows[0], 3)), 19);
    EXPECT_EQ(cell(rows[2], 2), "D");
    EXPECT_EQ(cell(rows[3], 2), "T");
    EXPECT_EQ(cell(rows[4], 2), "S");
    // amount, declared DECIMAL(12,2), shows size 12 and scale 2.
    EXPECT_EQ(std::stoi(cell(rows[5], 3)), 12);
    EXPECT_EQ(std::stoi(cell(rows[5], 4)), 2);
    EXPECT_EQ(cell(rows[8], 2), "C");
    EXPECT_EQ(std::stoi(cell(rows[8], 3)), 100);
    // note is the ninth column of orders, and ORDINAL counts from 1.
    EXPECT_EQ(std::stoi(cell(rows[8], 6)), 9);
    // "%" takes any table; order\_% takes column names that begin with "order_".
    d = parse_desc(s->exchange("CATALOG", "COLUMNS % order\\\\_%").data);
    EXPECT_EQ(d.count, "3");  // order_id, order_date, order_time
}

// STATS lists one row for the table and one per indexed column, naming whether the index is unique
// and the order of each column.
TEST_F(ServerTest, CatalogStatsKeysAndRowid) {
    auto s = session();
    ASSERT_TRUE(s);
    Desc d = parse_desc(s->exchange("CATALOG", "STATS customers 1").data);
    ASSERT_EQ(d.columns, 7);  // TABLE_NAME NON_UNIQUE INDEX_NAME TYPE ORDINAL COLUMN_NAME ASC_OR_DESC
    EXPECT_EQ(d.count, "4");  // the table row, two columns of the unique index, one of the other
    std::vector<std::string> rows;
    for (Reply row; (row = s->exchange("GETROWN", "", d.id)).code == OK;) rows.push_back(row.data);
    ASSERT_EQ(rows.size(), 4u);
    // The table row leaves the index name and column blank.
    EXPECT_EQ(rows[0], "customers                    0      ");
    EXPECT_EQ(rows[1], "customers0customers_name_cityO1nameA");
    // The second column of the unique index is city, in descending order (D).
    EXPECT_EQ(rows[2], "customers0customers_name_cityO2cityD");
    EXPECT_EQ(rows[3], "customers1customers_name     O1nameA");
    d = parse_desc(s->exchange("CATALOG", "STATS customers 0").data);
    // With 0 there are 3 rows, one fewer than with 1.
    EXPECT_EQ(d.count, "3");

    d = parse_desc(s->exchange("CATALOG", "PRIMARY orders").data);
    ASSERT_EQ(d.columns, 3);  // TABLE_NAME COLUMN_NAME KEY_SEQ
    // order_id is the only key column, and KEY_SEQ is 1.
    EXPECT_EQ(s->exchange("GETROWN", "", d.id).data, "ordersorder_id1");

    d = parse_desc(s->exchange("CATALOG", "BESTROWID customers").data);
    ASSERT_EQ(d.columns, 4);  // COLUMN_NAME DATA_TYPE COLUMN_SIZE DECIMAL_DIGITS
    // customers' row id is its id column: N, size 19, scale 0.
    EXPECT_EQ(s->exchange("GETROWN", "", d.id).data, "idN190");

    // An unknown table gives NONE rather than an error; FOREIGN gets ERRHYC00.
    EXPECT_EQ(s->exchange("CATALOG", "PRIMARY nosuch").code, NONE);
    EXPECT_EQ(s->exchange("CATALOG", "FOREIGN orders").code, "ERRHYC00");
}

TEST_F(ServerTest, PositionedUpdateAndDelete) {
    auto s = session();
    ASSERT_TRUE(s);
    // The alias c keeps the query single-table, so it is still "W".
    Query q = run(*s, "SELECT id, name FROM customers c WHERE id <= 3 ORDER BY id");
    ASSERT_EQ(q.desc.access, "W");
    const std::string id = q.desc.id;
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE customers SET city = 'Cork' ", id).code,
              "ERR24000");  // no row yet
    // After two fetches the current row is id 2.
    s->exchange("GETROWN", "", id);
    s->exchange("GETROWN", "", id);
    // The statement has no WHERE and ends in a space; the server targets the current row itself,
    // and only one row changes.
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE customers SET city = 'Cork' ", id).data, "1");
    // A positioned update must name the cursor's own table.
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE orders SET note = 'x' ", id).code, "ERR42000");
    // This deletes the current row, id 2.
    EXPECT_EQ(s->exchange("PSDELETE", "", id).data, "1");
    Query check = run(*s, "SELECT city FROM customers WHERE id = 2");
    EXPECT_EQ(check.reply.code, NONE);  // deleted
    s->exchange("GETROWP", "", id);     // row 1
    // After stepping back to row 1, the positioned update goes to that row.
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE customers SET city = 'Nice' ", id).data, "1");
    check = run(*s, "SELECT city FROM customers WHERE id = 1");
    EXPECT_EQ(s->exchange("GETROWN", "", check.desc.id).data.substr(0, 4), "Nice");

    Query agg = run(*s, "SELECT count(*) FROM series");
    s->exchange("GETROWN", "", agg.desc.id);
    EXPECT_EQ(agg.desc.access, "R");
    // A positioned delete on an "R" result is refused with 42000.
    EXPECT_EQ(s->exchange("PSDELETE", "", agg.desc.id).code, "ERR42000");
    Query join = run(*s, "SELECT o.order_id FROM orders o, customers c WHERE o.customer_id = c.id");
    EXPECT_EQ(join.desc.access, "R");
}

// A table's rowid alias is remembered between queries; a new table of the same name whose column
// takes the name "rowid" must be addressed by another alias, or one positioned UPDATE hits both rows.
TEST_F(ServerTest, PositionedUpdateFollowsASchemaChange) {
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE marks (k INTEGER, v TEXT)").code, OK);
    ASSERT_EQ(s->exchange("EXECUTE", "INSERT INTO marks VALUES (1, 'a'), (2, 'b')").code, OK);
    Query q = run(*s, "SELECT k, v FROM marks ORDER BY k");
    ASSERT_EQ(q.desc.access, "W");
    s->exchange("GETROWN", "", q.desc.id);
    // The first table has no column named rowid, and the update changes one row.
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE marks SET v = 'c' ", q.desc.id).data, "1");
    s->exchange("DISCARD", "", q.desc.id);

    ASSERT_EQ(s->exchange("EXECUTE", "DROP TABLE marks").code, OK);
    // Now a user column named rowid holds 'same' in both rows, so addressing rows by that name
    // would match both.
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE marks (rowid TEXT, k INTEGER, v TEXT)").code, OK);
    ASSERT_EQ(s->exchange("EXECUTE", "INSERT INTO marks VALUES ('same', 1, 'a'), ('same', 2, 'b')").code, OK);
    q = run(*s, "SELECT k, v FROM marks ORDER BY k");
    ASSERT_EQ(q.desc.access, "W");
    s->exchange("GETROWN", "", q.desc.id);
    // The server still reports one changed row.
    EXPECT_EQ(s->exchange("PSUPDATE", "UPDATE marks SET v = 'z' ", q.desc.id).data, "1");
    Query check = run(*s, "SELECT count(*) FROM marks WHERE v = 'z'");
    std::string changed = s->exchange("GETROWN", "", check.desc.id).data;
    // Numeric fields are right-aligned, so the leading pad spaces are stripped before comparing.
    changed.erase(0, changed.find_first_not_of(' '));
    EXPECT_EQ(changed, "1");
}

TEST_F(ServerTest, ExplicitTransactionSeesItsOwnWrites) {
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exchange("EXECUTE", "BEGIN").code, OK);
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (70, 'tx')").data, "1");
    // Inside BEGIN, the session's own uncommitted insert is visible to its query.
    Query q = run(*s, "SELECT name FROM customers WHERE id = 70");
    EXPECT_EQ(q.desc.count, "1");
    EXPECT_EQ(s->exchange("DISCARD", "", q.desc.id).code, OK);
    EXPECT_EQ(s->exchange("EXECUTE", "ROLLBACK").code, OK);
    // After ROLLBACK, the row is gone and the query has no result.
    EXPECT_EQ(run(*s, "SELECT name FROM customers WHERE id = 70").reply.code, NONE);
    // A TEMP table is the session's own: queries over it run on the session's connection.
    EXPECT_EQ(s->exchange("EXECUTE", "CREATE TEMP TABLE scratch (v VARCHAR(3))").code, OK);
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO scratch VALUES ('abc')").data, "1");
    q = run(*s, "SELECT v FROM scratch");
    ASSERT_EQ(q.reply.code, SET) << q.reply.data;
    // VARCHAR(3) gives a 3-position field, so "abc" comes back with no padding.
    EXPECT_EQ(s->exchange("GETROWN", "", q.desc.id).data, "abc");
}

TEST_F(ServerTest, OpenCursorDoesNotBlockOtherWriters) {
    auto a = session();
    auto b = session();
    ASSERT_TRUE(a && b);
    // a holds an open result over series after fetching one row.
    Query q = run(*a, "SELECT n FROM series");
    ASSERT_EQ(q.reply.code, SET);
    a->exchange("GETROWN", "", q.desc.id);
    // b can write while a's result is open, and a can write through its own session too.
    EXPECT_EQ(b->exchange("EXECUTE", "UPDATE series SET half = 1 WHERE n = 1").data, "1");
    EXPECT_EQ(a->exchange("EXECUTE", "UPDATE series SET half = 2 WHERE n = 2").data, "1");
    Query seen = run(*b, "SELECT half FROM series WHERE n = 2");
    // b sees a's write; the value is right-aligned in its numeric field.
    EXPECT_EQ(b->exchange("GETROWN", "", seen.desc.id).data, "        2.0");
}

}  // namespace qdtest
