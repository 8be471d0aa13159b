// Data at execution against the scripted peer: the SQLParamData / SQLPutData sequences,
// the collection buffers, and the text the server finally receives.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peer_fixture.h"

namespace {

using qdtest::Reply;
using Words = std::vector<std::string>;

// Distinct non-null pointer values, one per parameter number, bound as data pointers so a test can
// tell which parameter SQLParamData asks for.
SQLPOINTER token(int n) {
    return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(0x1000 + n));
}

class DataAtExec : public qdtest::PeerTest {
  protected:
    // Indexed directly by parameter number, so parameters 1 to 3 fit; index 0 is unused.
    SQLLEN indicators[4] = {};

    // Parameter n takes its value at execution; its data pointer is token(n).
    void bind_at_exec(SQLUSMALLINT n, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size = 10,
                      SQLLEN indicator = SQL_DATA_AT_EXEC, SQLSMALLINT digits = 0) {
        // The indicator must stay alive until execution, so it is stored in the fixture rather
        // than on the stack.
        indicators[n] = indicator;
        ASSERT_EQ(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, c_type, sql_type, size, digits, token(n), 0,
                                   &indicators[n]),
                  SQL_SUCCESS)
            << diag();
    }

    // SQLPutData takes a non-const pointer, hence the cast; the data is only passed in.
    SQLRETURN put(const void* data, SQLLEN length) {
        return SQLPutData(stmt, const_cast<void*>(data), length);
    }
    // Sends exactly the string's bytes with an explicit length, never SQL_NTS.
    SQLRETURN put(const std::string& text) { return put(text.data(), static_cast<SQLLEN>(text.size())); }

    // SQLParamData expecting another parameter; returns the token it gave.
    SQLPOINTER next_parameter() {
        SQLPOINTER value = nullptr;
        EXPECT_EQ(SQLParamData(stmt, &value), SQL_NEED_DATA) << diag();
        return value;
    }

    // Walks the current APD's record list with 1-based numbering; returns null when there are
    // fewer than n records.
    DescRecord* apd_record(int n) {
        DescRecord* r = s->current_apd->first_record;
        for (int i = 1; r && i < n; ++i) r = r->next;
        return r;
    }

    // The data of the last EXECUTE frame the peer received, or a marker when none arrived.
    std::string sent() const {
        auto f = peer.frames("EXECUTE");
        return f.empty() ? "<nothing sent>" : f.back().data;
    }
};

// Wide text arrives in pieces whose SQL_NTS counts UTF-16 units; a 64-bit integer in one.
TEST_F(DataAtExec, WideTextPiecesAndA64BitInteger) {
    ASSERT_EQ(prepare("INSERT INTO T VALUES (?, ?)"), SQL_SUCCESS);
    bind_at_exec(1, SQL_C_WCHAR, SQL_WVARCHAR, 600);
    bind_at_exec(2, SQL_C_SBIGINT, SQL_BIGINT);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    EXPECT_EQ(next_parameter(), token(1));
    const char16_t first[] = u"ab";
    const char16_t second[] = u"c'd";
    // The first piece is 4 bytes, two UTF-16 units. The second, given as SQL_NTS, counts its three
    // units as 6 bytes, so 4 + 6 = 10 bytes are collected.
    EXPECT_EQ(put(first, 4), SQL_SUCCESS);
    EXPECT_EQ(put(second, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(apd_record(1)->deferred_length, 10);
    EXPECT_EQ(next_parameter(), token(2));
    const int64_t big = -9000000000;
    EXPECT_EQ(put(&big, sizeof big), SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::ok("1"));
    EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
    // The collected quote is escaped with a backslash in the literal, and the 64-bit value arrives
    // whole.
    EXPECT_EQ(sent(), "INSERT INTO T VALUES ('abc\\'d', -9000000000)");
}

TEST_F(DataAtExec, TwoParametersWithANormalOneBetween) {
    ASSERT_EQ(prepare("INSERT INTO T VALUES (?, ?, ?)"), SQL_SUCCESS);
    bind_at_exec(1, SQL_C_CHAR, SQL_VARCHAR, 10);
    int32_t middle = 5;
    // Parameter 2 is an ordinary bound value, so SQLParamData skips it and goes from parameter 1
    // to parameter 3.
    indicators[2] = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &middle, 0,
                               &indicators[2]),
              SQL_SUCCESS);
    bind_at_exec(3, SQL_C_SLONG, SQL_NUMERIC);

    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    // Nothing has been asked for yet, so no parameter is current until the first SQLParamData.
    EXPECT_EQ(s->current_apd->dae_parameter, 0);
    EXPECT_EQ(next_parameter(), token(1));
    EXPECT_EQ(apd_record(1)->deferred_capacity, 10);
    EXPECT_EQ(put("abcdefgh"), SQL_SUCCESS);
    EXPECT_EQ(put("ijklmnop"), SQL_SUCCESS);
    // The buffer starts at the column size, 10. Two 8-byte pieces make 16, which doubles it once
    // to 20.
    EXPECT_EQ(apd_record(1)->deferred_capacity, 20);  // doubled once
    EXPECT_EQ(next_parameter(), token(3));
    EXPECT_EQ(s->current_apd->dae_parameter, 3);
    const int32_t last = -7;
    EXPECT_EQ(put(&last, sizeof last), SQL_SUCCESS);
    // Nothing reaches the peer until the final SQLParamData.
    EXPECT_TRUE(words().empty());  // nothing before the last value

    peer.queue("EXECUTE", Reply::ok("1"));
    SQLPOINTER value = token(99);
    EXPECT_EQ(SQLParamData(stmt, &value), SQL_SUCCESS) << diag();
    EXPECT_EQ(value, token(99));  // untouched once no more data is needed
    EXPECT_EQ(words(), (Words{"EXECUTE"}));
    EXPECT_EQ(sent(), "INSERT INTO T VALUES ('abcdefghijklmnop', 5, -7)");
    EXPECT_EQ(s->state & STMT_NEED_DATA, 0u);
    EXPECT_EQ(row_count(), 1);
}

TEST_F(DataAtExec, PiecesNullsAndFixedSizeValues) {
    struct Step {
        SQLSMALLINT c_type;
        std::vector<std::string> pieces;       // "<null>" sends SQL_NULL_DATA
        std::vector<std::string> diagnostics;  // one per piece, "" for success
        std::string literal;
    };
    const std::string null = "<null>";
    int32_t v42 = 42;
    // The raw bytes of the int32 42, sent as a fixed-size piece.
    const std::string forty_two(reinterpret_cast<const char*>(&v42), 4);
    // A null piece after data gives HY020 but keeps what came before, e.g. "ab" then "cd" still
    // makes 'abcd'. A second piece of a fixed-size value gives HY019 and leaves 42.
    const std::vector<Step> steps = {
        {SQL_C_CHAR, {null}, {""}, "NULL"},
        {SQL_C_CHAR, {"ab", null, "cd"}, {"", "HY020 Attempt to concatenate a null value", ""}, "'abcd'"},
        {SQL_C_SLONG, {null}, {""}, "NULL"},
        {SQL_C_SLONG,
         {forty_two, forty_two},
         {"", "HY019 Non-character and non-binary data sent in pieces"},
         "42"},
        {SQL_C_SLONG, {forty_two, null}, {"", "HY020 Attempt to concatenate a null value"}, "42"},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE("C type " + std::to_string(k.c_type) + ", " + std::to_string(k.pieces.size()) +
                     " pieces");
        // Each step rebinds from scratch, and clearing the frames lets sent() see only this step's
        // EXECUTE.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        bind_at_exec(1, k.c_type, k.c_type == SQL_C_CHAR ? SQL_VARCHAR : SQL_NUMERIC);
        peer.clear_frames();
        ASSERT_EQ(exec("UPDATE T SET A = ?"), SQL_NEED_DATA);
        EXPECT_EQ(next_parameter(), token(1));
        for (size_t i = 0; i < k.pieces.size(); ++i) {
            // A null piece is sent as a null pointer with SQL_NULL_DATA.
            SQLRETURN rc = k.pieces[i] == null ? put(nullptr, SQL_NULL_DATA) : put(k.pieces[i]);
            EXPECT_EQ(rc, k.diagnostics[i].empty() ? SQL_SUCCESS : SQL_ERROR) << i;
            EXPECT_EQ(diag(), k.diagnostics[i].empty() ? "<none>" : k.diagnostics[i]) << i;
        }
        // The sequence goes on after an error, with what was received before it.
        peer.queue("EXECUTE", Reply::ok("1"));
        EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
        EXPECT_EQ(sent(), "UPDATE T SET A = " + k.literal);
    }
}

TEST_F(DataAtExec, FixedSizeValueIsReadAtItsSizeOnly) {
    struct Case {
        SQLSMALLINT c_type;
        SQLSMALLINT digits;
        std::string bytes;
        std::string literal;
    };
    const float f = 2.5f;
    const double d = -0.25;
    const int16_t h = -300;
    const uint8_t u = 200;
    auto raw = [](const auto& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    // The buffer is exactly the C type's size: 4 for float, 8 for double, 2 for short, 1 for
    // unsigned tinyint. The digits go along with the bind.
    const std::vector<Case> cases = {
        {SQL_C_FLOAT, 1, raw(f), "2.5"},
        {SQL_C_DOUBLE, 2, raw(d), "-0.25"},
        {SQL_C_SHORT, 0, raw(h), "-300"},
        {SQL_C_UTINYINT, 0, raw(u), "200"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.literal);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        bind_at_exec(1, k.c_type, SQL_NUMERIC, 10, SQL_DATA_AT_EXEC, k.digits);
        ASSERT_EQ(exec("SELECT ?"), SQL_NEED_DATA);
        next_parameter();
        EXPECT_EQ(apd_record(1)->deferred_capacity, static_cast<int32_t>(k.bytes.size()));
        // The value sits at the very end of its own allocation: one byte more would be read
        // outside it. The length argument is not used for a fixed-size value.
        auto heap_copy = std::make_unique<char[]>(k.bytes.size());
        std::memcpy(heap_copy.get(), k.bytes.data(), k.bytes.size());
        // A length of 1000 must be ignored; only sizeof the type is read.
        EXPECT_EQ(put(heap_copy.get(), 1000), SQL_SUCCESS) << diag();
        peer.queue("EXECUTE", Reply::ok("1"));
        EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
        EXPECT_EQ(sent(), "SELECT " + k.literal);
    }
}

TEST_F(DataAtExec, LengthIndicatorsCheckedBeforeAnythingIsSent) {
    struct Case {
        SQLLEN indicator;
        SQLRETURN rc;
        std::string diagnostic;
    };
    // Negative indicators other than the data-at-execution forms give HY090, and SQL_DEFAULT_PARAM
    // gives 07S01. SQL_LEN_DATA_AT_EXEC with 10 or 0 and plain SQL_DATA_AT_EXEC all start a
    // sequence.
    const std::vector<Case> cases = {
        {-7, SQL_ERROR, "HY090 Invalid string or buffer length, bound parameter length = -7 is less than 0"},
        {-99, SQL_ERROR,
         "HY090 Invalid string or buffer length, bound parameter length = -99 is less than 0"},
        {SQL_DEFAULT_PARAM, SQL_ERROR,
         "07S01 Invalid use of default parameter, bound parameter uses SQL_DEFAULT_PARAM, but procedures are "
         "not "
         "supported"},
        {SQL_LEN_DATA_AT_EXEC(10), SQL_NEED_DATA, "<none>"},
        {SQL_LEN_DATA_AT_EXEC(0), SQL_NEED_DATA, "<none>"},
        {SQL_DATA_AT_EXEC, SQL_NEED_DATA, "<none>"},
    };
    char value[8] = "x";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.indicator);
        // SQLCancel ends any sequence left from the previous case before the parameters are bound
        // again.
        ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
        // Parameter 1 is an ordinary one; the indicator under test belongs to parameter 2.
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, value, 0, &nts),
                  SQL_SUCCESS);
        bind_at_exec(2, SQL_C_CHAR, SQL_VARCHAR, 10, k.indicator);
        EXPECT_EQ(exec("INSERT INTO T VALUES (?, ?)"), k.rc);
        EXPECT_EQ(diag(), k.diagnostic);
        if (k.rc == SQL_NEED_DATA) {
            EXPECT_EQ(next_parameter(), token(2));
            EXPECT_EQ(put("yz"), SQL_SUCCESS);
            peer.queue("EXECUTE", Reply::ok("1"));
            EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
            EXPECT_EQ(sent(), "INSERT INTO T VALUES ('x', 'yz')");
            peer.clear_frames();
        }
    }
    // Frames are cleared after each run that executed, so an empty list here shows that the
    // refused indicators sent nothing to the peer.
    EXPECT_TRUE(words().empty());
}

TEST_F(DataAtExec, ParamDataAndPutDataOutsideASequence) {
    const std::string none = "HY010 Function sequence error: Statement does not need data";
    SQLPOINTER value = nullptr;
    // Before any execution there is no sequence, so both calls give HY010.
    EXPECT_EQ(SQLParamData(stmt, &value), SQL_ERROR);
    EXPECT_EQ(diag(), none);
    EXPECT_EQ(put("x"), SQL_ERROR);
    EXPECT_EQ(diag(), none);

    // After SQLCancel the sequence is over, whether data had been asked for or not.
    bind_at_exec(1, SQL_C_CHAR, SQL_VARCHAR);
    for (bool asked : {false, true}) {
        ASSERT_EQ(exec("INSERT INTO T VALUES (?)"), SQL_NEED_DATA);
        if (asked) {
            next_parameter();
            EXPECT_EQ(put("partial"), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLParamData(stmt, &value), SQL_ERROR);
        EXPECT_EQ(diag(), none);
        EXPECT_EQ(put("x"), SQL_ERROR);
        EXPECT_EQ(diag(), none);
    }

    // SQLPutData with SQL_DEFAULT_PARAM inside a sequence.
    ASSERT_EQ(exec("INSERT INTO T VALUES (?)"), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(put("x", SQL_DEFAULT_PARAM), SQL_ERROR);
    EXPECT_EQ(diag(), "07S01 Invalid use of default parameter, Procedures are not supported with SQLPutData");
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    // Neither a cancelled sequence nor a refused piece ever reached the peer.
    EXPECT_TRUE(words().empty());
}

TEST_F(DataAtExec, ReexecutionReusesTheBufferWithAnEmptyValue) {
    ASSERT_EQ(prepare("UPDATE T SET A = ? WHERE K = 1"), SQL_SUCCESS);
    bind_at_exec(1, SQL_C_CHAR, SQL_VARCHAR, 4);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(put("hello", SQL_NTS), SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::ok("1"));
    ASSERT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
    EXPECT_EQ(sent(), "UPDATE T SET A = 'hello' WHERE K = 1");
    const char* buffer = apd_record(1)->deferred_buffer;
    const int32_t capacity = apd_record(1)->deferred_capacity;
    // The buffer started at the column size, 4; "hello" is 5 bytes and doubled it to 8.
    EXPECT_EQ(capacity, 8);

    // Same buffer, emptied; no piece at all is a null value. The update touches no row.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(apd_record(1)->deferred_buffer, buffer);
    EXPECT_EQ(apd_record(1)->deferred_capacity, capacity);
    EXPECT_EQ(apd_record(1)->deferred_length, 0);
    peer.queue("EXECUTE", Reply::ok("0"));
    // No piece at all gives NULL, and the peer's count of 0 rows makes SQLParamData return
    // SQL_NO_DATA.
    EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_NO_DATA) << diag();
    EXPECT_EQ(sent(), "UPDATE T SET A = NULL WHERE K = 1");

    // An unfinished sequence is ended by the next SQLExecute, which starts a new one.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(put("abc"), SQL_SUCCESS);
    // The new SQLExecute drops the collected "abc"; only "xy" is sent.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(put("xy"), SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::ok("1"));
    ASSERT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
    EXPECT_EQ(sent(), "UPDATE T SET A = 'xy' WHERE K = 1");
    // Three executions reached the peer: 'hello', NULL and 'xy', never the abandoned "abc".
    EXPECT_EQ(peer.frames("EXECUTE").size(), 3u);
}

TEST_F(DataAtExec, CollectionBufferSizesAndGrowth) {
    struct Case {
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        SQLULEN size;
        bool bind_before_prepare;
        int32_t capacity;
    };
    // Character data uses the column size, except that numeric columns get 256 and size 0 gets 1
    // so the buffer can grow. SQL_C_DEFAULT follows the SQL type. Date, timestamp and numeric get
    // the size of their struct from sql.h: 6, 16 and 19 bytes.
    const std::vector<Case> cases = {
        {SQL_C_CHAR, SQL_VARCHAR, 10, false, 10},
        {SQL_C_CHAR, SQL_CHAR, 3, false, 3},
        {SQL_C_CHAR, SQL_NUMERIC, 10, false, 256},
        {SQL_C_CHAR, SQL_VARCHAR, 0, false, 1},  // at least one byte, so it can grow
        {SQL_C_DEFAULT, SQL_VARCHAR, 7, false, 7},
        {SQL_C_DEFAULT, SQL_TYPE_DATE, 0, false, 6},
        {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 0, false, 16},
        {SQL_C_NUMERIC, SQL_NUMERIC, 10, false, 19},
        // The prepare empties the IPD's count, but its records still describe the parameters.
        {SQL_C_CHAR, SQL_VARCHAR, 10, true, 10},
        {SQL_C_DEFAULT, SQL_TYPE_DATE, 0, true, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("C type " + std::to_string(k.c_type) + ", SQL type " + std::to_string(k.sql_type) +
                     ", size " + std::to_string(k.size) +
                     (k.bind_before_prepare ? ", bound before the prepare" : ""));
        // Resetting the parameters first keeps the previous case's records from leaking into this
        // one.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        if (k.bind_before_prepare) bind_at_exec(1, k.c_type, k.sql_type, k.size);
        ASSERT_EQ(prepare("SELECT ?"), SQL_SUCCESS);
        if (!k.bind_before_prepare) bind_at_exec(1, k.c_type, k.sql_type, k.size);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
        next_parameter();
        EXPECT_EQ(apd_record(1)->deferred_capacity, k.capacity);
        EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    }

    // A character buffer that starts at one byte grows to whatever arrives.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    bind_at_exec(1, SQL_C_CHAR, SQL_VARCHAR, 0);
    ASSERT_EQ(exec("SELECT ?"), SQL_NEED_DATA);
    next_parameter();
    const std::string long_value(300, 'q');
    EXPECT_EQ(put("x"), SQL_SUCCESS);
    EXPECT_EQ(put(long_value), SQL_SUCCESS);
    EXPECT_EQ(put("", 0), SQL_SUCCESS);
    // From 1 byte, doubling until 301 bytes fit gives 512; the zero-length piece adds nothing.
    EXPECT_EQ(apd_record(1)->deferred_capacity, 512);
    EXPECT_EQ(apd_record(1)->deferred_length, 301);
    peer.queue("EXECUTE", Reply::ok("1"));
    ASSERT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
    EXPECT_EQ(sent(), "SELECT 'x" + long_value + "'");
}

TEST_F(DataAtExec, InvalidPutDataLengthsAreRefused) {
    bind_at_exec(1, SQL_C_CHAR, SQL_VARCHAR, 4);
    ASSERT_EQ(exec("INSERT INTO T VALUES (?)"), SQL_NEED_DATA);
    next_parameter();
    EXPECT_EQ(put("ab"), SQL_SUCCESS);
    // Any of these copied as a length would run far past the data.
    for (SQLLEN length :
         {SQLLEN{SQL_DATA_AT_EXEC}, SQLLEN{-7}, SQLLEN{SQL_LEN_DATA_AT_EXEC(5)}, SQLLEN{-100000}}) {
        EXPECT_EQ(put("cd", length), SQL_ERROR) << length;
        EXPECT_EQ(diag(), "HY090 Invalid string or buffer length") << length;
        // A refused piece leaves the 2 bytes already collected unchanged.
        EXPECT_EQ(apd_record(1)->deferred_length, 2) << length;
    }
    EXPECT_EQ(put("ef", SQL_NTS), SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::ok("1"));
    ASSERT_EQ(SQLParamData(stmt, nullptr), SQL_SUCCESS) << diag();
    // The sequence goes on after the refusals, so "ab" and "ef" join into one value.
    EXPECT_EQ(sent(), "INSERT INTO T VALUES ('abef')");
}

}  // namespace
