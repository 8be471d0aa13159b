// Pipelined connections (Pipeline above 1) against the scripted peer, which answers requests
// in the order they come: rows read ahead, the first row sent with its query, DISCARD left
// unawaited, and what a failure does to every request in flight.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer_fixture.h"
#include "transport/transport.h"

namespace {

using qdtest::description;
using qdtest::Frame;
using qdtest::Reply;
using Words = std::vector<std::string>;

constexpr int ROWS = 20;

std::string row_text(int n) {
    std::string text = std::to_string(n);
    return std::string(4 - std::min<size_t>(text.size(), 4), '0') + text;
}

class ReadAhead : public qdtest::PeerTest {
  protected:
    // A server-side cursor over ROWS rows ("0001" ...), moved by every GETROW request as a
    // server moves it; the speculative first row follows the convention when `convention`.
    std::mutex m;
    int position = 0;
    bool convention = true;
    bool hang_first_row = false;
    std::atomic<int> answered{0};
    char a[8] = {};
    SQLLEN a_ind = 0;

    ReadAhead() { pipeline = 8; }

    Reply move(const Frame& f) {
        std::lock_guard<std::mutex> lock(m);
        ++answered;
        if (f.statement_id == "********" && hang_first_row) {
            Reply r;
            r.silent = true;
            return r;
        }
        if (f.statement_id == "********" && !convention) return Reply::error("S1000", "statement not found");
        const std::string w = f.word();
        const int arg = f.data.empty() ? 0 : std::stoi(f.data);
        if (w == "GETROWN")
            ++position;
        else if (w == "GETROWP")
            --position;
        else if (w == "GETROWF")
            position = 1;
        else if (w == "GETROWL")
            position = ROWS;
        else if (w == "GETROWA")
            position = arg;
        else if (w == "GETROWR")
            position += arg;
        if (position < 1 || position > ROWS) {
            position = position < 1 ? 0 : ROWS + 1;
            return Reply::with_code("SQL20000");
        }
        return Reply::ok(row_text(position));
    }

    void serve_cursor() {
        for (const char* w : {"GETROWN", "GETROWP", "GETROWF", "GETROWL", "GETROWA", "GETROWR"})
            peer.on(w, [this](const Frame& f) { return move(f); });
    }

    // The query's EXECUTE opens a fresh cursor when the peer reaches it, after every request
    // sent before it.
    void open(SQLHSTMT h, const std::string& id = "7") {
        peer.on("EXECUTE", [this, id](const Frame&) {
            std::lock_guard<std::mutex> lock(m);
            position = 0;
            return description(id + " R * 1 A(C4)");
        });
        ASSERT_EQ(exec(h, "SELECT A FROM T"), SQL_SUCCESS) << diag(h);
    }
    void open() {
        open(stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, a, sizeof a, &a_ind), SQL_SUCCESS);
    }
};

// What the application sees is the same with rows read ahead as without: these run at
// depth 1 as well.
using ReadAheadUnseen = qdtest::AtEachDepth<ReadAhead>;
QD_AT_EACH_DEPTH(ReadAheadUnseen);

TEST_F(ReadAhead, ForwardFetchDeliversEveryRowInOrderWithFewSends) {
    serve_cursor();
    open();
    const auto before = transport_counters();
    for (int i = 1; i <= ROWS; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i << " " << diag();
        ASSERT_EQ(std::string(a), row_text(i));
        SQLULEN number = 0;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(number, static_cast<SQLULEN>(i));
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    const auto after = transport_counters();
    const auto requests = static_cast<int64_t>(peer.frames("GETROWN").size());
    // The window grows from one request and stops at the end; requests leave several at a time.
    EXPECT_GE(requests, ROWS + 1);
    EXPECT_LE(requests, ROWS + 1 + 8);
    EXPECT_LT(after.sends - before.sends, requests / 2);
}

TEST_F(ReadAhead, FirstRowTravelsWithTheQuery) {
    serve_cursor();
    for (bool knows : {true, false}) {
        SCOPED_TRACE(knows ? "server knows the convention" : "server refuses it");
        {
            std::lock_guard<std::mutex> lock(m);
            convention = knows;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        peer.clear_frames();
        open();
        // The row request for the result just opened follows the EXECUTE at once.
        auto first_row_asked = [&] {
            const auto sent = peer.frames();
            for (size_t i = 1; i < sent.size(); ++i)
                if (sent[i].statement_id == "********")
                    return sent[i].word() == "GETROWN" && sent[i - 1].word() == "EXECUTE";
            return false;
        };
        EXPECT_TRUE(peer.wait_until(first_row_asked));
        const size_t asked = peer.frames("GETROWN").size();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag() << " " << ::testing::PrintToString(words());
        EXPECT_EQ(std::string(a), "0001");
        EXPECT_EQ(diag(), "<none>");
        // With the row already here nothing more was asked for it.
        EXPECT_EQ(peer.frames("GETROWN").size(), knows ? asked : asked + 1);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(std::string(a), "0002");
    }
    // A statement that is no query gets no row request.
    peer.clear_frames();
    SQLHSTMT other = new_statement();
    peer.queue("EXECUTE", Reply::ok("       3"));
    EXPECT_EQ(exec(other, "UPDATE T SET A = 1"), SQL_SUCCESS) << diag(other);
    ASSERT_FALSE(peer.frames("EXECUTE").empty());
    for (const Frame& f : peer.frames("GETROWN")) EXPECT_NE(f.statement_id, "********");
    EXPECT_EQ(row_count(other), 3);
}

TEST_P(ReadAheadUnseen, RowErrorIsReportedWhenTheApplicationReachesIt) {
    peer.on("GETROWN", [served = 0](const Frame&) mutable {
        ++served;
        if (served == 3) return Reply::error("22012", "division by zero in row 3");
        return served > 6 ? Reply::with_code("SQL20000") : Reply::ok(row_text(served));
    });
    open();
    std::vector<std::string> seen;
    for (int i = 0; i < 7; ++i) {
        const SQLRETURN rc = SQLFetch(stmt);
        seen.push_back(rc == SQL_SUCCESS ? std::string(a) : rc == SQL_NO_DATA ? "end" : diag());
    }
    EXPECT_EQ(seen,
              (Words{"0001", "0002", "22012 division by zero in row 3", "0004", "0005", "0006", "end"}));
}

TEST_F(ReadAhead, RowsOfSeveralByteCharactersArriveTogetherAndStayWhole) {
    // Lengths count characters: where one reply ends in a buffer holding several is found
    // by counting them.
    peer.on("GETROWN", [served = 0](const Frame&) mutable {
        ++served;
        if (served > 6) return Reply::with_code("SQL20000");
        return Reply::text("\xC3\xA9" + std::to_string(served) + "\xE2\x82\xACz");
    });
    open();
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO)
            << i << " " << diag();  // the euro sign is no Latin-1
        EXPECT_EQ(std::string(a), "\xE9" + std::to_string(i) + "?z");
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_P(ReadAheadUnseen, EveryOtherMoveStartsFromTheApplicationsRow) {
    serve_cursor();
    open();
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        std::string row;  // "" = no row
    };
    // Between the steps the forward fetches have read rows ahead, which the server's cursor
    // passed: the result must be what a server without read-ahead gives.
    const std::vector<Step> steps = {
        {SQL_FETCH_NEXT, 0, "0001"},      {SQL_FETCH_NEXT, 0, "0002"},      {SQL_FETCH_NEXT, 0, "0003"},
        {SQL_FETCH_PRIOR, 0, "0002"},     {SQL_FETCH_NEXT, 0, "0003"},      {SQL_FETCH_NEXT, 0, "0004"},
        {SQL_FETCH_RELATIVE, 2, "0006"},  {SQL_FETCH_NEXT, 0, "0007"},      {SQL_FETCH_NEXT, 0, "0008"},
        {SQL_FETCH_RELATIVE, -3, "0005"}, {SQL_FETCH_ABSOLUTE, 18, "0018"}, {SQL_FETCH_NEXT, 0, "0019"},
        {SQL_FETCH_NEXT, 0, "0020"},      {SQL_FETCH_NEXT, 0, ""},          {SQL_FETCH_PRIOR, 0, "0020"},
        {SQL_FETCH_FIRST, 0, "0001"},     {SQL_FETCH_NEXT, 0, "0002"},      {SQL_FETCH_NEXT, 0, "0003"},
        {SQL_FETCH_LAST, 0, "0020"},      {SQL_FETCH_PRIOR, 0, "0019"},
    };
    int i = 0;
    for (const Step& k : steps) {
        SCOPED_TRACE(i++);
        const SQLRETURN rc = SQLFetchScroll(stmt, k.orientation, k.offset);
        if (k.row.empty()) {
            EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        } else {
            ASSERT_EQ(rc, SQL_SUCCESS) << diag();
            EXPECT_EQ(std::string(a), k.row);
        }
    }
}

TEST_P(ReadAheadUnseen, PositionedUpdateActsOnTheApplicationsRow) {
    serve_cursor();
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    open();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    auto at_update = std::make_shared<std::atomic<int>>(-1);
    peer.on("PSUPDATE", [this, at_update](const Frame&) {
        std::lock_guard<std::mutex> lock(m);
        *at_update = position;
        return Reply::ok("1");
    });
    SQLHSTMT other = new_statement();
    ASSERT_EQ(exec(other, "UPDATE T SET A = 'x' WHERE CURRENT OF C1"), SQL_SUCCESS) << diag(other);
    EXPECT_EQ(*at_update, 3);
    // Forward fetching goes on from there.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::string(a), "0004");
}

TEST_F(ReadAhead, DiscardIsNotAwaitedAndItsReplyIsReadBeforeTheNext) {
    serve_cursor();
    open();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // A refusal in DISCARD's reply cannot reach anyone; the stream stays in step.
    peer.queue("DISCARD", Reply::error("S1000", "no such statement"));
    const auto before = transport_counters();
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(transport_counters().receives, before.receives);
    open();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::string(a), "0001");
    EXPECT_EQ(diag(), "<none>");
}

TEST_P(ReadAheadUnseen, FreeingAStatementWithRowsInFlightKeepsTheOthersInStep) {
    serve_cursor();
    SQLHSTMT other = new_statement();
    open(other, "8");
    SQLCHAR b[8];
    SQLLEN b_ind;
    ASSERT_EQ(SQLBindCol(other, 1, SQL_C_CHAR, b, sizeof b, &b_ind), SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << diag(other);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    // The freed statement's rows still on their way must not land here.
    open();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(std::string(a), row_text(i));
    }
}

TEST_F(ReadAhead, ReplyThatNeverComesTimesOutAndNoOwnerWaits) {
    serve_cursor();
    SQLHSTMT other = new_statement();
    open(other, "8");
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << diag(other);
    ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
    // This statement's first row never comes; the other's next row is asked for behind it.
    {
        std::lock_guard<std::mutex> lock(m);
        hang_first_row = true;
    }
    open();
    EXPECT_EQ(SQLFetch(other), SQL_ERROR);
    EXPECT_EQ(diag(other).substr(0, 5), "HYT00");
    SQLINTEGER dead = 0;
    EXPECT_EQ(SQLGetConnectAttr(c->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_TRUE);
    // The row this statement was owed was lost with the stream: it is told at once.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 5), "08S01");
}

// A parameter array on a pipelined connection: every set is sent and answered in order, a
// failing set is marked with its own number, and against a server that answers a run of
// requests at once the sets leave in runs, not one send per set once the pipeline is full.
TEST_F(ReadAhead, ParameterArraySetsLeaveInRunsAndStayInOrder) {
    peer.answer_runs_together(true);
    constexpr int SETS = 100;
    SQLINTEGER ids[SETS];
    SQLUSMALLINT status[SETS];
    SQLULEN processed = 0;
    for (int i = 0; i < SETS; ++i) ids[i] = i + 1;
    peer.on("EXECUTE", [](const Frame& f) {
        return f.data == "INSERT INTO T VALUES (37)" ? Reply::error("23000", "UNIQUE constraint failed")
                                                     : Reply::with_code("OK", "1");
    });
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SETS), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    const auto before = transport_counters();
    EXPECT_EQ(exec("INSERT INTO T VALUES (?)"), SQL_SUCCESS_WITH_INFO) << diag();
    const auto sends = transport_counters().sends - before.sends;
    std::vector<std::string> sent, expected;
    for (const Frame& f : peer.frames("EXECUTE")) sent.push_back(f.data);
    for (int i = 1; i <= SETS; ++i) expected.push_back("INSERT INTO T VALUES (" + std::to_string(i) + ")");
    EXPECT_EQ(sent, expected);
    for (int i = 0; i < SETS; ++i) EXPECT_EQ(status[i], i == 36 ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS) << i;
    EXPECT_EQ(processed, static_cast<SQLULEN>(SETS));
    SQLLEN row = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, 37);
    EXPECT_EQ(diag().substr(0, 5), "23000");
    EXPECT_EQ(row_count(), SETS - 1);
    // With eight in flight, a reply taken per post would send each set on its own.
    EXPECT_LT(sends, SETS / 4);
}

TEST_F(ReadAhead, BrokenSequenceFailsEveryRequestInFlight) {
    serve_cursor();
    open();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    peer.on("GETROWN", [](const Frame&) {
        Reply r = Reply::ok("0002");
        r.sequence = "99999999";
        return r;
    });
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag(), "08S01 Communication link failure, message synchronization error");
    EXPECT_EQ(s->connection->pipe->count, 0);
}

}  // namespace
