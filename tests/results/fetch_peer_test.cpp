// Fetching and scrolling against the scripted peer: the GETROW requests, the cursor
// position afterwards, and how rows land in the bound buffers; at pipeline depths 1 and 8.
#include <cstring>
#include <string>
#include <vector>

#include "peer_fixture.h"

namespace {

using qdtest::description;
using qdtest::Frame;
using qdtest::Reply;
using Words = std::vector<std::string>;

class FetchPeerTest : public qdtest::PeerTest {
  protected:
    char a[16] = {};
    SQLLEN a_ind = 0;
    SQLUSMALLINT status = 0xEEEE;
    SQLULEN fetched = 99;

    // Executes a query answered with the description `desc`; binds column 1 as characters
    // and sets the status and rows-fetched variables. On a pipelined connection the EXECUTE
    // takes the request for the first row along, answered by the rows scripted before.
    void open(const std::string& desc) {
        const size_t asked = peer.frames("GETROWN").size();
        peer.queue("EXECUTE", description(desc));
        ASSERT_EQ(exec("SELECT * FROM T"), SQL_SUCCESS) << diag();
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, a, sizeof a, &a_ind), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        if (pipeline > 1) await_frames("GETROWN", asked + 1);
        peer.clear_frames();
    }

    // GETROWN is answered with these replies in turn, then with "no row": rows read ahead
    // take them in the order the application reaches them.
    void serve_in_order(std::vector<Reply> replies) {
        peer.on("GETROWN", [replies = std::move(replies), next = size_t{0}](const Frame&) mutable {
            return next < replies.size() ? replies[next++] : Reply::with_code("SQL20000");
        });
    }

    // SQL_ATTR_ROW_NUMBER: the current row's number, 0 when there is no current row.
    SQLULEN row_number() {
        SQLULEN n = 99;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    }

    // The requests sent since the last clear, without the rows a pipelined connection reads
    // ahead, which come and go with its timing.
    Words moves() const {
        Words out;
        for (const std::string& w : words())
            if (pipeline == 1 || w != "GETROWN") out.push_back(w);
        return out;
    }

    // Every GETROW request is answered with a row naming the request: its last letter and
    // its data, in a 4-character field.
    void echo_rows() {
        for (const char* word : {"GETROWN", "GETROWF", "GETROWL", "GETROWP", "GETROWA", "GETROWR"}) {
            peer.on(word, [](const Frame& f) {
                std::string row = f.word().substr(6) + f.data;
                row.resize(4, ' ');
                return Reply::ok(row);
            });
        }
    }

    SQLRETURN scroll(SQLSMALLINT orientation, SQLLEN offset = 0) {
        return SQLFetchScroll(stmt, orientation, offset);
    }
};

using FetchPeer = qdtest::AtEachDepth<FetchPeerTest>;
QD_AT_EACH_DEPTH(FetchPeer);

TEST_P(FetchPeer, CommandDataAndPositionForEachOrientation) {
    echo_rows();
    open("3 R 10 1 A(C4)");
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        std::string word;
        std::string data;
        int32_t position;
    };
    const std::vector<Step> steps = {
        {SQL_FETCH_NEXT, 0, "GETROWN", "", 1},         {SQL_FETCH_NEXT, 0, "GETROWN", "", 2},
        {SQL_FETCH_RELATIVE, 3, "GETROWR", "3", 5},    {SQL_FETCH_RELATIVE, -2, "GETROWR", "-2", 3},
        {SQL_FETCH_ABSOLUTE, 7, "GETROWA", "7", 7},    {SQL_FETCH_PRIOR, 0, "GETROWP", "", 6},
        {SQL_FETCH_FIRST, 0, "GETROWF", "", 1},        {SQL_FETCH_LAST, 0, "GETROWL", "", 10},
        {SQL_FETCH_ABSOLUTE, 12, "GETROWA", "12", 10},  // a row the server has: the known count caps it
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.word + " " + k.data);
        peer.clear_frames();
        ASSERT_EQ(scroll(k.orientation, k.offset), SQL_SUCCESS) << diag();
        auto sent = peer.frames();
        for (const Frame& f : sent) EXPECT_EQ(f.statement_id, "       3");
        if (pipeline > 1 && k.word == "GETROWN") {
            // The next row was read ahead, or is asked for with those after it.
            for (const Frame& f : sent) EXPECT_EQ(f.word(), "GETROWN");
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].word(), k.word);
            EXPECT_EQ(sent[0].data, k.data);
        }
        EXPECT_EQ(row_number(), static_cast<SQLULEN>(k.position));
        EXPECT_EQ(row_count(), 10);
        EXPECT_EQ(std::string(a), (k.word.substr(6) + k.data + "   ").substr(0, 4));
        EXPECT_EQ(status, SQL_ROW_SUCCESS);
        EXPECT_EQ(fetched, 1u);
    }

    // Bookmarks are not offered; nothing is sent.
    peer.clear_frames();
    EXPECT_EQ(scroll(SQL_FETCH_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(diag(), "HYC00 Optional feature not implemented");
    EXPECT_EQ(row_number(), 0u);
    EXPECT_TRUE(words().empty());
}

TEST_P(FetchPeer, UnknownCountGrowsAndLastAsksForIt) {
    echo_rows();
    open("4 R * 1 A(C4)");
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(row_number(), static_cast<SQLULEN>(i));
    }
    EXPECT_EQ(row_count(), 5);

    peer.clear_frames();
    peer.queue("GETROWCT", Reply::ok("      42"));
    ASSERT_EQ(scroll(SQL_FETCH_LAST), SQL_SUCCESS) << diag();
    EXPECT_EQ(moves(), (Words{"GETROWL", "GETROWCT"}));
    EXPECT_EQ(peer.frames("GETROWCT")[0].statement_id, "       4");
    EXPECT_EQ(peer.frames("GETROWCT")[0].data, "");
    EXPECT_EQ(row_count(), 42);
    EXPECT_EQ(row_number(), 42u);

    // A count the server does not give leaves it unknown, with no diagnostic.
    peer.clear_frames();
    peer.queue("GETROWCT", Reply::error("HY000", "no count"));
    ASSERT_EQ(scroll(SQL_FETCH_LAST), SQL_SUCCESS) << diag();
    EXPECT_EQ(diag(), "<none>");
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(s->row_position, 0);
    EXPECT_EQ(row_number(), 0u);
    EXPECT_EQ(words(), (Words{"GETROWL", "GETROWCT"}));
}

TEST_P(FetchPeer, NoRowAtTheTarget) {
    echo_rows();
    open("5 R 3 1 A(C4)");
    // Prior from row 1 asks for row 0.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    peer.queue("GETROWP", Reply::with_code("SQL20000"));
    EXPECT_EQ(scroll(SQL_FETCH_PRIOR), SQL_NO_DATA);
    EXPECT_EQ(s->row_position, 0);
    EXPECT_EQ(row_number(), 0u);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(status, SQL_ROW_NOROW);
    EXPECT_EQ(diag(), "<none>");

    // Past the end of a known count.
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    peer.queue("GETROWN", Reply::with_code("SQL20000"));
    fetched = 99;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(s->row_position, 4);
    EXPECT_EQ(row_number(), 0u);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(status, SQL_ROW_NOROW);
}

TEST_P(FetchPeer, NothingToAskTheServer) {
    // A count of 0: no data at once, nothing else changes.
    open("6 R 0 1 A(C4)");
    status = 0xEEEE;
    fetched = 99;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(scroll(SQL_FETCH_LAST), SQL_NO_DATA);
    EXPECT_EQ(status, 0xEEEE);
    EXPECT_EQ(fetched, 99u);
    EXPECT_EQ(s->row_position, 0);

    // A result the server does not hold ("NONE"), and one only described: no GETROW.
    open("NONE R * 1 A(C4)");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
    peer.queue("EXECNONE", description("7 R * 1 A(C4)"));
    ASSERT_EQ(SQLNumResultCols(stmt, nullptr), SQL_SUCCESS);
    await_frames("DISCARD", 1);  // the described result's, not waited for at depth 8
    peer.clear_frames();
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_TRUE(words().empty());

    // No result at all.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    SQLHSTMT fresh = new_statement();
    EXPECT_EQ(SQLFetch(fresh), SQL_ERROR);
    EXPECT_EQ(diag(fresh), "HY010 Function sequence error: Statement has not been executed");
    EXPECT_TRUE(words().empty());
}

TEST_P(FetchPeer, ShortRowsGiveEmptyFieldsAndNulls) {
    // A: CHAR(4) at 0, B: NUMERIC(5) at 4 (nullable), C: CHAR(3) at 9 (not nullable).
    struct Case {
        std::string row;
        std::string a;
        SQLLEN b_ind;
        int32_t b;
        std::string c;
    };
    const std::vector<Case> cases = {
        {"abcd   12xyz", "abcd", 4, 12, "xyz"}, {"abcd   12xy", "abcd", 4, 12, "xy"},  // cut at the row's end
        {"abcd   12", "abcd", 4, 12, ""},  // starts at the row's end
        {"abcd  7", "abcd", 4, 7, ""},          {"abcd", "abcd", SQL_NULL_DATA, -1, ""},
        {"ab", "ab", SQL_NULL_DATA, -1, ""},
    };
    std::vector<Reply> rows;
    for (const Case& k : cases) rows.push_back(Reply::ok(k.row));
    serve_in_order(rows);
    open("8 R * 3 A(C4)B(N5)C(C3)");
    int32_t b = -1;
    SQLLEN b_ind = 0, c_ind = 0;
    char cbuf[8];
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, &b, 0, &b_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, cbuf, sizeof cbuf, &c_ind), SQL_SUCCESS);
    for (const Case& k : cases) {
        SCOPED_TRACE("[" + k.row + "]");
        b = -1;
        std::memset(cbuf, '#', sizeof cbuf);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(std::string(a), k.a);
        EXPECT_EQ(b_ind, k.b_ind);
        EXPECT_EQ(b, k.b);
        EXPECT_EQ(std::string(cbuf), k.c);
        EXPECT_EQ(c_ind, static_cast<SQLLEN>(k.c.size()));
    }
}

TEST_P(FetchPeer, BoundColumnBeyondTheResult) {
    peer.on("GETROWN", [](const Frame&) { return Reply::ok("wxyz 17pq"); });
    open("9 R 5 3 A(C4)B(N3)C(C2)");
    int32_t b = 0, d = 0;
    char cbuf[4] = {};
    SQLLEN b_ind = 0, c_ind = 0, d_ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, &b, 0, &b_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, cbuf, sizeof cbuf, &c_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_SLONG, &d, 0, &d_ind), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag(), "07009 Invalid descriptor index: Bound column exceeds number of columns in result set");
    // Columns 1 to 3 were converted; the cursor did not move.
    EXPECT_STREQ(a, "wxyz");
    EXPECT_EQ(b, 17);
    EXPECT_STREQ(cbuf, "pq");
    EXPECT_EQ(row_number(), 0u);

    // Unbound, record 4 is ignored: the first row follows.
    ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(row_number(), 1u);
}

TEST_P(FetchPeer, NumericBindingFollowsTheApplicationVersion) {
    peer.on("GETROWN", [](const Frame&) { return Reply::ok(" 1234.56"); });
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        SCOPED_TRACE(version);
        set_odbc_version(version);
        open("10 R * 1 N(N8:2)");
        SQL_NUMERIC_STRUCT n{};
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_NUMERIC, &n, sizeof n, &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        uint32_t magnitude = n.val[0] | n.val[1] << 8 | n.val[2] << 16;
        if (version == SQL_OV_ODBC2) {
            // Precision and scale come from the value.
            EXPECT_EQ(n.scale, 2);
            EXPECT_EQ(n.precision, 6);
            EXPECT_EQ(magnitude, 123456u);
        } else {
            // The binding's 31 and 0.
            EXPECT_EQ(n.scale, 0);
            EXPECT_EQ(n.precision, 31);
            EXPECT_EQ(magnitude, 1234u);
        }
        EXPECT_EQ(n.sign, 1);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    }
}

TEST_P(FetchPeer, FailedExchange) {
    Reply cut = Reply::ok("abcd");
    cut.close_after = 26;  // the header and two bytes of the row: the server goes away mid-reply
    serve_in_order({Reply::ok("good"), Reply::error("HY000", "row lost"), cut});
    open("11 R * 1 A(C4)");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(diag(), "HY000 row lost");
    EXPECT_EQ(s->row_position, 1);  // unchanged
    EXPECT_EQ(row_number(), 0u);
    EXPECT_EQ(status, SQL_ROW_NOROW);
    EXPECT_STREQ(a, "good");

    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 6), "08S01 ") << diag();
}

TEST_P(FetchPeer, RowBufferIsReusedForRowsOfTheSameSize) {
    const Reply same = Reply::ok("aaaa" + std::string(60, 'b'));
    serve_in_order({same, same, same, same, same, Reply::ok(std::string(200, 'z')), same});
    open("12 R * 2 A(C4)B(C60)");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    const char* buffer = s->row_buffer;
    const int32_t capacity = s->row_capacity;
    EXPECT_GE(capacity, 64);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(s->row_buffer, buffer);
        EXPECT_EQ(s->row_capacity, capacity);
        EXPECT_EQ(s->row_length, 64);
    }
    // A longer row grows it; a shorter one after that keeps the larger buffer.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_GE(s->row_capacity, 200);
    EXPECT_EQ(s->row_length, 200);
    const int32_t grown = s->row_capacity;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(s->row_capacity, grown);
    EXPECT_EQ(s->row_length, 64);
    EXPECT_STREQ(a, "aaaa");
}

}  // namespace

namespace {
TEST_P(FetchPeer, RowsWithCharactersBeyondLatin1) {
    // Two text fields of 4 and 2 characters: "Łódź" and "東京" take 7 and 6 bytes.
    serve_in_order({Reply::text("\xC5\x81\xC3\xB3"
                                "d"
                                "\xC5\xBA"
                                "\xE6\x9D\xB1\xE4\xBA\xAC"),
                    Reply::ok("Zoe ok")});
    open("3 R 2 2 A(C4) B(C2)");
    // A Latin-1 application: "?" for what Latin-1 lacks, never another character.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(a),
              "?\xF3"
              "d?");
    EXPECT_EQ(a_ind, 4);
    EXPECT_EQ(diag(), "01S07 Fractional truncation");
    SQLWCHAR w[4];
    SQLLEN w_len = 0;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, w, sizeof w, &w_len), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(w), 3), std::u16string(u"\u6771\u4EAC") + u'\0');
    EXPECT_EQ(w_len, 4);
    // The next row is plain ASCII again and takes the fast path.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_FALSE(s->row_multibyte);
    EXPECT_EQ(std::string(a), "Zoe ");
}
}  // namespace
