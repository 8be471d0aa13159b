// The statement cache: the same script against servers with a large cache, a cache of two (every
// few statements evict one) and none must get the same replies, byte for byte, and leave the
// same rows.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "server_fixture.h"

namespace qdtest {

namespace {

// Every row of a query, as the server sends them.
std::vector<std::string> rows_of(Client& c, const std::string& sql) {
    // The first entry is always the EXECUTE reply's code followed by its data, so a failed or
    // rowless statement still gives a one-entry vector that can be compared across servers; rows
    // are added only when the code is SET.
    std::vector<std::string> rows;
    Reply q = c.exchange("EXECUTE", sql);
    rows.push_back(q.code + q.data);
    // The description is parsed before the code is checked, but it is used only on the SET path,
    // where d.id names the open result.
    Desc d = parse_desc(q.data);
    if (q.code != SET) return rows;
    // GETROWN is repeated until the code is anything but OK, so every row is kept in order; the
    // reply that ends the loop is not stored.
    for (Reply r; (r = c.exchange("GETROWN", "", d.id)).code == OK;) rows.push_back(r.data);
    // This releases the result once every row has been read; its reply is not checked.
    c.exchange("DISCARD", "", d.id);
    return rows;
}

std::string first_field(Client& c, const std::string& sql) {
    auto rows = rows_of(c, sql);
    // rows[0] always exists because rows_of pushes the reply first; with no data row, the text
    // carries that reply, so a failing EXPECT shows what the server said.
    if (rows.size() < 2) return "(no row: " + rows[0] + ")";
    // The whole first row is returned, so callers select a single column; trailing pad spaces are
    // trimmed, so "four      " compares as "four".
    std::string v = rows[1];
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// Waits for the session's closing line and returns its hit count, or -1.
long cache_hits(const ServerProcess& server) {
    // The number that follows this prefix in the server log is taken as the hit count.
    const std::string line = "statement cache ";
    // The log is polled up to 100 times, 50 ms apart (about five seconds), because the line is
    // looked for after the sessions are disconnected and may not be there yet on the first read.
    for (int i = 0; i < 100; ++i) {
        std::string log = server.log();
        size_t at = log.find(line);
        // strtol reads the digits directly after the prefix; if none follow, it yields 0.
        if (at != std::string::npos) return std::strtol(log.c_str() + at + line.size(), nullptr, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // -1 fails the caller's ">= 10" check, so a missing line counts as a failure rather than being
    // skipped.
    return -1;
}

}  // namespace

// Three servers run the same script: the fixture's server_, one started with a cache of 2 and one
// with 0; each reply from server_ is the reference.
TEST_F(ServerTest, StatementCacheAnswersExactlyAsWithoutIt) {
    ServerProcess small, none;
    ASSERT_TRUE(small.start({"--statement-cache", "2"})) << small.log();
    ASSERT_TRUE(none.start({"--statement-cache", "0"})) << none.log();
    std::string why;
    // clients[0] is the fixture's session on server_, and the other two open on the ports of small
    // and none; why receives the reason if an open fails.
    std::unique_ptr<Client> clients[] = {session(), open_session(small.port(), {}, nullptr, nullptr, &why),
                                         open_session(none.port(), {}, nullptr, nullptr, &why)};
    for (auto& c : clients) ASSERT_TRUE(c) << why;

    // The value is built by concatenation so that the embedded '\0' stays in the std::string; a
    // plain C literal would end at it.
    const std::string nul = std::string("a") + '\0' + "b";
    // Every insert shares this column list, so these statements differ only in their values.
    const std::string insert = "INSERT INTO kinds (k, i, r, n, t, x) VALUES ";
    // Order matters: later statements depend on earlier rows and schema changes, and each
    // statement runs on all three servers before the next one.
    const std::string script[] = {
        "CREATE TABLE kinds (k INTEGER PRIMARY KEY, i INTEGER, r REAL, n NUMERIC(12,2), t VARCHAR(40), x, "
        "u TEXT UNIQUE)",
        // One shape; values of every type, and literals that stay in the text.
        insert + "(1, 10, 1.5, 17.25, 'plain', 1.50)",
        insert + "(2, -20, 0.1, 19.99, 'O\\'Brien \\\\ ''q''', '1.50')",
        insert + "(3, 9223372036854775807, -2.5, 123456789.123456789, '\\'; DROP TABLE kinds; --', 7)",
        insert + "(4, -9223372036854775807, 0.000001, 2.0, '" + nul + "', -0.0)",
        insert + "(5, 007, 1e3, 0x10, 'caf\xE9', 9223372036854775808)",
        insert + "(6, 1, 2, 3, x'00FF', 0.30000000000000004)",
        insert + "(7, 1, 2.5, 3, 'dup', -1.25)",
        insert + "(15, length('abc'), 2.5, round(2.345, 2), substr('hello', 2, 3), likelihood(1, 0.5))",
        insert + "(16, length('abcd'), 2.5, round(2.345, 1), substr('hello', 1, 3), likelihood(2, 0.25))",
        "UPDATE kinds SET t = upper(t) || 'z' WHERE k = 15",
        // Errors.
        insert + "(7, 1, 2.5, 3, 'dup', 4)",
        "INSERT INTO kinds (k, u) VALUES (8, 'same')",
        "INSERT INTO kinds (k, u) VALUES (9, 'same')",
        "INSERT INTO nowhere (a) VALUES (1)",
        "INSERT INTO nowhere (a) VALUES (2)",
        "INSERT INTO kinds (nope) VALUES (1)",
        "INSERT INTO kinds (k) VALUES (10); DROP TABLE kinds",
        "INSERT INTO kinds (k, t) VALUES (11, 'a' 'b')",
        "INSERT INTO kinds (k, i) VALUES (12, 'x' + 1)",
        "UPDATE kinds SET i = i + 1 WHERE k > 2",
        "UPDATE kinds SET i = i + 1 WHERE k > 2",
        "DELETE FROM kinds WHERE k = 6",
        "DELETE FROM kinds WHERE k = 6",
        // Schema changes between executions of one cached statement.
        "ALTER TABLE kinds ADD COLUMN extra DEFAULT 'e'",
        insert + "(13, 1, 2.5, 3, 'after alter', 4)",
        "CREATE TABLE churn (a INTEGER PRIMARY KEY, b VARCHAR(10))",
        "INSERT INTO churn (a, b) VALUES (1, 'one')",
        "DROP TABLE churn",
        "INSERT INTO churn (a, b) VALUES (2, 'two')",
        "CREATE TABLE churn (a INTEGER PRIMARY KEY)",
        "INSERT INTO churn (a, b) VALUES (3, 'three')",
        "DROP TABLE churn",
        "CREATE TABLE churn (b VARCHAR(10), a INTEGER PRIMARY KEY)",
        "INSERT INTO churn (a, b) VALUES (4, 'four')",
        // A transaction around a cached statement.
        "BEGIN",
        insert + "(14, 1, 2.5, 3, 'rolled back', 4)",
        "ROLLBACK",
        insert + "(14, 1, 2.5, 3, 'kept', 4)",
    };
    // Each statement goes to server_ first and then to small and none, so all three databases pass
    // through the same states.
    for (const std::string& sql : script) {
        Reply first = clients[0]->exchange("EXECUTE", sql);
        for (int k = 1; k < 3; ++k) {
            Reply r = clients[k]->exchange("EXECUTE", sql);
            // Code and data are compared as one string, so a difference in either the error code
            // or the message or count fails; the message names the server index k and the SQL.
            EXPECT_EQ(r.code + r.data, first.code + first.data) << "server " << k << ": " << sql;
        }
    }
    // printf('%.17e') shows reals with 17 digits so that a stored double differing in its last bit
    // shows up, and hex() exposes text and blob bytes, including the NUL in row 4.
    const std::string queries[] = {
        "SELECT k, typeof(i), i, typeof(r), printf('%.17e', r), typeof(n), printf('%.17e', n), hex(t), "
        "typeof(x), hex(x), printf('%.17e', x), u, extra FROM kinds ORDER BY k",
        "SELECT a, b FROM churn ORDER BY a"};
    for (const std::string& sql : queries) {
        auto rows = rows_of(*clients[0], sql);
        // This needs at least one row after the reply entry, so an empty table cannot make all
        // three servers trivially agree.
        EXPECT_GE(rows.size(), 2u) << rows[0];
        for (int k = 1; k < 3; ++k)
            EXPECT_EQ(rows_of(*clients[k], sql), rows) << "server " << k << ": " << sql;
    }

    // And what they hold is what was written.
    Client& c = *clients[0];
    EXPECT_EQ(first_field(c, "SELECT t FROM kinds WHERE k = 2"), "O'Brien \\ 'q'");
    EXPECT_EQ(first_field(c, "SELECT t FROM kinds WHERE k = 3"), "'; DROP TABLE kinds; --");
    // 61, 00 and 62 are the bytes of "a", NUL and "b": the NUL stays inside the stored text.
    EXPECT_EQ(first_field(c, "SELECT hex(t) FROM kinds WHERE k = 4"), "610062");
    // The unquoted 1.50 goes into the untyped column x as a real, and r holds a real too.
    EXPECT_EQ(first_field(c, "SELECT typeof(x) || typeof(r) FROM kinds WHERE k = 1"), "realreal");
    // The quoted '1.50' stays text in x, so binding the value kept the literal's type.
    EXPECT_EQ(first_field(c, "SELECT typeof(x) FROM kinds WHERE k = 2"), "text");
    EXPECT_EQ(first_field(c, "SELECT count(*) FROM kinds WHERE k = 6"), "0");
    // Both values are compared exactly with the same literals, so the stored doubles must equal
    // those parsed from the same text.
    EXPECT_EQ(first_field(c, "SELECT r = 0.1 AND n = 19.99 FROM kinds WHERE k = 2"), "1");
    // Row 13 was written after ALTER TABLE; the first row 14 was undone by ROLLBACK and only
    // 'kept' remains.
    EXPECT_EQ(first_field(c, "SELECT group_concat(t) FROM kinds WHERE k IN (13, 14)"), "after alter,kept");
    // Only the last churn table survives, and of the inserts into churn only (4, 'four') matches
    // its columns.
    EXPECT_EQ(first_field(c, "SELECT b FROM churn"), "four");

    // DISCNCT ends every session; the hit count is read from server_'s log only after this.
    for (auto& client : clients) EXPECT_EQ(client->exchange("DISCNCT").code, OK);
    // This is read only from server_, the fixture's server, whose hits come from the repeated
    // insert shape.
    EXPECT_GE(cache_hits(server_), 10) << server_.log();
    EXPECT_EQ(small.stop(), 0) << small.log();
    EXPECT_EQ(none.stop(), 0) << none.log();
    // With a cache of 0, no "statement cache" line appears in the log at all.
    EXPECT_EQ(none.log().find("statement cache"), std::string::npos);
}

}  // namespace qdtest
