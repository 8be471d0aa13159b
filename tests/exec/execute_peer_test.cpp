// Statement execution against the scripted peer: what is sent, and what the replies make of
// the statement; at pipeline depths 1 and 8.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "peer_fixture.h"

namespace {

using qdtest::description;
using qdtest::Frame;
using qdtest::Reply;
using Words = std::vector<std::string>;

const std::string BLANK_ID(8, ' ');

template <class T>
std::string raw(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class ExecutePeerTest : public qdtest::PeerTest {
  protected:
    std::deque<std::string> storage;  // bound buffers, kept in place
    std::deque<SQLLEN> indicators;

    SQLRETURN bind(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT c_type, SQLSMALLINT sql_type, std::string bytes,
                   SQLLEN indicator, SQLULEN size = 20, SQLSMALLINT digits = 0) {
        storage.push_back(std::move(bytes));
        storage.back().push_back('\0');
        indicators.push_back(indicator);
        return SQLBindParameter(h, n, SQL_PARAM_INPUT, c_type, sql_type, size, digits, storage.back().data(),
                                static_cast<SQLLEN>(storage.back().size() - 1), &indicators.back());
    }
    SQLRETURN bind(SQLUSMALLINT n, SQLSMALLINT c_type, SQLSMALLINT sql_type, std::string bytes,
                   SQLLEN indicator, SQLULEN size = 20, SQLSMALLINT digits = 0) {
        return bind(stmt, n, c_type, sql_type, std::move(bytes), indicator, size, digits);
    }

    std::string last_execute() const {
        auto f = peer.frames("EXECUTE");
        return f.empty() ? "<nothing sent>" : f.back().data;
    }

    // Opens a result on h whose server id is `id`; on a pipelined connection the request for
    // its first row, sent with the EXECUTE, has arrived too.
    void open_result(SQLHSTMT h, const std::string& id) {
        const size_t asked = peer.frames("GETROWN").size();
        peer.queue("EXECUTE", description(id + " W * 1 A(N4)"));
        ASSERT_EQ(exec(h, "SELECT A FROM T"), SQL_SUCCESS) << diag(h);
        ASSERT_TRUE(static_cast<StmtHandle*>(h)->state & STMT_OPEN_RESULT);
        if (pipeline > 1) await_frames("GETROWN", asked + 1);
    }

    // The words a call sends, as at depth 1: at depth 8 each EXECUTE of a query (every EXECUTE
    // in `words`) is followed by the request for its first row.
    Words with_first_rows(const Words& words) const {
        Words out;
        for (const std::string& w : words) {
            out.push_back(w);
            if (pipeline > 1 && w == "EXECUTE") out.push_back("GETROWN");
        }
        return out;
    }

    // Compares the words received since the last clear once as many as expected have arrived:
    // at depth 8 the driver does not wait for DISCARD's reply nor for a first row.
    void expect_words(const Words& expected) const {
        peer.wait_until([&] { return peer.frames().size() >= expected.size(); });
        EXPECT_EQ(words(), expected);
    }
};

using ExecutePeer = qdtest::AtEachDepth<ExecutePeerTest>;
QD_AT_EACH_DEPTH(ExecutePeer);

TEST_P(ExecutePeer, RowCountAndNoDataForEachKindAndVersion) {
    struct Case {
        SQLINTEGER version;
        std::string sql;
        std::string reply;
        SQLRETURN rc;
        SQLLEN rows;  // SQLRowCount; -1 also means the reply was not read
    };
    const std::vector<Case> cases = {
        {SQL_OV_ODBC3, "UPDATE T SET A = 1", "0", SQL_NO_DATA, 0},
        {SQL_OV_ODBC2, "UPDATE T SET A = 1", "0", SQL_SUCCESS, 0},
        {SQL_OV_ODBC3, "update T set A = 1", "      12", SQL_SUCCESS, 12},
        {SQL_OV_ODBC3, "DELETE FROM T", "12 rows", SQL_SUCCESS, 12},
        {SQL_OV_ODBC3, "DELETE FROM T", " -3", SQL_SUCCESS, -3},
        {SQL_OV_ODBC3, "  INSERT INTO T VALUES (1)", "", SQL_NO_DATA, 0},
        {SQL_OV_ODBC2, "INSERT INTO T VALUES (1)", "   ", SQL_SUCCESS, 0},
        {SQL_OV_ODBC3, "GRANT SELECT ON T TO U", "3", SQL_SUCCESS, 3},
        {SQL_OV_ODBC3, "CREATE TABLE T (A INT)", "7", SQL_SUCCESS, -1},
        {SQL_OV_ODBC3, "drop table T", "0", SQL_SUCCESS, -1},
        {SQL_OV_ODBC3, "ALTER TABLE T ADD B INT", "", SQL_SUCCESS, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql + " / " + k.reply + " / ODBC " + std::to_string(k.version));
        set_odbc_version(k.version);
        peer.clear_frames();
        peer.queue("EXECUTE", Reply::ok(k.reply));
        EXPECT_EQ(exec(k.sql), k.rc) << diag();
        EXPECT_EQ(diag_count(), 0);
        if (k.rows != -1) {
            // Read before any other call clears the area. The field is a 32-bit integer.
            SQLINTEGER diag_rows[2] = {0, 0};
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, diag_rows, 0, nullptr),
                      SQL_SUCCESS);
            EXPECT_EQ(diag_rows[0], k.rows);
        }
        EXPECT_EQ(row_count(), k.rows);
        auto sent = peer.frames();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].word(), "EXECUTE");
        EXPECT_EQ(sent[0].statement_id, BLANK_ID);
        EXPECT_EQ(sent[0].data, k.sql);
        // Executed without a result set: no columns, and no fetch.
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 0);
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        EXPECT_EQ(diag(), "24000 Invalid cursor state: No result set");
    }
}

TEST_P(ExecutePeer, TruncationReplyAddsOneWarning) {
    peer.queue("EXECUTE", Reply::with_code("OKTRUNC", "2"));
    EXPECT_EQ(exec("UPDATE T SET A = 'long'"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(diag(), "01004 String data, right truncated: Numeric or character truncation");
    EXPECT_EQ(row_count(), 2);

    // No rows touched: no data, and the warning still tells why.
    peer.queue("EXECUTE", Reply::with_code("OKTRUNC", "0"));
    EXPECT_EQ(exec("UPDATE T SET A = 'long'"), SQL_NO_DATA);
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(diag(), "01004 String data, right truncated: Numeric or character truncation");
}

// A rollback is granted only while nothing it would have to undo has run: with autocommit
// off, any statement that is not a query counts, a failed one too.
TEST_P(ExecutePeer, RollbackRefusedOnlyAfterAChangeWithAutocommitOff) {
    SQLHDBC dbc = c->dbc;
    auto rollback = [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK); };
    auto autocommit = [&](SQLULEN on) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0),
                  SQL_SUCCESS);
    };
    // Autocommit on: every statement is already committed, there is nothing to roll back.
    peer.queue("EXECUTE", Reply::with_code("OK", "1"));
    ASSERT_EQ(exec("INSERT INTO T VALUES (1)"), SQL_SUCCESS);
    EXPECT_EQ(rollback(), SQL_SUCCESS);

    autocommit(SQL_AUTOCOMMIT_OFF);
    EXPECT_EQ(rollback(), SQL_SUCCESS);
    open_result(stmt, "8");  // a query changes nothing
    EXPECT_EQ(rollback(), SQL_SUCCESS);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

    struct Case {
        Reply reply;
        const char* sql;
    };
    const std::vector<Case> changes = {
        {Reply::with_code("OK", "0"), "UPDATE T SET A = 1 WHERE 0 = 1"},  // no row touched, still a change
        {Reply::with_code("OK", "0"), "CREATE TABLE U (A INTEGER)"},
        {Reply::error("23000", "constraint failed"), "INSERT INTO T VALUES (1)"},
    };
    for (const Case& k : changes) {
        SCOPED_TRACE(k.sql);
        peer.queue("EXECUTE", k.reply);
        exec(k.sql);
        EXPECT_EQ(rollback(), SQL_ERROR);
        EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc).substr(0, 5), "HYC00");
        EXPECT_EQ(rollback(), SQL_ERROR);  // refusing it undoes nothing either
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(rollback(), SQL_SUCCESS);
    }
}

TEST_P(ExecutePeer, FailedExecutionLeavesNothing) {
    struct Case {
        Reply reply;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {Reply::error("42S02", "no such table: T"), "42S02 no such table: T"},
        {Reply::with_code("SQL20000"), "<none>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.diagnostic);
        peer.queue("EXECUTE", k.reply);
        EXPECT_EQ(exec("SELECT A FROM T"), SQL_ERROR);
        EXPECT_EQ(diag(), k.diagnostic);
        EXPECT_EQ(SQLNumResultCols(stmt, nullptr), SQL_ERROR);
        EXPECT_EQ(diag(), "HY010 Function sequence error: Statement has not been executed or prepared");
    }
}

TEST_P(ExecutePeer, DescriptionReplyOpensAResult) {
    peer.queue("EXECUTE", description("17 R 250 2 ID(N6)NAME(C20)"));
    ASSERT_EQ(exec("SELECT ID, NAME FROM T"), SQL_SUCCESS) << diag();
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(row_count(), 250);
    char name[16] = {};
    EXPECT_EQ(SQLDescribeCol(stmt, 2, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "NAME");
    expect_words(with_first_rows({"EXECUTE"}));

    // Closing gives the result back to the server under its id.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
    await_frames("DISCARD", 1);
    ASSERT_EQ(peer.frames("DISCARD").size(), 1u);
    EXPECT_EQ(peer.frames("DISCARD")[0].statement_id, "      17");
    EXPECT_EQ(peer.frames("DISCARD")[0].data, "");
    EXPECT_EQ(row_count(), -1);

    // "NONE": a result that the server does not hold open; nothing to discard.
    peer.clear_frames();
    peer.queue("EXECUTE", Reply::with_code("NONE", "NONE * 1 X(C5)"));
    ASSERT_EQ(exec("SELECT X FROM T"), SQL_SUCCESS) << diag();
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    expect_words(with_first_rows({"EXECUTE"}));
}

TEST_P(ExecutePeer, DescribeBeforeExecuteCostsExecnoneAndDiscard) {
    ASSERT_EQ(prepare("SELECT A FROM T WHERE D = {d '2021-11-17'} AND K = ?"), SQL_SUCCESS);
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_NUMERIC, raw<int32_t>(5), 0), SQL_SUCCESS);
    peer.queue("EXECNONE", description("5 R * 1 A(N4)"));
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
    EXPECT_EQ(columns, 1);
    expect_words({"EXECNONE", "DISCARD"});
    auto sent = peer.frames();
    ASSERT_EQ(sent.size(), 2u);
    // Escapes are rewritten, markers stay.
    EXPECT_EQ(sent[0].data, "SELECT A FROM T WHERE D =  '2021-11-17' AND K = ?");
    EXPECT_EQ(sent[0].statement_id, BLANK_ID);
    EXPECT_EQ(sent[1].statement_id, "       5");

    // Described once: asking again, or describing a column, sends nothing.
    peer.clear_frames();
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_TRUE(words().empty());

    // The execution itself is one request, with the marker substituted.
    peer.queue("EXECUTE", description("6 R * 1 A(N4)"));
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    expect_words(with_first_rows({"EXECUTE"}));
    EXPECT_EQ(last_execute(), "SELECT A FROM T WHERE D =  '2021-11-17' AND K = 5");

    // A description without a server id leaves nothing to discard.
    SQLHSTMT other = new_statement();
    ASSERT_EQ(SQLPrepare(other, (SQLCHAR*)"SELECT B FROM T", SQL_NTS), SQL_SUCCESS);
    peer.clear_frames();
    peer.queue("EXECNONE", Reply::ok("NONE R * 2 A(N4)B(C3)"));
    EXPECT_EQ(SQLNumResultCols(other, &columns), SQL_SUCCESS) << diag(other);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(words(), (Words{"EXECNONE"}));
}

TEST_P(ExecutePeer, PreviousResultIsDiscardedBeforeTheNextCall) {
    enum Call { DIRECT, EXECUTE, PREPARE };
    for (Call call : {DIRECT, EXECUTE, PREPARE}) {
        for (bool discard_fails : {false, true}) {
            SCOPED_TRACE(std::to_string(call) + (discard_fails ? " discard fails" : " discard succeeds"));
            peer.clear_frames();
            ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
            peer.queue("EXECUTE", description("7 R * 1 A(N4)"));
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
            expect_words(with_first_rows({"EXECUTE"}));
            peer.clear_frames();
            if (discard_fails) peer.queue("DISCARD", Reply::error("HY000", "cannot discard"));
            peer.queue("EXECUTE", Reply::ok("1"));
            SQLRETURN rc = call == DIRECT    ? exec("UPDATE T SET A = 1")
                           : call == EXECUTE ? SQLExecute(stmt)
                                             : prepare("UPDATE T SET A = 1");
            // A pipelined connection does not wait for DISCARD's reply: a refusal reaches nobody.
            if (discard_fails && pipeline == 1) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(diag(), "<none>");
                expect_words({"DISCARD"});  // nothing executed
            } else {
                EXPECT_EQ(rc, SQL_SUCCESS) << diag();
                expect_words(call == PREPARE   ? Words{"DISCARD"}
                             : call == EXECUTE ? with_first_rows({"DISCARD", "EXECUTE"})
                                               : Words{"DISCARD", "EXECUTE"});
            }
            const auto sent = peer.frames();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent[0].statement_id, "       7");
            if (call == PREPARE || (discard_fails && pipeline == 1)) {
                peer.clear_frames();
                // The unused EXECUTE reply is consumed here; after a failed discard, harmlessly.
                EXPECT_EQ(exec("UPDATE T SET A = 1"), SQL_SUCCESS);
                EXPECT_EQ(words(), (Words{"EXECUTE"}));  // a failed discard closed it too
            }
        }
    }
}

TEST_P(ExecutePeer, ExecDirectAfterPrepareLeavesTheStatementUnprepared) {
    ASSERT_EQ(prepare("SELECT ?, ?, '?' FROM T"), SQL_SUCCESS);
    SQLSMALLINT params = 0;
    EXPECT_EQ(SQLNumParams(stmt, &params), SQL_SUCCESS);
    EXPECT_EQ(params, 3);
    peer.queue("EXECUTE", Reply::ok("1"));
    ASSERT_EQ(exec("UPDATE T SET A = 2"), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLNumParams(stmt, &params), SQL_SUCCESS);
    EXPECT_EQ(params, 3);  // set by the last prepare only
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(diag(), "24000 Invalid cursor state: statement not prepared");
    EXPECT_EQ(words(), (Words{"EXECUTE"}));
}

TEST_P(ExecutePeer, MoreResultsAndCloseCursor) {
    // An open result: SQLMoreResults gives it back and reports no further result.
    open_result(stmt, "8");
    peer.clear_frames();
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    expect_words({"DISCARD"});
    ASSERT_EQ(peer.frames().size(), 1u);
    EXPECT_EQ(peer.frames()[0].statement_id, "       8");
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(SQLNumResultCols(stmt, nullptr), SQL_ERROR);  // nothing executed or prepared remains
    EXPECT_EQ(diag(), "HY010 Function sequence error: Statement has not been executed or prepared");

    // No open result: no request.
    peer.clear_frames();
    peer.queue("EXECUTE", Reply::ok("4"));
    ASSERT_EQ(exec("UPDATE T SET A = 1"), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(words(), (Words{"EXECUTE"}));

    // Closing without a result set is an error, but SQLFreeStmt(SQL_CLOSE) is not.
    peer.queue("EXECUTE", Reply::ok("4"));
    ASSERT_EQ(exec("UPDATE T SET A = 1"), SQL_SUCCESS);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
    EXPECT_EQ(diag(), "24000 Invalid cursor state");
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    // A failing DISCARD is reported (at depth 1: a pipelined connection does not wait for its
    // reply), and the statement is closed all the same.
    for (bool more_results : {true, false}) {
        open_result(stmt, "9");
        peer.clear_frames();
        peer.queue("DISCARD", Reply::error("HY000", "busy"));
        const SQLRETURN rc = more_results ? SQLMoreResults(stmt) : SQLCloseCursor(stmt);
        await_frames("DISCARD", 1);
        if (pipeline == 1) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(diag(), "HY000 busy");
        } else {
            EXPECT_EQ(rc, more_results ? SQL_NO_DATA : SQL_SUCCESS) << diag();
        }
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
        EXPECT_EQ(diag(), "24000 Invalid cursor state");
    }

    // A prepared statement survives the close and executes afresh with the current value.
    int32_t value = 1;
    SQLLEN ind = 0;
    ASSERT_EQ(prepare("SELECT A FROM T WHERE K = ?"), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &value, 0, &ind),
              SQL_SUCCESS);
    peer.clear_frames();
    peer.on("EXECUTE", [](const Frame&) { return description("10 R 1 1 A(N4)"); });
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    value = 2;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    expect_words(pipeline == 1 ? Words{"EXECUTE", "DISCARD", "EXECUTE"}
                               : Words{"EXECUTE", "GETROWN", "DISCARD", "EXECUTE", "GETROWN"});
    auto executes = peer.frames("EXECUTE");
    EXPECT_EQ(executes[0].data, "SELECT A FROM T WHERE K = 1");
    EXPECT_EQ(executes[1].data, "SELECT A FROM T WHERE K = 2");
}

TEST_P(ExecutePeer, TextTheServerReceives) {
    SQL_DATE_STRUCT date{2021, 11, 17};
    SQL_TIMESTAMP_STRUCT stamp{2021, 11, 17, 8, 5, 3, 123456789};
    struct Case {
        std::string sql;
        SQLSMALLINT c_type;  // 0: no parameter
        SQLSMALLINT sql_type;
        std::string bytes;
        SQLLEN indicator;
        SQLSMALLINT digits;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO T VALUES (?)", SQL_C_CHAR, SQL_VARCHAR, "O'Brien", SQL_NTS, 0,
         "INSERT INTO T VALUES ('O\\'Brien')"},
        {"INSERT INTO T VALUES (?)", SQL_C_CHAR, SQL_NUMERIC, "12.50", 5, 0, "INSERT INTO T VALUES (12.50)"},
        {"INSERT INTO T VALUES (?)", SQL_C_SLONG, SQL_CHAR, raw<int32_t>(-42), 0, 0,
         "INSERT INTO T VALUES ('-42')"},
        {"INSERT INTO T VALUES (?)", SQL_C_ULONG, SQL_NUMERIC, raw<uint32_t>(4000000000u), 0, 0,
         "INSERT INTO T VALUES (4000000000)"},
        {"INSERT INTO T VALUES (?)", SQL_C_DOUBLE, SQL_NUMERIC, raw(2.5), 0, 2,
         "INSERT INTO T VALUES (2.50)"},
        {"INSERT INTO T VALUES (?)", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, raw(date), 0, 0,
         "INSERT INTO T VALUES ('2021-11-17 00:00:00')"},
        {"INSERT INTO T VALUES (?)", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, raw(stamp), 0, 3,
         "INSERT INTO T VALUES ('08:05:03.123')"},
        {"INSERT INTO T VALUES (?)", SQL_C_CHAR, SQL_TYPE_DATE, "{d '2021-11-17'}", SQL_NTS, 0,
         "INSERT INTO T VALUES ('2021-11-17')"},
        {"SELECT 1 -?", SQL_C_SLONG, SQL_NUMERIC, raw<int32_t>(-5), 0, 0, "SELECT 1 - -5"},
        {"SELECT * FROM T WHERE D = {d '2021-11-17'}", 0, 0, "", 0, 0,
         "SELECT * FROM T WHERE D =  '2021-11-17'"},
        {"SELECT * FROM {oj A LEFT OUTER JOIN B ON A.K = B.K}", 0, 0, "", 0, 0,
         "SELECT * FROM  A LEFT OUTER JOIN B ON A.K = B.K"},
        {"SELECT N FROM T WHERE N LIKE '%!_%' {escape '!'}", 0, 0, "", 0, 0,
         "SELECT N FROM T WHERE N LIKE '%!_%' escape '!'"},
        {"SELECT {fn UCASE(N)}, '{d x}' FROM T", 0, 0, "", 0, 0, "SELECT {fn UCASE(N)}, '{d x}' FROM T"},
        {"SELECT ? FROM T WHERE N = '?' AND M = {ts ?}", SQL_C_CHAR, SQL_VARCHAR, "v", SQL_NTS, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        if (k.c_type) {
            ASSERT_EQ(bind(1, k.c_type, k.sql_type, k.bytes, k.indicator, 20, k.digits), SQL_SUCCESS);
        }
        std::string expect = k.sent;
        if (expect.empty()) {
            // Two markers outside literals, so the second one needs a parameter as well.
            ASSERT_EQ(bind(2, SQL_C_CHAR, SQL_VARCHAR, "2021-11-17 08:05:03", SQL_NTS), SQL_SUCCESS);
            expect = "SELECT 'v' FROM T WHERE N = '?' AND M =  '2021-11-17 08:05:03'";
        }
        peer.queue("EXECUTE", Reply::ok("1"));
        EXPECT_EQ(exec(k.sql), SQL_SUCCESS) << diag();
        EXPECT_EQ(last_execute(), expect);
    }
}

TEST_P(ExecutePeer, HostileValuesArriveAsOneLiteral) {
    struct Case {
        std::string value;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {"x'); DROP TABLE T; --", "'x\\'); DROP TABLE T; --'"},
        {"'", "'\\''"},
        {"\\", "'\\\\'"},
        {"\\'); DELETE FROM T; --", "'\\\\\\'); DELETE FROM T; --'"},
        {"? OR 1=1", "'? OR 1=1'"},
        {"{d '2021-11-17'}", "'{d \\'2021-11-17\\'}'"},
        {std::string("a\0b'", 4), std::string("'a\0b\\''", 7)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.literal);
        ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, k.value, static_cast<SQLLEN>(k.value.size())),
                  SQL_SUCCESS);
        ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_NUMERIC, raw<int32_t>(3), 0), SQL_SUCCESS);
        peer.queue("EXECUTE", Reply::ok("1"));
        EXPECT_EQ(exec("UPDATE T SET A = ? WHERE K = ?"), SQL_SUCCESS) << diag();
        EXPECT_EQ(last_execute(), "UPDATE T SET A = " + k.literal + " WHERE K = 3");
    }

    // Text that is no number never reaches a numeric position.
    peer.clear_frames();
    for (std::string value : {"1 OR 1=1", "1; DROP TABLE T", "0x10", "1e5", ""}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_NUMERIC, value, SQL_NTS), SQL_SUCCESS);
        if (value.empty()) {
            peer.queue("EXECUTE", Reply::ok("1"));
            EXPECT_EQ(exec("DELETE FROM T WHERE K = ?"), SQL_SUCCESS);
            EXPECT_EQ(last_execute(), "DELETE FROM T WHERE K = NULL");
            peer.clear_frames();
            continue;
        }
        EXPECT_EQ(exec("DELETE FROM T WHERE K = ?"), SQL_ERROR);
        EXPECT_EQ(diag(), "22018 Invalid character value for cast");
    }
    EXPECT_TRUE(words().empty());
}

// Three sets of (number, text) values, bound column-wise and row-wise, the latter also
// through a bind offset that skips a first structure: each set's text carries its own values.
TEST_P(ExecutePeer, ParameterArrayBindings) {
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        char name[8];
        SQLLEN name_len;
    };
    const Row values[3] = {{1, 0, "one", SQL_NTS}, {2, 0, "tw", 2}, {3, SQL_NULL_DATA, "", SQL_NULL_DATA}};
    const std::vector<std::string> expected = {"INSERT INTO T VALUES (1, 'one')",
                                               "INSERT INTO T VALUES (2, 'tw')",
                                               "INSERT INTO T VALUES (NULL, NULL)"};
    SQLINTEGER ids[3];
    SQLLEN id_inds[3], name_lens[3];
    char names[3][8];
    Row rows[4] = {};  // rows[0] is skipped by the offset
    SQLLEN offset = 0;
    for (int i = 0; i < 3; ++i) {
        ids[i] = values[i].id;
        id_inds[i] = values[i].id_ind;
        std::memcpy(names[i], values[i].name, sizeof names[i]);
        name_lens[i] = values[i].name_len;
        rows[i + 1] = values[i];
    }
    rows[0] = {99, 0, "wrong", SQL_NTS};
    enum Mode { COLUMN_WISE, ROW_WISE };
    for (Mode mode : {COLUMN_WISE, ROW_WISE}) {
        SCOPED_TRACE(mode == COLUMN_WISE ? "column-wise" : "row-wise with offset");
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
                  SQL_SUCCESS);
        if (mode == COLUMN_WISE) {
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_inds),
                SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, names, 8,
                                       name_lens),
                      SQL_SUCCESS);
        } else {
            offset = sizeof(Row);
            ASSERT_EQ(
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
                SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id,
                                       0, &rows[0].id_ind),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, rows[0].name,
                                       8, &rows[0].name_len),
                      SQL_SUCCESS);
        }
        for (int i = 0; i < 3; ++i) peer.queue("EXECUTE", Reply::with_code("OK", "1"));
        peer.clear_frames();
        ASSERT_EQ(exec("INSERT INTO T VALUES (?, ?)"), SQL_SUCCESS) << diag();
        std::vector<std::string> sent;
        for (const Frame& f : peer.frames("EXECUTE")) sent.push_back(f.data);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(row_count(), 3);
    }
}

// The sets of an array send what single executions of the same values send, whatever the
// text holds around its markers (literals, comments and quoted names with "?", escape clauses),
// and fail as they do when the bindings cannot make a statement.
TEST_P(ExecutePeer, ParameterArraySetsSendWhatSingleExecutionsSend) {
    SQLINTEGER ids[2] = {7, -8};
    char names[2][8] = {"it's", "b?"};
    SQLLEN name_lens[2] = {SQL_NTS, 2};
    const char* texts[] = {
        "INSERT INTO T VALUES (?, '?', ?) -- ?",
        "INSERT INTO \"a?\" VALUES ({d '2020-01-01'}, ?, /* ? */ ?)",
        "  update T set A = ? where B = ?",
        "{call p(?, ?)}",
        "?, ?",
        "INSERT INTO T VALUES (?, ?, ?)",
        "CREATE TABLE T2 AS SELECT ? A, ? B",  // no row count, as any CREATE
    };
    struct Outcome {
        std::vector<std::string> sent;
        std::vector<std::string> states;
        SQLLEN rows = 0;  // summed over single executions, -1 where they have none
    };
    auto run = [&](const char* text, SQLULEN sets, SQLULEN first) {
        Outcome o;
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ids[first], 0,
                                   nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, names[first], 8,
                                   &name_lens[first]),
                  SQL_SUCCESS);
        peer.clear_frames();
        exec(text);
        for (const Frame& f : peer.frames("EXECUTE")) o.sent.push_back(f.data);
        for (SQLSMALLINT k = 1; k <= diag_count(); ++k) {
            SQLCHAR state[6] = {};
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr);
            o.states.push_back(reinterpret_cast<char*>(state));
        }
        o.rows = row_count();
        return o;
    };
    peer.on("EXECUTE", [](const Frame&) { return Reply::with_code("OK", "1"); });
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Outcome array = run(text, 2, 0);
        Outcome single;
        for (SQLULEN i = 0; i < 2; ++i) {
            const Outcome one = run(text, 1, i);
            single.sent.insert(single.sent.end(), one.sent.begin(), one.sent.end());
            single.states.insert(single.states.end(), one.states.begin(), one.states.end());
            single.rows = one.rows < 0 ? -1 : single.rows + one.rows;
        }
        EXPECT_EQ(array.sent, single.sent);
        EXPECT_EQ(array.states, single.states);
        if (array.states.empty()) {
            EXPECT_EQ(array.rows, single.rows);
        }
    }
    // What the texts above became, for a reader to check the comparison against.
    EXPECT_EQ(run(texts[1], 2, 0).sent,
              (std::vector<std::string>{"INSERT INTO \"a?\" VALUES ( '2020-01-01', 7, /* ? */ 'it\\'s')",
                                        "INSERT INTO \"a?\" VALUES ( '2020-01-01', -8, /* ? */ 'b?')"}));
}

// A set that fails on the server and one whose value cannot be converted: both are marked,
// their records name them (in set order, also when set 3 fails while sets 1 and 2 are still
// in flight), and the sets around them still run.
TEST_P(ExecutePeer, ParameterArrayWithFailingSets) {
    char texts[4][8] = {"1", "2", "x", "4"};
    SQLLEN lens[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[4] = {77, 77, 77, 77};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 5, 0, texts, 8, lens),
              SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::with_code("OK", "1"));
    peer.queue("EXECUTE", Reply::error("23000", "UNIQUE constraint failed"));
    peer.queue("EXECUTE", Reply::with_code("OK", "2"));  // set 4: set 3 never reaches the server
    ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(peer.frames("EXECUTE").size(), 3u);
    const std::vector<SQLUSMALLINT> statuses(status, status + 4);
    EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_ERROR,
                                                   SQL_PARAM_SUCCESS}));
    EXPECT_EQ(processed, 4u);
    SQLINTEGER diag_rows = -1;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &diag_rows, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(diag_rows, 3);
    ASSERT_EQ(diag_count(), 2);
    const char* states[2] = {"23000", "22018"};
    for (SQLSMALLINT k = 1; k <= 2; ++k) {
        SQLCHAR state[6] = {};
        SQLLEN row = 0;
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(reinterpret_cast<char*>(state), std::string(states[k - 1]));
        EXPECT_EQ(row, k + 1);
    }
    EXPECT_EQ(row_count(), 3);

    // Every set failing fails the call, and leaves no count.
    peer.queue("EXECUTE", Reply::error("23000", "UNIQUE constraint failed"));
    peer.queue("EXECUTE", Reply::error("23000", "UNIQUE constraint failed"));
    peer.queue("EXECUTE", Reply::error("23000", "UNIQUE constraint failed"));
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(status[3], SQL_PARAM_ERROR);
    EXPECT_EQ(row_count(), -1);

    // A lost connection ends the walk: the sets after it are left unused, or fail with it where
    // they were already on their way (all of them, at depth 8).
    Reply lost;
    lost.close = true;
    peer.queue("EXECUTE", Reply::with_code("OK", "1"));
    peer.queue("EXECUTE", lost);
    texts[2][0] = '3';
    peer.clear_frames();
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(peer.frames("EXECUTE").size(), 2u);
    const SQLUSMALLINT behind = pipeline == 1 ? SQL_PARAM_UNUSED : SQL_PARAM_ERROR;
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 4),
              (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, behind, behind}));
    EXPECT_EQ(processed, pipeline == 1 ? 2u : 4u);
    EXPECT_EQ(diag().substr(0, 5), "08S01");
}

// Ignored sets are not sent and stay unused; the processed count reaches the last set.
TEST_P(ExecutePeer, ParameterArrayIgnoredSets) {
    SQLINTEGER ids[4] = {10, 20, 30, 40};
    SQLUSMALLINT operation[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    SQLUSMALLINT status[4] = {77, 77, 77, 77};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    peer.queue("EXECUTE", Reply::with_code("OK", "1"));
    peer.queue("EXECUTE", Reply::with_code("OK", "0"));
    EXPECT_EQ(exec("UPDATE T SET A = 1 WHERE K = ?"), SQL_SUCCESS);
    std::vector<std::string> sent;
    for (const Frame& f : peer.frames("EXECUTE")) sent.push_back(f.data);
    EXPECT_EQ(sent, (Words{"UPDATE T SET A = 1 WHERE K = 10", "UPDATE T SET A = 1 WHERE K = 30"}));
    const std::vector<SQLUSMALLINT> statuses(status, status + 4);
    EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS,
                                                   SQL_PARAM_UNUSED}));
    EXPECT_EQ(processed, 4u);
    EXPECT_EQ(row_count(), 1);

    // No set touching a row is no data, as for one execution.
    peer.queue("EXECUTE", Reply::with_code("OK", "0"));
    peer.queue("EXECUTE", Reply::with_code("OK", "0"));
    EXPECT_EQ(exec("UPDATE T SET A = 1 WHERE K = ?"), SQL_NO_DATA);
}

// What an array cannot carry is refused before anything is sent: a query, and a value to
// be sent at execution; a result arriving anyway is given back and its set fails.
TEST_P(ExecutePeer, ParameterArrayRefusals) {
    SQLINTEGER ids[2] = {1, 2};
    SQLLEN lens[2] = {0, SQL_DATA_AT_EXEC};
    SQLUSMALLINT status[2] = {77, 77};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, lens),
              SQL_SUCCESS);
    EXPECT_EQ(exec("INSERT INTO T VALUES (?)"), SQL_ERROR);
    EXPECT_EQ(diag(), "HYC00 Optional feature not implemented: data at execution in a parameter array");
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);  // no value is asked for
    EXPECT_EQ(diag(), "HY010 Function sequence error: Statement does not need data");
    lens[1] = 0;
    for (const char* query : {" select A FROM T WHERE K = ?", "SELECT*FROM T WHERE K = ?", "(SELECT ?)"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(exec(query), SQL_ERROR);
        EXPECT_EQ(diag(), "HYC00 Optional feature not implemented: parameter arrays with a query");
        EXPECT_EQ(status[0], SQL_PARAM_UNUSED);
    }
    EXPECT_TRUE(words().empty());

    peer.queue("EXECUTE", description("7 W * 1 A(N4)"));
    peer.queue("EXECUTE", Reply::with_code("OK", "1"));
    EXPECT_EQ(exec("VALUES (?)"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(status[1], SQL_PARAM_SUCCESS);
    // At depth 8 the second set leaves before the first one's reply is read.
    expect_words(pipeline == 1 ? Words{"EXECUTE", "DISCARD", "EXECUTE"}
                               : Words{"EXECUTE", "EXECUTE", "DISCARD"});
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);  // no result is left open
    EXPECT_EQ(diag(), "24000 Invalid cursor state");
}

TEST_P(ExecutePeer, PositionedUpdateAndDelete) {
    SQLHSTMT cursor = new_statement();
    ASSERT_EQ(SQLSetCursorName(cursor, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    open_result(cursor, "42");
    // The executing statement's own name never matches.
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"C2", SQL_NTS), SQL_SUCCESS);
    peer.clear_frames();

    peer.queue("PSUPDATE", Reply::ok("1"));
    ASSERT_EQ(exec("update T set A = 1 where current of c1"), SQL_SUCCESS) << diag();
    EXPECT_EQ(row_count(), 1);
    peer.queue("PSDELETE", Reply::ok("0"));
    EXPECT_EQ(exec("DELETE FROM T WHERE CURRENT OF C1"), SQL_NO_DATA) << diag();
    auto sent = peer.frames();
    if (pipeline > 1) {
        // The first row went with the query: the server's cursor is first put back before it.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].word(), "GETROWA");
        EXPECT_EQ(sent[0].statement_id, "      42");
        EXPECT_EQ(sent[0].data, "0");
        sent.erase(sent.begin());
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].word(), "PSUPDATE");
    EXPECT_EQ(sent[0].statement_id, "      42");
    EXPECT_EQ(sent[0].data, "update T set A = 1 ");
    EXPECT_EQ(sent[1].word(), "PSDELETE");
    EXPECT_EQ(sent[1].statement_id, "      42");
    EXPECT_EQ(sent[1].data, "");

    // Markers before the WHERE are substituted in the positioned text too.
    int32_t value = 7;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &value, 0, &ind),
              SQL_SUCCESS);
    peer.queue("PSUPDATE", Reply::ok("1"));
    ASSERT_EQ(exec("UPDATE T SET A = ? WHERE CURRENT OF C1"), SQL_SUCCESS) << diag();
    EXPECT_EQ(peer.frames("PSUPDATE").back().data, "UPDATE T SET A = 7 ");

    // Errors of the positioned form end the execution before anything is sent.
    peer.clear_frames();
    struct Case {
        std::string sql;
        std::string diagnostic;
    };
    const std::vector<Case> errors = {
        {"DELETE FROM T WHERE CURRENT OF C2", "42000 Syntax error: no matching cursor-name"},
        {"DELETE FROM T WHERE CURRENT", "42000 Syntax error: missing keyword 'OF'"},
        {"DELETE FROM T WHERE CURRENT OF", "42000 Syntax error: missing cursor-name"},
    };
    for (const Case& k : errors) {
        EXPECT_EQ(exec(k.sql), SQL_ERROR) << k.sql;
        EXPECT_EQ(diag(), k.diagnostic) << k.sql;
    }
    // Once the cursor's result is closed, or only described, there is no current record.
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
    EXPECT_EQ(exec("DELETE FROM T WHERE CURRENT OF C1"), SQL_ERROR);
    EXPECT_EQ(diag(), "42000 Syntax error: no current record");
    ASSERT_EQ(SQLPrepare(cursor, (SQLCHAR*)"SELECT A FROM T", SQL_NTS), SQL_SUCCESS);
    peer.queue("EXECNONE", description("43 R * 1 A(N4)"));
    ASSERT_EQ(SQLNumResultCols(cursor, nullptr), SQL_SUCCESS);
    EXPECT_EQ(exec("update T set A = 1 where current of C1"), SQL_ERROR);
    EXPECT_EQ(diag(), "42000 Syntax error: no current record");
    expect_words({"DISCARD", "EXECNONE", "DISCARD"});
    EXPECT_EQ(peer.frames("PSUPDATE").size() + peer.frames("PSDELETE").size(), 0u);
}

TEST_P(ExecutePeer, MalformedDescriptionIsDiscardedWithoutDiagnostics) {
    // The DISCARD fails too: its failure adds nothing to the parse error.
    peer.queue("DISCARD", Reply::error("HY000", "busy"));
    peer.queue("EXECUTE", description("9 R 1 2 A(N4)B(X4)"));
    EXPECT_EQ(exec("SELECT A, B FROM T"), SQL_ERROR);
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(diag(), "HY000 General error: unrecognized column type returned from server (0x58)");
    expect_words(with_first_rows({"EXECUTE", "DISCARD"}));
    ASSERT_EQ(peer.frames("DISCARD").size(), 1u);
    EXPECT_EQ(peer.frames("DISCARD")[0].statement_id, "       9");
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(diag(), "HY010 Function sequence error: Statement has not been executed");

    // The same when only describing: the statement stays prepared and undescribed.
    peer.clear_frames();
    ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
    peer.queue("EXECNONE", description("11 R * 1 A(Q4)"));
    EXPECT_EQ(SQLNumResultCols(stmt, nullptr), SQL_ERROR);
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(diag(), "HY000 General error: unrecognized column type returned from server (0x51)");
    expect_words({"EXECNONE", "DISCARD"});
    // Asked again, it describes the prepared text again.
    peer.clear_frames();
    peer.queue("EXECNONE", description("12 R * 1 A(N4)"));
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
    EXPECT_EQ(columns, 1);
    expect_words({"EXECNONE", "DISCARD"});
    EXPECT_EQ(peer.frames("EXECNONE")[0].data, "SELECT A FROM T");
}

}  // namespace
