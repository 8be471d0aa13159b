/*
 * Drives server_exchange and server_exchange_area against a scripted peer and checks both the
 * frames they put on the wire and how replies are read back. The Exchange fixture connects once
 * per test and drops the frames the connect produced. Each call clears the diagnostic area and
 * holds the connection's lock for the call. Tests set handlers with on or queue replies, then read
 * the recorded frames back by command word. ExchangeArea reuses the fixture but reads replies into
 * the connection's exchange area. Most failing exchanges are followed by a PING, which proves the
 * socket was left at a frame boundary.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "core/core.h"
#include "protocol/protocol.h"
#include "scripted_peer.h"
#include "transport/transport.h"

using qdtest::Reply;

namespace {
struct Exchange : ::testing::Test {
    qdtest::ScriptedPeer peer;
    std::unique_ptr<qdtest::Connected> c;
    // One area serves every call. exchange clears it first, so record() only ever reports the last
    // exchange's records.
    DiagArea diag{};

    void SetUp() override {
        c = qdtest::connect_to(peer);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << qdtest::first_diagnostic(SQL_HANDLE_DBC, c->dbc);
        // Without this, frames("PING").at(0) and similar indexes would also count frames sent
        // during the connect.
        peer.clear_frames();
    }
    // Empty data is passed as a null pointer with length 0. The three reply pointers are passed
    // through as given, and they default to null when the caller wants no reply data.
    int16_t exchange(const std::string& command, const std::string& data = {}, char* reply = nullptr,
                     int32_t* reply_length = nullptr, int32_t* reply_bytes = nullptr) {
        diag_clear(&diag);
        LockHold lock(c->conn()->lock);
        return server_exchange(c->conn(), NO_STATEMENT_ID, command.c_str(),
                               data.empty() ? nullptr : data.data(), static_cast<int32_t>(data.size()), &diag,
                               reply, reply_length, reply_bytes);
    }
    std::string record(int i = 0) const {
        if (diag.record_count <= i) return "<none>";
        return std::string(diag.records[i].sqlstate) + " " + diag.records[i].message;
    }
};

// A request without data is the header alone. Its last 8 bytes, from offset 32, hold the data
// length right-aligned in blanks. NO_STATEMENT_ID leaves the statement field all blanks.
TEST_F(Exchange, EmptyRequestIsFortyBytes) {
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok(); });
    EXPECT_EQ(exchange("PING    "), REPLY_OK);
    auto f = peer.frames("PING").at(0);
    EXPECT_EQ(f.wire.size(), 40u);
    EXPECT_EQ(f.wire.substr(32), "       0");
    EXPECT_EQ(f.connection_id, "CONN0001");
    EXPECT_EQ(f.statement_id, "        ");
}

TEST_F(Exchange, SmallDataLeavesWithTheHeaderLargeDataSeparately) {
    peer.on("PUT", [](const qdtest::Frame&) { return Reply::ok(); });
    // 513 bytes still leave in the same send as the header (40 + 513 = 553). 514 bytes take a
    // second send. In both cases exactly header plus data are counted as sent.
    for (int size : {513, 514}) {
        std::string data(size, 'd');
        auto before = transport_counters();
        EXPECT_EQ(exchange("PUT     ", data), REPLY_OK);
        auto after = transport_counters();
        EXPECT_EQ(after.sends - before.sends, size == 513 ? 1 : 2) << size;
        EXPECT_EQ(after.bytes_sent - before.bytes_sent, 40 + size);
        EXPECT_EQ(after.mode_switches, before.mode_switches);
        auto f = peer.frames("PUT").back();
        EXPECT_EQ(f.data, data);
        // For example, 513 becomes five blanks and "513", filling the 8-character field.
        EXPECT_EQ(f.length_field, "     " + std::to_string(size));
    }
}

// Three pings over two connections get numbers a, a+1 and a+2, so one counter is shared rather
// than kept per connection.
TEST_F(Exchange, SequenceIsSharedByConnections) {
    auto other = qdtest::connect_to(peer);
    ASSERT_EQ(other->connect_result, SQL_SUCCESS);
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok(); });
    exchange("PING    ");
    {
        LockHold lock(other->conn()->lock);
        // A null diag is accepted. Only the sequence number of this frame matters here.
        server_exchange(other->conn(), NO_STATEMENT_ID, "PING    ", nullptr, 0, nullptr, nullptr, nullptr);
    }
    exchange("PING    ");
    auto pings = peer.frames("PING");
    ASSERT_EQ(pings.size(), 3u);
    int a = std::stoi(pings[0].sequence), b = std::stoi(pings[1].sequence), d = std::stoi(pings[2].sequence);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(d, a + 2);
    // The peer numbers its accepted sockets, so differing values show the middle ping travelled on
    // the second connection.
    EXPECT_NE(pings[0].connection, pings[1].connection);
}

TEST_F(Exchange, SequenceFieldCountsAcrossEveryDigitCarry) {
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok(); });
    // Enough requests to carry from the last digit at least twice, whatever the counter held.
    for (int i = 0; i < 1100; ++i) ASSERT_EQ(exchange("PING    "), REPLY_OK) << i;
    auto pings = peer.frames("PING");
    ASSERT_EQ(pings.size(), 1100u);
    for (size_t i = 0; i < pings.size(); ++i) {
        const std::string& field = pings[i].sequence;
        ASSERT_EQ(field.size(), 8u);
        const int value = std::stoi(field);
        const std::string digits = std::to_string(value);
        // For example, value 1000 must appear as four blanks followed by "1000". Padding with
        // zeros, or spilling past the width, fails here.
        ASSERT_EQ(field, std::string(8 - digits.size(), ' ') + digits) << "right-aligned, blanks in front";
        if (i > 0) {
            ASSERT_EQ(value, std::stoi(pings[i - 1].sequence) + 1) << field;
        }
    }
}

// The reply carries 100 bytes but the caller offers 40. The length reports the full 100, only 40
// bytes are copied, and buffer bytes 40 to 47 keep their '#' filler. A byte above 0x7F at the
// front checks that it comes back as the same single byte.
TEST_F(Exchange, ReplyDataDeliveredUpToCapacity) {
    std::string hundred(100, 'r');
    hundred[0] = '\xE9';
    peer.queue("GET", Reply::ok(hundred));
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok("pong"); });
    char buf[48];
    std::memset(buf, '#', sizeof buf);
    int32_t length = 40;
    EXPECT_EQ(exchange("GET     ", {}, buf, &length), REPLY_OK);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(std::string(buf, 40), hundred.substr(0, 40));
    EXPECT_EQ(std::string(buf + 40, 8), "########");
    // Nothing of the long reply is left on the socket.
    length = sizeof buf;
    // A PING that reads "pong" shows the 60 bytes that were not copied were still consumed.
    EXPECT_EQ(exchange("PING    ", {}, buf, &length), REPLY_OK);
    EXPECT_EQ(std::string(buf, length), "pong");
}

// The Latin-1 byte E9 goes out as the two UTF-8 bytes C3 A9, yet the length field says 1. On the
// way back the byte is narrowed again: length 1, buffer[0] E9.
TEST_F(Exchange, TextModeLengthsCountCharacters) {
    peer.on("ECHO", [](const qdtest::Frame& f) { return Reply::ok(f.data); });
    char buf[8];
    int32_t length = sizeof buf;
    EXPECT_EQ(exchange("ECHO    ", "\xE9", buf, &length), REPLY_OK);
    auto f = peer.frames("ECHO").at(0);
    EXPECT_EQ(f.length_field, "       1");
    EXPECT_EQ(f.wire.substr(40), "\xC3\xA9");
    ASSERT_EQ(length, 1);
    EXPECT_EQ(buf[0], '\xE9');
}

TEST_F(Exchange, RepliesBeyondLatin1AreReadByTheirCharacters) {
    // "Ł", "é", "東", "😀", "x": 5 characters in 11 bytes, then the next reply must start clean.
    const std::string text = "\xC5\x81\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80x";
    peer.on("GET", [text](const qdtest::Frame&) { return Reply::text(text); });
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok("pong"); });
    // keep means reply_bytes is passed. The UTF-8 is then stored as it came, and bytes reports how
    // much. Without it, each character becomes one byte, with '?' for characters beyond Latin-1.
    struct Case {
        int32_t capacity;
        bool keep;
        std::string expected;
    } cases[] = {
        {64, true, text},
        {64, false, "?\xE9??x"},  // one byte per character for the parsers of descriptions
        {3, false, "?\xE9?"},
        {3, true, "\xC5\x81"},  // "é" would be cut: it is left out whole
        {8, true, "\xC5\x81\xC3\xA9\xE6\x9D\xB1"},
        {0, true, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.capacity) + (k.keep ? " kept" : " narrowed"));
        char buf[72];
        std::memset(buf, '#', sizeof buf);
        int32_t length = k.capacity, bytes = -1;
        ASSERT_EQ(exchange("GET     ", {}, buf, &length, k.keep ? &bytes : nullptr), REPLY_OK) << record();
        EXPECT_EQ(length, 5) << "the announced characters";
        // Narrowed output is one byte per character, so capacity 3 stores min(5, 3) = 3 bytes,
        // "?\xE9?". Kept output stores whole sequences only: at capacity 8, Ł(2) + é(2) + 東(3) =
        // 7, and 😀 would need 11.
        const size_t stored = k.keep ? static_cast<size_t>(bytes) : std::min<size_t>(5, k.capacity);
        EXPECT_EQ(std::string(buf, stored), k.expected);
        // For kept cases the check sits at the capacity itself. So even when fewer bytes were
        // stored, nothing was written anywhere up to or past the capacity.
        EXPECT_EQ(buf[k.keep ? k.capacity : stored], '#')
            << "nothing beyond what was stored (kept: the capacity)";
        length = sizeof buf;
        ASSERT_EQ(exchange("PING    ", {}, buf, &length), REPLY_OK);
        EXPECT_EQ(std::string(buf, length), "pong");
    }
}

// The text is 8 bytes and 4 characters: "a"(1), "😀"(4), "é"(2), "z"(1). pause_after makes the peer
// deliver the reply in two pieces, split at each cut offset.
TEST_F(Exchange, ASequenceSplitBetweenReadsIsCountedOnce) {
    // The reply's bytes arrive in two pieces, the second starting inside "😀" and inside "é".
    for (size_t cut : {24u + 2u, 24u + 4u, 24u + 7u}) {
        SCOPED_TRACE(cut);
        Reply r = Reply::text("a\xF0\x9F\x98\x80\xC3\xA9z");
        r.pause_after = cut;
        peer.queue("GET", r);
        peer.on("PING", [](const qdtest::Frame&) { return Reply::ok("pong"); });
        char buf[16];
        int32_t length = sizeof buf, bytes = 0;
        ASSERT_EQ(exchange("GET     ", {}, buf, &length, &bytes), REPLY_OK) << record();
        // 4, not more: a sequence whose bytes straddle the pause must still be counted as a single
        // character.
        EXPECT_EQ(length, 4);
        EXPECT_EQ(std::string(buf, bytes), "a\xF0\x9F\x98\x80\xC3\xA9z");
        length = sizeof buf;
        ASSERT_EQ(exchange("PING    ", {}, buf, &length), REPLY_OK);
        EXPECT_EQ(std::string(buf, length), "pong");
    }
}

// The length field counts 3 characters: Ł (2 bytes), 😀 (4 bytes), and the lone E9, which goes out
// as C3 A9. That makes 8 bytes on the wire.
TEST_F(Exchange, RequestLengthCountsCharacters) {
    peer.on("PUT", [](const qdtest::Frame&) { return Reply::ok(); });
    // UTF-8 goes out as it is; a byte that starts no sequence as its Latin-1 character.
    EXPECT_EQ(exchange("PUT     ", "\xC5\x81\xF0\x9F\x98\x80\xE9"), REPLY_OK);
    auto f = peer.frames("PUT").at(0);
    EXPECT_EQ(f.length_field, "       3");
    EXPECT_EQ(f.wire.substr(40), "\xC5\x81\xF0\x9F\x98\x80\xC3\xA9");
}

// Each reply code maps to its own result value. Only the error reply leaves a record. The
// 600-character message checks how a long server message is truncated.
TEST_F(Exchange, ReplyKinds) {
    struct Case {
        Reply reply;
        int16_t result;
        const char* diagnostic;
    } cases[] = {
        {Reply::with_code("OKTRUNC", "x"), REPLY_OKTRUNC, "<none>"},
        {Reply::with_code("NONE", "x"), REPLY_NONE, "<none>"},
        {Reply::with_code("SET", "x"), REPLY_SET, "<none>"},
        {Reply::with_code("SQL20000", "no more rows"), REPLY_SQL20000, "<none>"},
        {Reply::error("42000", "syntax error near FROM"), REPLY_ERR, "42000 syntax error near FROM"},
        {Reply::error("HY000", std::string(600, 'e')), REPLY_ERR, nullptr},
    };
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok("pong"); });
    for (auto& c : cases) {
        peer.queue("CMD", c.reply);
        char buf[16];
        int32_t length = sizeof buf;
        EXPECT_EQ(exchange("CMD     ", {}, buf, &length), c.result) << c.reply.code;
        if (c.diagnostic)
            EXPECT_EQ(record(), c.diagnostic);
        else
            EXPECT_EQ(std::string(diag.records[0].message), std::string(DIAG_MAX_MESSAGE, 'e'));
        // For every kind, error replies included, the reported length is the size of the reply
        // data.
        EXPECT_EQ(length, static_cast<int32_t>(c.reply.data.size()));
        // The whole reply was consumed: the next exchange is clean.
        EXPECT_EQ(exchange("PING    "), REPLY_OK) << c.reply.code;
    }
}

// Each malformed header ends in REPLY_FAILED with an 08S01 diagnostic. The cases are: a sequence
// of 99999999, an unknown code, a length field with a letter in it, and a negative length. After
// each, a PING still gets "pong", so the bad reply and the garbage behind it were drained.
TEST_F(Exchange, ProtocolFailuresDrainAndRecover) {
    Reply wrong_sequence = Reply::ok("late data");
    wrong_sequence.sequence = "99999999";
    Reply unknown = Reply::with_code("WHATEVER", "junk");
    Reply bad_length = Reply::ok("abc");
    bad_length.length_field = "   1x3  ";
    Reply negative_length = Reply::ok("abc");
    negative_length.length_field = "      -3";
    struct Case {
        Reply reply;
        const char* diagnostic;
    } cases[] = {
        {wrong_sequence, "08S01 Communication link failure, message synchronization error"},
        {unknown, "08S01 Communication link failure, unknown return code from server"},
        {bad_length, "08S01 Communication link failure, invalid data length"},
        {negative_length, "08S01 Communication link failure, invalid data length"},
    };
    peer.on("PING", [](const qdtest::Frame&) { return Reply::ok("pong"); });
    for (auto& c : cases) {
        // Extra bytes sent after the reply proper. Unless they are drained, they would be read as
        // the next reply's header.
        c.reply.raw_tail = "trailing garbage \xFE\xFF\xFF";
        peer.queue("CMD", c.reply);
        char buf[16];
        int32_t length = sizeof buf;
        EXPECT_EQ(exchange("CMD     ", {}, buf, &length), REPLY_FAILED);
        EXPECT_EQ(record(), c.diagnostic);
        length = sizeof buf;
        EXPECT_EQ(exchange("PING    ", {}, buf, &length), REPLY_OK) << c.diagnostic;
        EXPECT_EQ(std::string(buf, length), "pong");
    }
}

// The length field announces 99999999 bytes, but the peer closes after 40. The exchange must end
// with the disconnect diagnostic once the socket closes.
TEST_F(Exchange, HostileRepliesEndInDiagnostics) {
    Reply huge = Reply::ok("short");
    huge.length_field = "99999999";
    huge.close_after = 40;  // announces a lot, sends a little, then closes
    peer.queue("CMD", huge);
    char buf[16];
    int32_t length = sizeof buf;
    EXPECT_EQ(exchange("CMD     ", {}, buf, &length), REPLY_FAILED);
    EXPECT_EQ(record(), "08S01 Communication link failure, server disconnected: socket disconnected");
}

// The peer closes after 10 bytes, inside the reply header. The second exchange shows the failure
// is reported again rather than cleared by reconnecting.
TEST_F(Exchange, EarlyCloseIsServerDisconnected) {
    Reply cut = Reply::ok("abc");
    cut.close_after = 10;
    peer.queue("CMD", cut);
    EXPECT_EQ(exchange("CMD     "), REPLY_FAILED);
    EXPECT_EQ(record(), "08S01 Communication link failure, server disconnected: socket disconnected");
    // The connection stays as it was: the next exchange fails the same way.
    EXPECT_EQ(exchange("CMD     "), REPLY_FAILED);
    EXPECT_EQ(std::string(diag.records[0].sqlstate), "08S01");
}

TEST_F(Exchange, TornFrameClosesTheSocketWithoutSigpipe) {
    // Static because the handler below is a captureless lambda, which converts to a plain function
    // pointer and can only reach storage like this.
    static std::atomic<int> sigpipes{0};
    struct sigaction sa {
    }, old{};
    sa.sa_handler = [](int) { ++sigpipes; };
    sigaction(SIGPIPE, &sa, &old);
    Reply close = Reply::ok();
    close.close = true;
    peer.queue("BYE", close);
    // The peer closes its end after BYE. The PUT of 8 << 20 = 8388608 bytes then writes into a
    // closed socket, which must fail without a SIGPIPE being delivered.
    EXPECT_EQ(exchange("BYE     "), REPLY_FAILED);
    std::string big(8 << 20, 'x');
    EXPECT_EQ(exchange("PUT     ", big), REPLY_FAILED);
    // Restored before the checks, so a failing expectation below cannot leave the test's handler
    // installed.
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(std::string(diag.records[0].message).rfind("Communication link failure, write failed", 0), 0u)
        << record();
    EXPECT_EQ(diag.records[0].native_error, 1);
    // The driver closes its socket after the write error. The later PING then fails at once with
    // the same message, not just its prefix.
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(sigpipes.load(), 0);
    EXPECT_EQ(exchange("PING    "), REPLY_FAILED);
    EXPECT_EQ(record(), "08S01 Communication link failure, write failed");
}

// A bare ConnHandle with only its tag set. server_exchange refuses it with HY000 before anything
// is sent.
TEST(ExchangeWithoutServer, DriverTypeConnectionRefusesRequests) {
    ConnHandle conn{};
    conn.tag = TAG_DBC;
    DiagArea diag{};
    EXPECT_EQ(server_exchange(&conn, NO_STATEMENT_ID, "EXECUTE ", "x", 1, &diag, nullptr, nullptr),
              REPLY_FAILED);
    EXPECT_EQ(std::string(diag.records[0].message), "Operation not supported for DRIVER type connection");
    EXPECT_EQ(std::string(diag.records[0].sqlstate), "HY000");
}
}  // namespace

namespace {
// into_area sends no request data and reads the reply into the connection's exchange_area. chars
// stays null unless a test points it at a counter.
struct ExchangeArea : Exchange {
    int16_t into_area(const std::string& command, int32_t* length) {
        diag_clear(&diag);
        LockHold lock(c->conn()->lock);
        return server_exchange_area(c->conn(), NO_STATEMENT_ID, command.c_str(), nullptr, 0, &diag, length,
                                    chars);
    }
    int32_t* chars = nullptr;  // given: the UTF-8 kept as it came, and the characters counted here
};

// Three sizes are tried: 10, one past EXCHANGE_AREA_SIZE, and 300000. Each comes back whole, and
// the length is the byte count. A reply announcing EXCHANGE_LIMIT + 1 then fails with length 0. It
// also closes the socket and marks the connection dead.
TEST_F(ExchangeArea, RepliesOfAnySizeUpToTheLimitArriveWholeAndBeyondItCloseTheConnection) {
    // Past the area's first size, with bytes that text mode sends as two.
    for (size_t size : {size_t(10), size_t(EXCHANGE_AREA_SIZE) + 1, size_t(300000)}) {
        std::string data(size, 'r');
        // Bytes 0, 997, 1994 and so on become E9, so non-ASCII bytes appear throughout the reply.
        for (size_t i = 0; i < size; i += 997) data[i] = '\xE9';
        peer.queue("BIG", Reply::ok(data));
        int32_t length = -1;
        ASSERT_EQ(into_area("BIG     ", &length), REPLY_OK) << size << " " << record();
        ASSERT_EQ(length, static_cast<int32_t>(size));
        EXPECT_TRUE(std::string(c->conn()->exchange_area, size) == data) << size;
    }
    Reply huge = Reply::ok();
    huge.length_field = std::to_string(EXCHANGE_LIMIT + 1);
    peer.queue("BIG", huge);
    int32_t length = -1;
    EXPECT_EQ(into_area("BIG     ", &length), REPLY_FAILED);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(record().rfind("08S01 Communication link failure, reply too long", 0), 0u) << record();
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(c->conn()->connection_dead, SQL_CD_TRUE);
}

TEST_F(ExchangeArea, KeptTextGrowsTheAreaByItsBytesAndItsBytesMeetTheLimit) {
    int32_t characters = -1;
    chars = &characters;
    // Three bytes a character: the area grows past the announced length, by what arrives.
    for (size_t count : {size_t(5), size_t(EXCHANGE_AREA_SIZE) - 1, size_t(300000)}) {
        std::string text;
        // Every seventh character, from i = 0, is "x" and the rest are three-byte "東". For count 5
        // that gives 1 + 4·3 = 13 bytes: characters 5, length 13.
        for (size_t i = 0; i < count; ++i) text += i % 7 ? "\xE6\x9D\xB1" : "x";
        peer.queue("BIG", Reply::text(text));
        int32_t length = -1;
        ASSERT_EQ(into_area("BIG     ", &length), REPLY_OK) << count << " " << record();
        ASSERT_EQ(characters, static_cast<int32_t>(count));
        ASSERT_EQ(length, static_cast<int32_t>(text.size()));
        EXPECT_TRUE(std::string(c->conn()->exchange_area, text.size()) == text) << count;
    }
    // Fewer characters than the limit, more bytes: never cut, the connection closes.
    std::string over;
    // Gives EXCHANGE_LIMIT / 3 + 1 characters of 3 bytes each. The byte total, 3·(EXCHANGE_LIMIT /
    // 3 + 1), exceeds the limit even though the character count does not.
    for (int32_t i = 0; i <= EXCHANGE_LIMIT / 3; ++i) over += "\xE6\x9D\xB1";
    peer.queue("BIG", Reply::text(over));
    int32_t length = -1;
    EXPECT_EQ(into_area("BIG     ", &length), REPLY_FAILED);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(record().rfind("08S01 Communication link failure, reply too long", 0), 0u) << record();
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(c->conn()->connection_dead, SQL_CD_TRUE);
}

// The peer waits 3000 ms before replying, against a call_timeout of 1. The wait ends with HYT01,
// and the connection is closed and marked dead as with an oversize reply.
TEST_F(ExchangeArea, TheCallsTimeLimitEndsTheWaitAndTheConnection) {
    Reply late = Reply::ok();
    late.delay_ms = 3000;
    peer.queue("SLOW", late);
    c->conn()->call_timeout = 1;
    c->conn()->call_is_statement = false;
    int32_t length = -1;
    EXPECT_EQ(into_area("SLOW    ", &length), REPLY_FAILED);
    EXPECT_EQ(record(), "HYT01 Connection timeout expired");
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(c->conn()->connection_dead, SQL_CD_TRUE);
}
}  // namespace
