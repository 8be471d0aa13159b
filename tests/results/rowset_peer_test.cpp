// Rowsets against the scripted peer standing in for a server cursor over a few rows: where
// each orientation puts the rowset, what lands in the bound arrays and status entries, and
// where the server's cursor is left; at pipeline depths 1 and 8.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "peer_fixture.h"

namespace {

using qdtest::description;
using qdtest::Frame;
using qdtest::Reply;

class RowsetPeerTest : public qdtest::PeerTest {
  protected:
    static constexpr int SIZE = 4;
    std::mutex rows_mutex;           // the body changes the rows while the peer may read them
    std::vector<std::string> rows;   // the result, row k at k - 1
    std::atomic<int> server_row{0};  // where the server's cursor stands
    std::atomic<int> requests{0};

    char a[SIZE][8] = {};
    SQLLEN a_ind[SIZE] = {};
    SQLUSMALLINT status[SIZE + 1] = {};
    SQLULEN fetched = 99;

    // Rows "R001 " ... with a second column of k * 10; GETROWN, GETROWA and GETROWCT move the
    // cursor as the server does. Other GETROW requests fail the test through their error.
    // `changed` replaces some of those rows (row k at k - 1) before the query runs.
    void serve(int count, bool count_known = true, std::vector<std::pair<int, std::string>> changed = {}) {
        std::vector<std::string> made;
        char row[16];
        for (int k = 1; k <= count; ++k) {
            std::snprintf(row, sizeof row, "R%03d%5d", k, k * 10);
            made.push_back(row);
        }
        for (auto& [k, text] : changed) made[k - 1] = text;
        set_rows(std::move(made));
        auto answer = [this](int target) {
            std::lock_guard<std::mutex> lock(rows_mutex);
            ++requests;
            if (target < 1 || target > static_cast<int>(rows.size())) {
                server_row = target < 1 ? 0 : static_cast<int>(rows.size()) + 1;
                return Reply::with_code("SQL20000");
            }
            server_row = target;
            const std::string& row = rows[target - 1];
            const bool ascii = std::all_of(row.begin(), row.end(), [](char c) { return c >= 0; });
            return ascii ? Reply::ok(row) : Reply::text(row);
        };
        peer.on("GETROWN", [this, answer](const Frame&) { return answer(server_row + 1); });
        peer.on("GETROWA", [answer](const Frame& f) { return answer(std::stoi(f.data)); });
        peer.on("GETROWCT", [this](const Frame&) {
            std::lock_guard<std::mutex> lock(rows_mutex);
            server_row = static_cast<int>(rows.size());
            return Reply::ok(std::to_string(rows.size()));
        });
        peer.queue("EXECUTE", description("3 R " + (count_known ? std::to_string(count) : std::string("*")) +
                                          " 2 A(C4)B(N5)"));
        ASSERT_EQ(exec("SELECT * FROM T"), SQL_SUCCESS) << diag();
        peer.clear_frames();
    }

    void set_rows(std::vector<std::string> replaced) {
        std::lock_guard<std::mutex> lock(rows_mutex);
        rows = std::move(replaced);
    }

    void bind_rowset(SQLULEN size = SIZE) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, a, sizeof a[0], a_ind), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    }

    void clear_arrays() {
        std::memset(a, '#', sizeof a);
        for (auto& s : status) s = 0xEEEE;
        fetched = 99;
    }

    SQLULEN row_number() {
        SQLULEN n = 99;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    }

    static std::string name(int k) {
        char text[8];
        std::snprintf(text, sizeof text, "R%03d", k);
        return text;
    }
};

using RowsetPeer = qdtest::AtEachDepth<RowsetPeerTest>;
QD_AT_EACH_DEPTH(RowsetPeer);

// Each step starts from where the one before left the block cursor.
TEST_P(RowsetPeer, EveryOrientationAtTheEdges) {
    serve(10);
    bind_rowset();
    struct Step {
        const char* what;
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        int first;  // 0: no rowset
        int rows;
        const char* state;  // warning expected, "" for none
    };
    const Step steps[] = {
        {"next from the start", SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 4, ""},
        {"next", SQL_FETCH_NEXT, 0, SQL_SUCCESS, 5, 4, ""},
        {"partial last rowset", SQL_FETCH_NEXT, 0, SQL_SUCCESS, 9, 2, ""},
        {"next after the end", SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, ""},
        {"prior from after the end", SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 7, 4, ""},
        {"absolute", SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, 4, ""},
        {"prior across the start", SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 4, "01S06"},
        {"prior from row 1", SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, ""},
        {"relative from before the start", SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 3, 4, ""},
        {"relative far before the start", SQL_FETCH_RELATIVE, -5, SQL_NO_DATA, 0, 0, ""},
        {"absolute from the end", SQL_FETCH_ABSOLUTE, -3, SQL_SUCCESS, 8, 3, ""},
        {"absolute beyond the start", SQL_FETCH_ABSOLUTE, -12, SQL_NO_DATA, 0, 0, ""},
        {"last", SQL_FETCH_LAST, 0, SQL_SUCCESS, 7, 4, ""},
        {"first", SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 4, ""},
        {"relative", SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 3, 4, ""},
        {"relative just across the start", SQL_FETCH_RELATIVE, -4, SQL_SUCCESS_WITH_INFO, 1, 4, "01S06"},
        {"absolute 0", SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0, ""},
        {"absolute past the end", SQL_FETCH_ABSOLUTE, 11, SQL_NO_DATA, 0, 0, ""},
        {"relative back from after the end", SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 9, 2, ""},
        {"absolute -N beyond the start", SQL_FETCH_ABSOLUTE, -11, SQL_NO_DATA, 0, 0, ""},
    };
    bool read_first = false;
    for (const Step& k : steps) {
        SCOPED_TRACE(k.what);
        read_first = !read_first;
        clear_arrays();
        ASSERT_EQ(SQLFetchScroll(stmt, k.orientation, k.offset), k.rc) << diag();
        EXPECT_EQ(fetched, static_cast<SQLULEN>(k.rows));
        for (int i = 0; i < SIZE; ++i) {
            if (i < k.rows) {
                EXPECT_EQ(std::string(a[i]), name(k.first + i)) << i;
                EXPECT_EQ(a_ind[i], 4) << i;
                EXPECT_EQ(status[i], SQL_ROW_SUCCESS) << i;
            } else {
                EXPECT_EQ(status[i], SQL_ROW_NOROW) << i;
            }
        }
        EXPECT_EQ(status[SIZE], 0xEEEE);  // nothing beyond the rowset
        EXPECT_EQ(diag().substr(0, 5), *k.state ? std::string(k.state) : "<none");
        // The rowset's first row is the current one. The server's cursor stays where the
        // rowset's requests left it until SQLGetData (or a positioned statement) needs it
        // there; every other step goes on from the parked cursor.
        EXPECT_EQ(row_number(), static_cast<SQLULEN>(k.first));
        if (k.first && read_first) {
            char value[8] = {};
            SQLLEN ind = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &ind), SQL_SUCCESS) << diag();
            EXPECT_EQ(std::string(value), name(k.first));
            EXPECT_EQ(server_row, k.first);
        } else if (k.first && pipeline == 1) {  // at depth 8 rows read ahead move it on
            EXPECT_EQ(server_row, k.rows < SIZE ? k.first + k.rows : k.first + k.rows - 1);
        }
    }
}

TEST_P(RowsetPeer, UnknownCountIsAskedForWhenTheEndMatters) {
    serve(6, false);
    bind_rowset();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(std::string(a[1]), "R006");
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_TRUE(peer.frames("GETROWCT").empty());

    clear_arrays();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(peer.frames("GETROWCT").size(), 1u);
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(std::string(a[0]), "R003");
    EXPECT_EQ(std::string(a[3]), "R006");
    EXPECT_EQ(row_number(), 3u);
}

TEST_P(RowsetPeer, RowWiseBindingWithTheBindOffset) {
    serve(3);
    struct Row {
        SQLLEN a_len;
        char a[6];
        SQLINTEGER b;
        SQLLEN b_ind;
    };
    Row out[4];
    std::memset(out, '#', sizeof out);
    SQLLEN offset = sizeof(Row);  // the rowset lands one structure further on
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, out[0].a, sizeof out[0].a, &out[0].a_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, &out[0].b, 0, &out[0].b_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 3u);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(out[i].a), name(i));
        EXPECT_EQ(out[i].a_len, 4);
        EXPECT_EQ(out[i].b, i * 10);
        EXPECT_EQ(out[i].b_ind, static_cast<SQLLEN>(sizeof(SQLINTEGER)));  // one variable: the length
    }
    EXPECT_EQ(out[0].a[0], '#');  // the offset moved every row
    EXPECT_EQ(out[0].a_len, static_cast<SQLLEN>(0x2323232323232323));
}

TEST_P(RowsetPeer, ColumnWiseArraysStepByTheirElementSize) {
    serve(5);
    bind_rowset(3);
    // A fixed-size type's element is the type's size, whatever BufferLength says.
    SQLINTEGER b[4] = {-1, -1, -1, -1};
    SQLLEN offset = sizeof(SQLINTEGER);  // moves b by one element, and a and the lengths by 4 bytes
    char wide[3 * 8 + 4];
    SQLLEN wide_ind[4];
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, wide, 8, wide_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, b, 99, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(b[0], -1);
    EXPECT_EQ((std::vector<SQLINTEGER>{b[1], b[2], b[3]}), (std::vector<SQLINTEGER>{10, 20, 30}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(wide + 4 + 8 * i), name(i + 1)) << i;
}

TEST_P(RowsetPeer, ConversionErrorInOneRow) {
    serve(3, true, {{2, "R002     "}});  // a null in column 2, which has no indicator
    bind_rowset(3);
    SQLINTEGER b[3] = {};
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, b, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
              (std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS}));
    EXPECT_EQ((std::vector<SQLINTEGER>{b[0], b[2]}), (std::vector<SQLINTEGER>{10, 30}));
    EXPECT_EQ(std::string(a[2]), "R003");
    EXPECT_EQ(diag().substr(0, 5), "22002");
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 2);

    // Every row failing fails the call.
    set_rows({"R004     ", "R005     "});
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
              (std::vector<int>{SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_NOROW}));
}

// Rows that leave the in-place conversion (characters of more than one byte, a text too long
// for its buffer, a null) in one rowset: every row gets its values, and each warning names its
// row and column.
TEST_P(RowsetPeer, RowsOffTheInPlacePath) {
    serve(3, true,
          {{2,
            "R\xC3\xA9"
            "02   20"},         // "Ré02": four characters, five bytes
           {3, "R003     "}});  // a null number
    bind_rowset(3);
    SQLINTEGER b[3] = {-1, -1, -1};
    SQLLEN b_ind[3] = {};
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, b, 0, b_ind), SQL_SUCCESS);
    char c[3][4] = {};  // room for three characters
    SQLLEN c_len[3] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, c, sizeof c[0], c_len), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
              (std::vector<int>(3, SQL_ROW_SUCCESS_WITH_INFO)));
    EXPECT_EQ((std::vector<std::string>{c[0], c[1], c[2]}), (std::vector<std::string>{"R00",
                                                                                      "R\xE9"
                                                                                      "0",
                                                                                      "R00"}));
    EXPECT_EQ((std::vector<SQLLEN>{c_len[0], c_len[1], c_len[2]}), (std::vector<SQLLEN>(3, 4)));
    EXPECT_EQ((std::vector<SQLINTEGER>{b[0], b[1], b[2]}), (std::vector<SQLINTEGER>{10, 20, -1}));
    EXPECT_EQ((std::vector<SQLLEN>{b_ind[0], b_ind[1], b_ind[2]}),
              (std::vector<SQLLEN>{4, 4, SQL_NULL_DATA}));
    ASSERT_EQ(diag_count(), 3);
    for (SQLSMALLINT k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        SQLCHAR state[6] = {};
        SQLLEN row = 0;
        SQLINTEGER column = 0;
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, k, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(reinterpret_cast<char*>(state), std::string("01004"));
        EXPECT_EQ(row, k);
        EXPECT_EQ(column, 1);
    }
}

// A binding offset that leaves the address space fails every row, as it fails one row.
TEST_P(RowsetPeer, OffsetOutOfTheAddressSpaceFailsEachRow) {
    serve(3);
    bind_rowset(3);
    SQLLEN offset = std::numeric_limits<SQLLEN>::min();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    clear_arrays();
    ASSERT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}), (std::vector<int>(3, SQL_ROW_ERROR)));
    EXPECT_EQ(diag(), "HY000 General error: invalid buffer offset");
    EXPECT_EQ(a[0][0], '#');
}

TEST_P(RowsetPeer, SetPosPositionsForGetDataAndPositionedStatements) {
    serve(10);
    bind_rowset();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << diag();
    char text[8];
    SQLLEN len = 0;
    auto get = [&]() {
        std::memset(text, 0, sizeof text);
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &len), SQL_SUCCESS) << diag();
        return std::string(text);
    };
    EXPECT_EQ(get(), "R005");  // the first row until SQLSetPos moves
    EXPECT_EQ(server_row, 5);

    ASSERT_EQ(SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag();
    EXPECT_EQ(get(), "R007");
    EXPECT_EQ(server_row, 7);
    EXPECT_EQ(row_number(), 7u);
    EXPECT_EQ(std::string(a[3]), "R008");  // the rowset stays as it was fetched

    const int before = requests;
    ASSERT_EQ(SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag();
    EXPECT_EQ(requests, before);  // already there

    struct Refusal {
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        SQLUSMALLINT lock;
        const char* state;
    };
    const Refusal refusals[] = {
        {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"}, {5, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY107"},
        {1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HYC00"},   {1, SQL_REFRESH, SQL_LOCK_NO_CHANGE, "HYC00"},
        {1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HYC00"},   {1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HYC00"},
        {1, 99, SQL_LOCK_NO_CHANGE, "HY092"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(SQLSetPos(stmt, r.row, r.operation, r.lock), SQL_ERROR);
        EXPECT_EQ(diag().substr(0, 5), r.state);
    }
    EXPECT_EQ(server_row, 7);

    // The next rowset steps from the rowset, not from the positioned row.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::string(a[0]), "R009");
    EXPECT_EQ(fetched, 2u);

    // A positioned UPDATE then acts on the row the server's cursor stands on.
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag();
    EXPECT_EQ(server_row, 10);
    SQLCHAR cursor[32] = {};
    SQLSMALLINT cursor_length = 0;
    ASSERT_EQ(SQLGetCursorName(stmt, cursor, sizeof cursor, &cursor_length), SQL_SUCCESS);
    SQLHSTMT update = new_statement();
    peer.queue("PSUPDATE", Reply::ok("1"));
    peer.clear_frames();
    const std::string sql =
        "UPDATE T SET A = 'x' WHERE CURRENT OF " + std::string(reinterpret_cast<char*>(cursor));
    ASSERT_EQ(exec(update, sql), SQL_SUCCESS) << diag(update);
    ASSERT_EQ(peer.frames("PSUPDATE").size(), 1u);
    EXPECT_EQ(peer.frames("PSUPDATE")[0].statement_id, "       3");
    EXPECT_EQ(server_row, 10);
}

TEST_P(RowsetPeer, ExtendedFetchUsesTheRowsetSizeAndItsOwnOutputs) {
    serve(5);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, a, sizeof a[0], a_ind), SQL_SUCCESS);
    SQLUSMALLINT own_status[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    SQLULEN own_count = 0;
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &own_count, own_status), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &own_count, own_status), SQL_SUCCESS) << diag();
    EXPECT_EQ(own_count, 2u);
    EXPECT_EQ(std::string(a[0]), "R004");
    EXPECT_EQ(std::string(a[1]), "R005");
    EXPECT_EQ((std::vector<int>{own_status[0], own_status[1], own_status[2], own_status[3]}),
              (std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW, 0xEEEE}));

    // SQLFetchScroll keeps its own size of one row: the next row after the rowset of 3.
    SQLULEN size = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 1u);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::string(a[0]), "R003");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(std::string(a[0]), "R004");
    EXPECT_EQ(std::string(a[1]), "R005");  // untouched by the one-row fetch
}

TEST_P(RowsetPeer, SizeChangesBetweenFetches) {
    serve(10);
    bind_rowset();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    // Back to one row: the next one follows the whole rowset of four, then the one-row path
    // goes on from there.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    for (int k : {5, 6}) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(std::string(a[0]), name(k));
        EXPECT_EQ(fetched, 1u);
        if (pipeline == 1) {
            EXPECT_EQ(server_row, k);  // rows read ahead move the server's cursor on
        }
    }
}

// The type list the driver holds itself reads the same in rowsets of three as row by row.
TEST_P(RowsetPeer, LocalTypeListInRowsets) {
    auto read_all = [&](SQLULEN size) {
        std::vector<std::string> out;
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << diag();
        char type_name[3][32];
        SQLSMALLINT data_type[3];
        SQLLEN name_len[3], type_ind[3];
        EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, type_name, sizeof type_name[0], name_len), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_SSHORT, data_type, 0, type_ind), SQL_SUCCESS);
        SQLULEN got = 0;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0), SQL_SUCCESS);
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            for (SQLULEN i = 0; i < got; ++i)
                out.push_back(std::string(type_name[i]) + "=" + std::to_string(data_type[i]));
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        return out;
    };
    const std::vector<std::string> one = read_all(1);
    ASSERT_GT(one.size(), 3u);
    EXPECT_EQ(read_all(3), one);
}

}  // namespace
