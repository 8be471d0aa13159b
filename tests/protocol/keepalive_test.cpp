#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/core.h"
#include "protocol/protocol.h"
#include "scripted_peer.h"

namespace {
// Whether a thread named like the keep-alive thread runs in this process.
bool keepalive_thread_listed() {
    bool found = false;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "qd-keepalive") found = true;
        }
        closedir(d);
    }
    return found;
}

TEST(KeepAlive, MessagesAtTheIntervalUntilDisconnect) {
    qdtest::PeerOptions o;
    o.keepalive_interval = 1;
    qdtest::ScriptedPeer peer(o);
    auto c = qdtest::connect_to(peer);
    ASSERT_EQ(c->connect_result, SQL_SUCCESS);
    EXPECT_TRUE(keepalive_running());
    EXPECT_TRUE(keepalive_thread_listed());
    const int session = peer.frames("CONNECT").at(0).connection;
    EXPECT_TRUE(peer.wait_until([&] { return peer.alive_count() >= 2; }, 4000));
    auto by_connection = peer.alive_by_connection();
    EXPECT_EQ(by_connection.size(), 1u);
    EXPECT_GE(by_connection[session], 2);
    // The messages fall between requests, never inside one: the exchange still works.
    peer.on("PING", [](const qdtest::Frame&) { return qdtest::Reply::ok("pong"); });
    for (int i = 0; i < 3; ++i) {
        LockHold lock(c->conn()->lock);
        EXPECT_EQ(
            server_exchange(c->conn(), NO_STATEMENT_ID, "PING    ", nullptr, 0, nullptr, nullptr, nullptr),
            REPLY_OK);
    }
    ASSERT_EQ(SQLDisconnect(c->dbc), SQL_SUCCESS);
    c->stmt = nullptr;
    const int after_disconnect = peer.alive_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(peer.alive_count(), after_disconnect);
    EXPECT_EQ(peer.frames().size(), 3u + 3u + 1u);  // connect, pings, DISCNCT: no stray frames

    // The entry is reused by the next registration; the thread lives on while the
    // environment does.
    ASSERT_EQ(SQLDriverConnect(c->dbc, nullptr, (SQLCHAR*)("DATABASE=d;" + peer.connection_string()).c_str(),
                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_TRUE(peer.wait_until([&] { return peer.alive_count() > after_disconnect; }, 4000));
    SQLDisconnect(c->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    c->dbc = nullptr;
    EXPECT_TRUE(keepalive_running());

    // Freeing the last environment ends the thread.
    SQLFreeHandle(SQL_HANDLE_ENV, c->env);
    c->env = nullptr;
    EXPECT_FALSE(keepalive_running());
    EXPECT_FALSE(keepalive_thread_listed());
    EXPECT_EQ(heap_live_blocks(), 0);

    // A later connect with keep-alive starts a new one.
    auto again = qdtest::connect_to(peer);
    ASSERT_EQ(again->connect_result, SQL_SUCCESS);
    EXPECT_TRUE(keepalive_running());
}

TEST(KeepAlive, NoIntervalNoThread) {
    qdtest::ScriptedPeer peer;
    {
        auto c = qdtest::connect_to(peer);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS);
        EXPECT_FALSE(keepalive_running());
    }
    EXPECT_FALSE(keepalive_thread_listed());
}
}  // namespace
