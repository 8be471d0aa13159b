// A statement connected to the scripted peer, for tests that assert on the requests the
// driver sends and on how it reads the replies. DISCARD is answered "OK" unless a test
// queues something else; the frames of the connect are cleared before each test body.
// After the body the connection is freed and the peer stopped, before the fixture's members
// go: handlers may read those (never the body's locals, which go first).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "scripted_peer.h"

namespace qdtest {

// A result-set description reply ("SET") with the given text.
inline Reply description(std::string text) {
    return Reply::with_code("SET", std::move(text));
}

class PeerTest : public ::testing::Test {
  protected:
    ScriptedPeer peer;
    std::unique_ptr<Connected> c;
    SQLHSTMT stmt = nullptr;
    StmtHandle* s = nullptr;
    std::string connect_extra;  // added to the connection string ("KEY=value;")
    int pipeline = 1;           // requests the connection keeps in flight ("PIPELINE")

    void SetUp() override {
        peer.on("DISCARD", [](const Frame&) { return Reply::ok(); });
        c = connect_to(peer, connect_extra + "PIPELINE=" + std::to_string(pipeline) + ";");
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << first_diagnostic(SQL_HANDLE_DBC, c->dbc);
        stmt = c->stmt;
        s = c->statement();
        peer.clear_frames();
    }

    void TearDown() override {
        c.reset();
        peer.stop();
        EXPECT_EQ(heap_live_blocks(), 0);
    }

    void set_odbc_version(SQLINTEGER version) { static_cast<EnvHandle*>(c->env)->odbc_version = version; }

    // Another statement on the same connection; freed with the connection.
    SQLHSTMT new_statement() {
        SQLHSTMT h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &h), SQL_SUCCESS);
        return h;
    }

    static SQLRETURN exec(SQLHSTMT h, const std::string& sql) {
        return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    SQLRETURN exec(const std::string& sql) { return exec(stmt, sql); }
    SQLRETURN prepare(const std::string& sql) {
        return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }

    // "SQLSTATE message" of the first record, without the driver's tags; "<none>" when empty.
    static std::string diag(SQLHSTMT h) {
        std::string d = first_diagnostic(SQL_HANDLE_STMT, h);
        const std::string tags = "[Kelo Software][QD6 ODBC Driver]";
        if (auto at = d.find(tags); at != std::string::npos) d.erase(at, tags.size());
        return d;
    }
    std::string diag() const { return diag(stmt); }

    static SQLINTEGER diag_count(SQLHSTMT h) {
        SQLINTEGER n = -1;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    }
    SQLINTEGER diag_count() const { return diag_count(stmt); }

    static SQLLEN row_count(SQLHSTMT h) {
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(h, &n), SQL_SUCCESS);
        return n;
    }
    SQLLEN row_count() const { return row_count(stmt); }

    // Waits until the peer has received `count` requests with this word since the last clear:
    // a pipelined connection does not wait for the reply of some (DISCARD, rows read ahead),
    // so their frames can arrive after the call that sent them has returned.
    void await_frames(const std::string& word, size_t count) const {
        EXPECT_TRUE(peer.wait_until([&] { return peer.frames(word).size() >= count; }))
            << count << " " << word << ": " << ::testing::PrintToString(words());
    }

    // The command words the peer received since the last clear, in order.
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const Frame& f : peer.frames()) out.push_back(f.word());
        return out;
    }
};

// Runs the TEST_P cases of a PeerTest fixture at pipeline depth 1 (each request waits for its
// reply) and 8 (requests in flight: rows read ahead, a query's first row asked for with it,
// DISCARD not waited for); QD_AT_EACH_DEPTH(Fixture) names them Case/Pipeline1 and Case/Pipeline8.
template <class Fixture>
class AtEachDepth : public Fixture, public ::testing::WithParamInterface<int> {
  protected:
    AtEachDepth() { this->pipeline = this->GetParam(); }
};

inline std::string depth_name(const ::testing::TestParamInfo<int>& info) {
    return "Pipeline" + std::to_string(info.param);
}

#define QD_AT_EACH_DEPTH(Fixture) \
    INSTANTIATE_TEST_SUITE_P(, Fixture, ::testing::Values(1, 8), qdtest::depth_name)

}  // namespace qdtest
