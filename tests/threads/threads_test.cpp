// Threads against the scripted peer: an environment shared by connections on threads of
// their own, a connection shared by statements on threads of their own, and a stalled
// server beside a healthy one. Run in the ThreadSanitizer build as well (label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "scripted_peer.h"

namespace {
using qdtest::Frame;
using qdtest::Reply;
using Clock = std::chrono::steady_clock;

// Together these set the load: four threads of forty updates give 4 * 40 = 160 replies to check
// per shared connection or per connect round.
constexpr int THREADS = 4;
constexpr int ROUNDS = 40;

// "UPDATE t SET a = <n>" is answered with <n> rows, so each thread sees whether the reply
// it got belongs to its own request.
void answer_counts(qdtest::ScriptedPeer& peer) {
    // The reply's row count is the text after the last space: "UPDATE t SET a = 2017" is answered
    // with "2017", so a reply routed to the wrong request shows up as a mismatch.
    peer.on("EXECUTE", [](const Frame& f) {
        // With no space, rfind gives npos and at + 1 wraps to 0, so the whole data becomes the
        // answer.
        const auto at = f.data.rfind(' ');
        return Reply::ok(f.data.substr(at + 1));
    });
    // Without this handler the peer would answer DISCARD with "ERRHYC00" ("not scripted:
    // DISCARD").
    peer.on("DISCARD", [](const Frame&) { return Reply::ok(); });
}

SQLRETURN exec(SQLHSTMT stmt, const std::string& sql) {
    // SQLExecDirect takes a non-const SQLCHAR*; SQL_NTS makes the driver measure the text up to
    // its NUL.
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

// Runs ROUNDS updates on the statement; the number of those whose row count matched.
int run_updates(SQLHSTMT stmt, int base) {
    int matched = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        // Values start at base + 1: the thread with base 2000 uses 2001 to 2040, so no two threads
        // ever expect the same count.
        const int n = base + i + 1;
        SQLLEN rows = -1;
        // Only SQL_SUCCESS counts; a SQL_SUCCESS_WITH_INFO from either call is a miss.
        if (exec(stmt, "UPDATE t SET a = " + std::to_string(n)) == SQL_SUCCESS &&
            SQLRowCount(stmt, &rows) == SQL_SUCCESS && rows == n)
            ++matched;
    }
    return matched;
}

SQLHDBC connect(SQLHENV env, const qdtest::ScriptedPeer& peer) {
    SQLHDBC dbc = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return nullptr;
    std::string text = "DATABASE=qdtest;UID=tester;PWD=secret;" + peer.connection_string();
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO; SQL_DRIVER_NOPROMPT keeps the driver from
    // asking for missing keywords.
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        // The handle is freed here so callers only test for null.
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return nullptr;
    }
    return dbc;
}

SQLHENV new_environment() {
    SQLHENV env = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC 3 expects the version attribute on the environment before any connection is allocated
    // on it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
}

TEST(Threads, ConnectionsOnTheirOwnThreadsShareAnEnvironment) {
    qdtest::PeerOptions options;
    // The peer sends this interval in each CONNECT reply, so keep-alive work runs beside the
    // threads' exchanges.
    options.keepalive_interval = 1;
    qdtest::ScriptedPeer peer(options);
    answer_counts(peer);
    SQLHENV env = new_environment();
    std::atomic<int> matched{0}, connected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop variable changes; env, peer and the counters are shared by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Each thread connects, works and disconnects twice, so that allocations, the
            // keep-alive list and the environment's calls overlap with other threads' exchanges.
            for (int round = 0; round < 2; ++round) {
                SQLHDBC dbc = connect(env, peer);
                // A failed connect skips the round and shows up as connected falling short of
                // eight.
                if (!dbc) continue;
                ++connected;
                SQLHSTMT stmt = nullptr;
                SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
                matched += run_updates(stmt, t * 1000);
                SQLINTEGER version = 0;
                SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr);
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                SQLDisconnect(dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(connected.load(), 2 * THREADS);
    // Two rounds on each of four threads with forty updates each: 2 * 4 * 40 = 320.
    EXPECT_EQ(matched.load(), 2 * THREADS * ROUNDS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Threads, StatementsOnTheirOwnThreadsShareAConnection) {
    qdtest::ScriptedPeer peer;
    answer_counts(peer);
    SQLHENV env = new_environment();
    SQLHDBC dbc = connect(env, peer);
    ASSERT_NE(dbc, nullptr);
    std::atomic<int> matched{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            SQLHSTMT stmt = nullptr;
            // An early return leaves this thread's forty matches out, so the total check fails.
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return;
            matched += run_updates(stmt, t * 1000);
            // The connection's diagnostics and attributes are read and cleared alongside.
            SQLUINTEGER dead = 0;
            // Reads the shared connection while other threads may still be exchanging on it.
            SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(matched.load(), THREADS * ROUNDS);
    // Every request had its own sequence number and got its own reply.
    EXPECT_EQ(peer.frames("EXECUTE").size(), static_cast<size_t>(THREADS * ROUNDS));
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Threads, AStalledServerHoldsUpOnlyItsOwnConnection) {
    qdtest::ScriptedPeer stalled, healthy;
    // A silent reply never answers and keeps the connection open, so only the query timeout ends
    // the wait.
    stalled.on("EXECUTE", [](const Frame&) {
        Reply r;
        r.silent = true;
        return r;
    });
    answer_counts(healthy);
    SQLHENV env = new_environment();
    SQLHDBC slow = connect(env, stalled), fast = connect(env, healthy);
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(fast, nullptr);
    SQLHSTMT slow_stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, slow, &slow_stmt);
    ASSERT_EQ(SQLSetStmtAttr(slow_stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
              SQL_SUCCESS);

    std::atomic<bool> slow_returned{false};
    // slow_rc and slow_seconds are read only after waiter.join, which orders them; slow_returned
    // is atomic because it is read while the waiter may still run.
    SQLRETURN slow_rc = SQL_SUCCESS;
    double slow_seconds = 0;
    std::thread waiter([&] {
        const auto start = Clock::now();
        slow_rc = exec(slow_stmt, "UPDATE t SET a = 1");
        slow_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        slow_returned = true;
    });
    // The healthy work starts only once the stalled peer holds the request, so the two overlap.
    ASSERT_TRUE(stalled.wait_until([&] { return stalled.frames("EXECUTE").size() == 1; }, 5000));

    // The healthy connection works while the other one waits on its server.
    int matched = 0;
    std::thread worker([&] {
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, fast, &stmt);
        matched = run_updates(stmt, 0);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    });
    worker.join();
    EXPECT_EQ(matched, ROUNDS);
    // The healthy updates ended within the two-second timeout, so a slow return would mean the
    // fast connection was held up.
    EXPECT_FALSE(slow_returned.load()) << "the healthy connection waited for the stalled one";

    waiter.join();
    EXPECT_EQ(slow_rc, SQL_ERROR);
    // The timeout is two seconds; 1.5 to 4.0 leaves room for scheduling.
    EXPECT_GE(slow_seconds, 1.5);
    EXPECT_LT(slow_seconds, 4.0);
    SQLCHAR state[6] = {};
    SQLGetDiagRec(SQL_HANDLE_STMT, slow_stmt, 1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HYT00");
    SQLUINTEGER dead = 0;
    SQLGetConnectAttr(slow, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    // A statement timeout leaves its connection dead, while the healthy one stays alive.
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    SQLGetConnectAttr(fast, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));

    // A dead connection disconnects at once and successfully.
    const auto start = Clock::now();
    EXPECT_EQ(SQLDisconnect(slow), SQL_SUCCESS);
    // Compare the silent DISCNCT below, where a live connection waits 2.5 to 5 seconds.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_EQ(SQLDisconnect(fast), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, slow);
    SQLFreeHandle(SQL_HANDLE_DBC, fast);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Threads, ADisconnectWaitsAFewSecondsForAServerThatDoesNotAnswer) {
    qdtest::ScriptedPeer peer;
    // The server never answers the disconnect, yet SQLDisconnect must still return SQL_SUCCESS
    // once its wait ends.
    peer.on("DISCNCT", [](const Frame&) {
        Reply r;
        r.silent = true;
        return r;
    });
    SQLHENV env = new_environment();
    SQLHDBC dbc = connect(env, peer);
    ASSERT_NE(dbc, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 2.5);
    EXPECT_LT(seconds, 5.0);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}
}  // namespace
