// Sizes: requests and replies far past 64 KB travel whole, a value that does not fit its column is
// refused rather than cut, and what cannot travel at all gets an error.
#include "server_fixture.h"

namespace qdtest {

namespace {

Reply first_row(Client& s, const std::string& sql, Desc* desc = nullptr) {
    Reply q = s.exchange("EXECUTE", sql);
    EXPECT_EQ(q.code, SET) << q.data.substr(0, 200);
    Desc d = parse_desc(q.data);
    if (desc) *desc = d;
    Reply row = s.exchange("GETROWN", "", d.id);
    s.exchange("DISCARD", "", d.id);
    return row;
}

// n characters, every seventh one 'é' (two bytes on the wire, one character in the counts).
std::string long_text(size_t n) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v.push_back(i % 7 == 6 ? '\xE9' : static_cast<char>('a' + i % 26));
    return v;
}

}  // namespace

TEST_F(ServerTest, SeventyThousandCharactersRoundTripExactly) {
    auto s = session();
    ASSERT_TRUE(s);
    const std::string value = long_text(70000);
    // TEXT, a declared size above the widths a declaration fixes, and one within them.
    ASSERT_EQ(
        s->exchange("EXECUTE", "CREATE TABLE big (id INTEGER, t TEXT, v VARCHAR(100000), w VARCHAR(65500))")
            .code,
        OK);
    Reply ins = s->exchange("EXECUTE", "INSERT INTO big VALUES (1, '" + value + "', '" + value + "', '" +
                                           value.substr(0, 65500) + "')");
    ASSERT_EQ(ins.code, OK) << ins.data;
    EXPECT_EQ(ins.data, "1");

    struct Case {
        const char* column;
        std::string expected;
        const char* entry;  // in the description
    };
    const Case cases[] = {
        {"t", value, "C70000"}, {"v", value, "C70000"}, {"w", value.substr(0, 65500), "C65500"}};
    for (const auto& c : cases) {
        Desc d;
        Reply row = first_row(*s, std::string("SELECT ") + c.column + " FROM big", &d);
        ASSERT_EQ(row.code, OK) << c.column;
        ASSERT_EQ(d.entries.size(), 1u);
        EXPECT_EQ(d.entries[0].substr(0, std::string(c.entry).size()), c.entry) << c.column;
        EXPECT_EQ(row.data.size(), c.expected.size()) << c.column;
        EXPECT_TRUE(row.data == c.expected) << c.column;
    }
}

TEST_F(ServerTest, RequestsAndRepliesOfMegabytes) {
    auto s = session();
    ASSERT_TRUE(s);
    const std::string value = long_text(5000000);  // over the 4 MiB that requests were once held to
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE big (t TEXT)").code, OK);
    ASSERT_EQ(s->exchange("EXECUTE", "INSERT INTO big VALUES ('" + value + "')").data, "1");
    Reply row = first_row(*s, "SELECT length(t), t FROM big");
    ASSERT_EQ(row.code, OK);
    EXPECT_EQ(row.data.size(), 7u + value.size());
    EXPECT_EQ(row.data.substr(0, 7), "5000000");
    EXPECT_TRUE(row.data.substr(7) == value);

    // A row wider than a reply may carry is an error, not a shorter row.
    Reply wide = s->exchange("EXECUTE", "SELECT t AS a, t AS b, t AS c, t AS d FROM big");
    EXPECT_EQ(wide.code, "ERRHY000");
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
}

TEST_F(ServerTest, TwoThousandColumnsAreDescribedWhole) {
    auto s = session();
    ASSERT_TRUE(s);
    std::string sql = "SELECT ";
    for (int i = 1; i <= 2000; ++i) {
        if (i > 1) sql += ", ";
        sql += std::to_string(i) + " AS a_rather_long_column_name_" + std::to_string(i);
    }
    Desc d;
    Reply row = first_row(*s, sql, &d);
    ASSERT_EQ(d.columns, 2000);
    ASSERT_EQ(d.names.size(), 2000u);
    EXPECT_EQ(d.names[0], "a_rather_long_column_name_1");
    EXPECT_EQ(d.names[1999], "a_rather_long_column_name_2000");
    EXPECT_EQ(d.entries[1999], "N4");
    size_t length = 0;
    for (int i = 0; i < 2000; ++i) length += d.names[i].size() + d.entries[i].size() + 2;
    EXPECT_GT(length, 65536u);
    ASSERT_EQ(row.code, OK);
    EXPECT_EQ(row.data.substr(row.data.size() - 4), "2000");
}

TEST_F(ServerTest, ValueLongerThanItsColumnIsRefusedNotCut) {
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE narrow (id INTEGER, c VARCHAR(5), b BLOB(2))").code, OK);
    for (const char* values : {"(1, 'abcde', x'0102')", "(2, 'abcdef', x'01')", "(3, 'a', x'010203')"})
        ASSERT_EQ(s->exchange("EXECUTE", std::string("INSERT INTO narrow VALUES ") + values).code, OK);
    Reply q = s->exchange("EXECUTE", "SELECT c, b FROM narrow ORDER BY id");
    ASSERT_EQ(q.code, SET);
    Desc d = parse_desc(q.data);
    EXPECT_EQ(d.entries[0].substr(0, 2), "C5");
    Reply row = s->exchange("GETROWN", "", d.id);
    ASSERT_EQ(row.code, OK);
    EXPECT_EQ(row.data, "abcde0102");
    for (const char* at : {"2", "3"}) {
        Reply bad = s->exchange("GETROWA", at, d.id);
        EXPECT_EQ(bad.code, "ERR22001") << at;
        EXPECT_NE(bad.data.find("longer than its column"), std::string::npos) << bad.data;
    }
}

}  // namespace qdtest
