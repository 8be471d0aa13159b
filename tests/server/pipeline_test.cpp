// Pipelined requests: several frames in one write, answered in order and together; a frame split
// across writes; the "********" statement id; a run of data-changing statements committed as one.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "server_fixture.h"

namespace qdtest {

namespace {

// Segments with data that arrived on the client's socket so far.
unsigned data_segments_in(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_data_segs_in;
}

struct Step {
    std::string cmd, data, stmt;
};

// Sends the requests in one write and reads one reply for each.
std::vector<Reply> batch(Client& c, const std::vector<Step>& steps) {
    std::string wire;
    for (const Step& s : steps) wire += c.frame(s.cmd, s.data, s.stmt);
    std::vector<Reply> replies;
    if (!c.send_raw(wire)) return replies;
    for (size_t i = 0; i < steps.size(); ++i) replies.push_back(c.read_reply());
    return replies;
}

std::string codes(const std::vector<Reply>& replies) {
    std::string out;
    for (const Reply& r : replies) {
        if (!out.empty()) out += "|";
        out += r.failed ? "FAILED" : r.code.substr(0, 3) == "ERR" ? r.code : r.code + r.data;
    }
    return out;
}

std::string rows_of(Client& c, const std::string& query) {
    Reply q = c.exchange("EXECUTE", query);
    if (q.code != SET) return q.code + q.data;
    std::string id = parse_desc(q.data).id, out;
    for (Reply r = c.exchange("GETROWN", "", id); r.code == OK; r = c.exchange("GETROWN", "", id))
        out += (out.empty() ? "" : ",") +
               r.data.substr(r.data.find_first_not_of(' '),
                             r.data.find_last_not_of(' ') + 1 - r.data.find_first_not_of(' '));
    c.exchange("DISCARD", "", id);
    return out;
}

const char* const COUNT_TO_30 =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 30) SELECT i FROM r";

}  // namespace

TEST_F(ServerTest, BatchAnsweredInOrderInOneWrite) {
    auto s = session();
    ASSERT_TRUE(s);
    Reply q = s->exchange("EXECUTE", COUNT_TO_30);
    ASSERT_EQ(q.code, SET) << q.data;
    std::string id = parse_desc(q.data).id;
    std::vector<Step> steps(31, Step{"GETROWN", "", id});
    steps.push_back({"GETROWP", "", id});
    steps.push_back({"DISCARD", "", id});
    unsigned before = data_segments_in(s->fd());
    std::vector<Reply> replies = batch(*s, steps);
    unsigned segments = data_segments_in(s->fd()) - before;
    ASSERT_EQ(replies.size(), steps.size());
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(replies[i].code, OK) << i << " " << replies[i].data;
        EXPECT_EQ(std::stoi(replies[i].data), i + 1);
    }
    EXPECT_EQ(replies[30].code, NOROW);
    EXPECT_EQ(std::stoi(replies[31].data), 30);
    EXPECT_EQ(replies[32].code, OK);
    EXPECT_FALSE(replies[32].failed);
    // One write of the server reaches a loopback socket as one segment; a reply per write, as many.
    EXPECT_GE(segments, 1u);
    EXPECT_LE(segments, 2u) << "the batch's replies came in " << segments << " segments";
}

TEST_F(ServerTest, FrameSplitAcrossWrites) {
    auto s = session();
    ASSERT_TRUE(s);
    // A complete request followed by the start of the next: the first is answered without waiting
    // for the rest, which is cut inside a two-byte character of its data.
    std::string first = s->frame("EXECUTE", "SELECT 'premier'");
    std::string second = s->frame("EXECUTE", "SELECT 'd\xE9j\xE0'");
    size_t cut = second.find('\xC3') + 1;
    ASSERT_NE(cut, std::string::npos + 1);
    ASSERT_TRUE(s->send_raw(first + second.substr(0, cut)));
    ASSERT_TRUE(s->reply_ready(5000)) << "a complete request waits behind an incomplete one";
    Reply r = s->read_reply();
    ASSERT_EQ(r.code, SET) << r.data;
    ASSERT_TRUE(s->send_raw(second.substr(cut)));
    r = s->read_reply();
    ASSERT_EQ(r.code, SET) << r.data;
    Reply row = s->exchange("GETROWN", "", parse_desc(r.data).id);
    ASSERT_EQ(row.code, OK);
    EXPECT_EQ(row.data.substr(0, 4), "d\xE9j\xE0");
    // The header itself split, a byte at a time.
    std::string third = s->frame("EXECUTE", "SELECT 3");
    for (char c : third) {
        ASSERT_TRUE(s->send_raw(std::string(1, c)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s->read_reply().code, SET);
}

TEST_F(ServerTest, StarsAddressTheResultOfTheRequestBefore) {
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE t (id INTEGER PRIMARY KEY)").code, OK);
    const std::string stars = "********";
    struct Case {
        std::vector<Step> steps;
        std::string expected;
    } cases[] = {
        {{{"EXECUTE", COUNT_TO_30, ""}, {"GETROWN", "", stars}}, "SET|OK1"},
        {{{"EXECUTE", COUNT_TO_30, ""}, {"GETROWL", "", stars}}, "SET|OK30"},
        {{{"EXECUTE", "INSERT INTO t VALUES (1)", ""}, {"GETROWN", "", stars}}, "OK1|ERR24000"},
        {{{"EXECUTE", "SELECT nope FROM t", ""}, {"GETROWN", "", stars}}, "ERR42S22|ERR24000"},
        {{{"EXECUTE", "SELECT id FROM t WHERE id < 0", ""}, {"GETROWN", "", stars}}, "NONE|ERR24000"},
        // The request before the second one opened no result: it was a fetch.
        {{{"EXECUTE", COUNT_TO_30, ""}, {"GETROWN", "", stars}, {"GETROWN", "", stars}}, "SET|OK1|ERR24000"},
    };
    for (const Case& c : cases) {
        std::vector<Reply> replies = batch(*s, c.steps);
        std::string got;
        for (const Reply& r : replies) {
            if (!got.empty()) got += "|";
            if (r.failed)
                got += "FAILED";
            else if (r.code == OK)
                got += "OK" + r.data.substr(r.data.find_first_not_of(' '));
            else
                got += r.code.substr(0, r.code.find_last_not_of(' ') + 1);
        }
        EXPECT_EQ(got, c.expected) << c.steps[0].data;
        if (replies[0].code == SET) {
            // The refused fetch moved nothing: the next row follows the one fetched with "********".
            std::string id = parse_desc(replies[0].data).id;
            if (c.expected == "SET|OK1|ERR24000") {
                EXPECT_EQ(std::stoi(s->exchange("GETROWN", "", id).data), 2);
            }
            EXPECT_EQ(s->exchange("DISCARD", "", id).code, OK);
        }
    }
    // Alternating requests follow the same rule.
    ASSERT_EQ(s->exchange("EXECUTE", COUNT_TO_30).code, SET);
    Reply row = s->exchange("GETROWN", "", stars);
    ASSERT_EQ(row.code, OK);
    EXPECT_EQ(std::stoi(row.data), 1);
}

TEST_F(ServerTest, RunOfStatementsInOneBatchCommitsTogether) {
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE g (id INTEGER PRIMARY KEY, v TEXT NOT NULL)").code, OK);
    ASSERT_EQ(s->exchange("EXECUTE", "CREATE TABLE parent (id INTEGER PRIMARY KEY)").code, OK);
    ASSERT_EQ(s->exchange("EXECUTE",
                          "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE "
                          "INITIALLY DEFERRED)")
                  .code,
              OK);
    ASSERT_EQ(s->exchange("EXECUTE", "PRAGMA foreign_keys = ON").code, OK);
    struct Case {
        const char* what;
        std::vector<std::string> statements;
        std::string replies, stored;
    } cases[] = {
        // OR FAIL keeps the rows before its conflict, as it does alone.
        {"a failing statement has the effect it has alone, its neighbours stay",
         {"INSERT INTO g VALUES (1, 'a')", "INSERT INTO g VALUES (2, 'b')", "INSERT INTO g VALUES (1, 'dup')",
          "INSERT OR FAIL INTO g VALUES (4, 'd'), (2, 'dup')", "INSERT INTO g VALUES (3, 'c')",
          "UPDATE g SET v = 'B' WHERE id = 2", "DELETE FROM g WHERE id = 3"},
         "OK      1|OK      1|ERR23000|ERR23000|OK      1|OK      1|OK      1",
         "1a,2B,4d"},
        {"a failure that rolls back the transaction takes the run's earlier statements with it",
         {"INSERT INTO g VALUES (10, 'x')", "INSERT OR ROLLBACK INTO g VALUES (1, 'dup')",
          "INSERT INTO g VALUES (11, 'y')"},
         "ERRHY000|ERR23000|OK      1",
         "1a,2B,4d,11y"},
        {"a commit that fails answers every statement of the run with its error",
         {"INSERT INTO g VALUES (20, 'p')", "INSERT INTO child VALUES (99)",
          "INSERT INTO g VALUES (21, 'q')"},
         "ERR23000|ERR23000|ERR23000",
         "1a,2B,4d,11y"},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps;
        for (const auto& sql : c.statements) steps.push_back({"EXECUTE", sql, ""});
        EXPECT_EQ(codes(batch(*s, steps)), c.replies) << c.what;
        EXPECT_EQ(rows_of(*s, "SELECT id || v FROM g ORDER BY id"), c.stored) << c.what;
    }
    // The same deferred violation alone fails at its own commit; the session stays in autocommit.
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO child VALUES (99)").code, "ERR23000");
    EXPECT_EQ(s->exchange("EXECUTE", "INSERT INTO g VALUES (30, 'z')").data, "1");
    auto other = session();
    ASSERT_TRUE(other);
    EXPECT_EQ(rows_of(*other, "SELECT id || v FROM g WHERE id = 30"), "30z");
}

}  // namespace qdtest
