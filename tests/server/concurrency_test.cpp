// Sessions run side by side: a session busy with a long statement, or one that stops reading its
// replies, holds up no other session.
#include <future>
#include <thread>

#include "server_fixture.h"

namespace qdtest {

TEST_F(ServerTest, StalledSessionsHoldUpNoOthers) {
    // A statement that would run for a very long time (the stop at the end interrupts it).
    auto busy = session();
    ASSERT_TRUE(busy);
    ASSERT_TRUE(busy->send_request("EXECUTE",
                                   "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
                                   "WHERE i < 10000000000) SELECT count(*) FROM r"));
    // A client that asks for 100 rows of a megabyte each and reads none of them: the server's
    // send to it blocks once the socket buffers are full.
    auto deaf = session();
    ASSERT_TRUE(deaf);
    Reply q = deaf->exchange("EXECUTE",
                             "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100) "
                             "SELECT i, printf('%.*c', 1000000, 'x') FROM r");
    ASSERT_EQ(q.code, SET) << q.data;
    std::string id = parse_desc(q.data).id;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(deaf->send_request("GETROWN", "", id));

    // Two more sessions read and write in the meantime.
    auto work = [&](int t) {
        auto s = session();
        if (!s) return false;
        for (int i = 0; i < 100; ++i) {
            int key = 5000 + t * 1000 + i;
            if (s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (" + std::to_string(key) +
                                           ", 'c" + std::to_string(key) + "')")
                    .data != "1")
                return false;
            Reply r = s->exchange("EXECUTE", "SELECT name FROM customers WHERE id = " + std::to_string(key));
            Desc d = parse_desc(r.data);
            if (r.code != SET || s->exchange("GETROWN", "", d.id).code != OK ||
                s->exchange("DISCARD", "", d.id).code != OK)
                return false;
        }
        return true;
    };
    auto a = std::async(std::launch::async, work, 1);
    auto b = std::async(std::launch::async, work, 2);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // Both stalled sessions are still where they were.
    EXPECT_FALSE(busy->reply_ready(0));
    EXPECT_EQ(server_.stop(), 0) << server_.log();  // interrupts the statement, ends the blocked send
    ASSERT_TRUE(server_.start());                   // TearDown stops this one
}

}  // namespace qdtest
