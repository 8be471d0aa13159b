/*
 * Checks the driver's statement and connection attributes on a statement that never reaches a
 * server: default values and the exact width written, accepted, capped and refused values with
 * their SQLSTATEs, pointer attributes that land in descriptor headers, and the rules for switching
 * application descriptors. Reads start from a fill pattern, so a write narrower or wider than the
 * attribute's type shows in the untouched bytes. String attributes are checked for bounded copies,
 * truncation and heap blocks held, and SQLEndTran for handle and rollback rules. Steps in each
 * table run in order on one handle, so a refused value is judged against what the step before
 * left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/core.h"
#include "offline_statement.h"

namespace {
// Fill pattern for output buffers: any byte still equal to it after a get was not written.
constexpr SQLULEN GARBAGE = 0xA5A5A5A5A5A5A5A5ull;

// Integer attribute values travel in the pointer argument of SQLSetStmtAttr and SQLSetConnectAttr,
// so a 64-bit value is cast through uintptr_t to keep all its bits.
SQLPOINTER as_value(uint64_t v) {
    return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v));
}

// Returns the SQLSTATE of diagnostic record 1, or "" when that call fails, as it does with no
// record; the message is copied out only when asked for.
std::string first_state(SQLSMALLINT type, SQLHANDLE h, std::string* message = nullptr) {
    SQLCHAR st[6] = {}, msg[256] = {};
    SQLINTEGER native;
    if (SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, nullptr) != SQL_SUCCESS) return "";
    if (message) *message = reinterpret_cast<char*>(msg);
    return reinterpret_cast<char*>(st);
}

class Attributes : public OfflineStatementTest {
  protected:
    void SetUp() override {
        OfflineStatementTest::SetUp();
        conn = static_cast<ConnHandle*>(dbc);
    }
    // Reads a statement attribute into a full SQLULEN that starts out as garbage.
    SQLULEN stmt_value(SQLINTEGER attribute, SQLINTEGER expected_length = sizeof(SQLULEN)) {
        SQLULEN v = GARBAGE;
        SQLINTEGER len = -1;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &v, 0, &len), SQL_SUCCESS) << attribute;
        EXPECT_EQ(len, expected_length) << attribute;
        return v;
    }
    // Pointer attributes come back through the same full-width read.
    SQLPOINTER stmt_pointer(SQLINTEGER attribute) {
        return reinterpret_cast<SQLPOINTER>(stmt_value(attribute));
    }

    ConnHandle* conn = nullptr;
};

// Statement attributes must each report 8 bytes and fill the whole SQLULEN. The connection
// attributes here are 32-bit, so the second SQLUINTEGER must keep its fill and the length must be
// 4.
TEST_F(Attributes, NewHandlesReadTheirDefaultsAtFullWidth) {
    const std::pair<SQLINTEGER, SQLULEN> stmt_defaults[] = {
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},
        {SQL_ATTR_ROW_ARRAY_SIZE, 1},
        {SQL_ROWSET_SIZE, 1},
        {SQL_ATTR_PARAMSET_SIZE, 1},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_QUERY_TIMEOUT, 0},
        {SQL_ATTR_MAX_ROWS, 0},
        {SQL_ATTR_ROW_NUMBER, 0},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF},
        {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN},
    };
    for (auto [attribute, expected] : stmt_defaults) EXPECT_EQ(stmt_value(attribute), expected) << attribute;

    const std::pair<SQLINTEGER, SQLUINTEGER> conn_defaults[] = {
        {SQL_ATTR_LOGIN_TIMEOUT, 15},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON},
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE},
        {SQL_ATTR_CONNECTION_DEAD, SQL_CD_FALSE},
    };
    for (auto [attribute, expected] : conn_defaults) {
        SQLUINTEGER v[2] = {0xA5A5A5A5, 0xA5A5A5A5};
        SQLINTEGER len = -1;
        EXPECT_EQ(SQLGetConnectAttr(dbc, attribute, v, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(v[0], expected) << attribute;
        EXPECT_EQ(v[1], 0xA5A5A5A5u) << attribute << ": a 32-bit attribute writes 4 bytes";
        EXPECT_EQ(len, 4);
    }
}

// One step of a statement-attribute table: the value to set, the expected return code and first
// SQLSTATE ("" for none), and what a read gives afterwards.
struct StmtStep {
    SQLINTEGER attribute;
    uint64_t set;
    SQLRETURN rc;
    const char* state;
    SQLULEN reads;  // afterwards
};

// A refused set keeps the earlier value, so the second MAX_ROWS step reads 0xFFFFFFFF and
// ROW_ARRAY_SIZE 0 reads the capped 65536. Row array and rowset sizes above 65536 are capped with
// 01S02, bookmarks and automatic IPD stay off with 01S02, asynchronous enable is refused with
// HYC00, and a row number set is accepted but reads 0 off a row. SQL_CURSOR_STATIC reads as 3, its
// value in the ODBC headers.
TEST_F(Attributes, StatementSetsAndRefusals) {
    const StmtStep steps[] = {
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "", 3},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS, "", SQL_CONCUR_LOCK},
        {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", 30},
        {SQL_ATTR_MAX_ROWS, 0xFFFFFFFFu, SQL_SUCCESS, "", 0xFFFFFFFFu},        // zero-, not sign-extended
        {SQL_ATTR_MAX_ROWS, 0x100000005ull, SQL_ERROR, "HY024", 0xFFFFFFFFu},  // not cut to 5
        {SQL_ATTR_MAX_LENGTH, 4096, SQL_SUCCESS, "", 4096},
        {SQL_ATTR_KEYSET_SIZE, 100, SQL_SUCCESS, "", 100},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, SQL_SUCCESS, "", SQL_NOSCAN_ON},
        {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, SQL_SUCCESS, "", SQL_SC_UNIQUE},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, "", SQL_RD_OFF},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, "", SQL_SCROLLABLE},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS, "", SQL_INSENSITIVE},
        {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "", SQL_TRUE},
        {SQL_ATTR_ROW_BIND_TYPE, 24, SQL_SUCCESS, "", 24},
        {SQL_ATTR_PARAM_BIND_TYPE, 16, SQL_SUCCESS, "", 16},
        {SQL_ATTR_PARAMSET_SIZE, 5, SQL_SUCCESS, "", 5},
        {SQL_ATTR_ROW_ARRAY_SIZE, 10, SQL_SUCCESS, "", 10},
        {SQL_ATTR_ROW_ARRAY_SIZE, 4096, SQL_SUCCESS, "", 4096},
        {SQL_ATTR_ROW_ARRAY_SIZE, 1000000, SQL_SUCCESS_WITH_INFO, "01S02", 65536},
        {SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_ERROR, "HY024", 65536},
        {SQL_ATTR_ROW_ARRAY_SIZE, 1, SQL_SUCCESS, "", 1},
        {SQL_ROWSET_SIZE, 5, SQL_SUCCESS, "", 5},
        {SQL_ROWSET_SIZE, 70000, SQL_SUCCESS_WITH_INFO, "01S02", 65536},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_SUCCESS_WITH_INFO, "01S02", SQL_UB_OFF},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS_WITH_INFO, "01S02", SQL_UB_OFF},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_SUCCESS, "", SQL_UB_OFF},
        {SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE, SQL_SUCCESS_WITH_INFO, "01S02", SQL_FALSE},
        {SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, SQL_SUCCESS, "", SQL_FALSE},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ERROR, "HYC00", SQL_ASYNC_ENABLE_OFF},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_SUCCESS, "", SQL_ASYNC_ENABLE_OFF},
        {SQL_ATTR_ROW_NUMBER, 7, SQL_SUCCESS, "", 0},
    };
    for (const auto& st : steps) {
        EXPECT_EQ(SQLSetStmtAttr(stmt, st.attribute, as_value(st.set), 0), st.rc)
            << st.attribute << " = " << st.set;
        EXPECT_EQ(first_state(SQL_HANDLE_STMT, stmt), st.state) << st.attribute;
        EXPECT_EQ(stmt_value(st.attribute), st.reads) << st.attribute;
    }
    // The descriptor-backed attributes reach the current descriptors' headers.
    EXPECT_EQ(s->current_apd->array_size, 5u);
    EXPECT_EQ(s->current_apd->bind_type, 16);
    EXPECT_EQ(s->current_ard->bind_type, 24);
    EXPECT_EQ(s->current_ard->array_size, 1u);

    std::string message;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0), SQL_ERROR);
    // Only the message is checked here: the driver's bracketed prefix, the state's text and the
    // reason.
    first_state(SQL_HANDLE_STMT, stmt, &message);
    EXPECT_EQ(message,
              "[Kelo Software][QD6 ODBC Driver]Optional feature not implemented: driver does not support "
              "asynchronous execution");

    // Unhandled codes, a negative one included, give HYC00 on both set and get, and a failed get
    // writes nothing.
    for (SQLINTEGER unknown : {13, 9999, -3, SQL_ATTR_ASYNC_STMT_EVENT}) {
        SQLULEN v = GARBAGE;
        EXPECT_EQ(SQLSetStmtAttr(stmt, unknown, as_value(1), 0), SQL_ERROR) << unknown;
        EXPECT_EQ(first_state(SQL_HANDLE_STMT, stmt), "HYC00");
        EXPECT_EQ(SQLGetStmtAttr(stmt, unknown, &v, 0, nullptr), SQL_ERROR) << unknown;
        EXPECT_EQ(first_state(SQL_HANDLE_STMT, stmt), "HYC00");
        EXPECT_EQ(v, GARBAGE);
    }
}

// Each pointer attribute is stored in one descriptor header field: row status and rows fetched in
// the IRD, bind offsets and operation arrays in the current ARD or APD, and parameter status and
// parameters processed in the IPD. Every field starts null, and the get returns the same pointer.
TEST_F(Attributes, PointerAttributesLandInTheirDescriptorHeaders) {
    SQLUSMALLINT statuses[4];
    SQLULEN processed;
    SQLLEN offset;
    struct Case {
        SQLINTEGER attribute;
        SQLPOINTER value;
        // Picks the header field a case writes, read straight from the statement structure.
        const void* (*field)(StmtHandle&);
    };
    const Case cases[] = {
        {SQL_ATTR_ROW_STATUS_PTR, statuses,
         [](StmtHandle& h) -> const void* { return h.ird->array_status_ptr; }},
        {SQL_ATTR_ROWS_FETCHED_PTR, &processed,
         [](StmtHandle& h) -> const void* { return h.ird->rows_processed_ptr; }},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset,
         [](StmtHandle& h) -> const void* { return h.current_ard->bind_offset_ptr; }},
        {SQL_ATTR_ROW_OPERATION_PTR, statuses,
         [](StmtHandle& h) -> const void* { return h.current_ard->array_status_ptr; }},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset,
         [](StmtHandle& h) -> const void* { return h.current_apd->bind_offset_ptr; }},
        {SQL_ATTR_PARAM_OPERATION_PTR, statuses,
         [](StmtHandle& h) -> const void* { return h.current_apd->array_status_ptr; }},
        {SQL_ATTR_PARAM_STATUS_PTR, statuses,
         [](StmtHandle& h) -> const void* { return h.ipd->array_status_ptr; }},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed,
         [](StmtHandle& h) -> const void* { return h.ipd->rows_processed_ptr; }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field(*s), nullptr);
        EXPECT_EQ(SQLSetStmtAttr(stmt, c.attribute, c.value, SQL_IS_POINTER), SQL_SUCCESS) << c.attribute;
        EXPECT_EQ(c.field(*s), c.value) << c.attribute;
        EXPECT_EQ(stmt_pointer(c.attribute), c.value) << c.attribute;
    }
    // Bookmarks are not supported: the fetch bookmark pointer is taken and never kept.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &offset, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_FETCH_BOOKMARK_PTR), nullptr);
}

// The stored row number is reported only while STMT_ON_ROW is set; otherwise the read gives 0.
TEST_F(Attributes, RowNumberIsReportedOnlyOnARow) {
    s->row_number = 7;
    EXPECT_EQ(stmt_value(SQL_ATTR_ROW_NUMBER), 0u);
    s->state |= STMT_ON_ROW;
    EXPECT_EQ(stmt_value(SQL_ATTR_ROW_NUMBER), 7u);
    s->state &= ~STMT_ON_ROW;
    EXPECT_EQ(stmt_value(SQL_ATTR_ROW_NUMBER), 0u);
}

// An application descriptor must be one explicitly allocated on the statement's own connection.
// Implicit descriptors, including one from the other slot, give HY017, and a descriptor of another
// connection or a handle of another type gives HY024. Null, or the statement's own implicit
// descriptor, restores the implicit one, and freeing an explicit descriptor in use does the same.
TEST_F(Attributes, ApplicationDescriptorsAreExplicitOnesOfTheSameConnection) {
    SQLHANDLE desc, other_dbc, foreign_desc;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    // A second connection supplies a descriptor that belongs elsewhere.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other_dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other_dbc, &foreign_desc), SQL_SUCCESS);
    DescHandle* implicit_ard = s->implicit_ard;

    EXPECT_EQ(stmt_pointer(SQL_ATTR_APP_ROW_DESC), implicit_ard);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_IMP_ROW_DESC), s->ird);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_IMP_PARAM_DESC), s->ipd);

    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(s->current_ard, desc);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_APP_ROW_DESC), desc);
    static_cast<DescHandle*>(desc)->array_size = 1;
    // Statement attributes backed by the ARD are written to whichever ARD is current, here the
    // explicit one.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, as_value(32), 0), SQL_SUCCESS);
    EXPECT_EQ(static_cast<DescHandle*>(desc)->bind_type, 32) << "attributes follow the current ARD";
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_APP_ROW_DESC), implicit_ard);

    struct Refusal {
        SQLINTEGER attribute;
        SQLPOINTER value;
        const char* state;
    };
    const Refusal refusals[] = {
        {SQL_ATTR_APP_ROW_DESC, s->ird, "HY017"},   {SQL_ATTR_APP_ROW_DESC, s->implicit_apd, "HY017"},
        {SQL_ATTR_APP_PARAM_DESC, s->ipd, "HY017"}, {SQL_ATTR_APP_ROW_DESC, foreign_desc, "HY024"},
        {SQL_ATTR_APP_PARAM_DESC, stmt, "HY024"},   {SQL_ATTR_APP_PARAM_DESC, dbc, "HY024"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(SQLSetStmtAttr(stmt, r.attribute, r.value, SQL_IS_POINTER), SQL_ERROR);
        EXPECT_EQ(first_state(SQL_HANDLE_STMT, stmt), r.state);
    }
    // The refused sets left both current descriptors on their implicit ones.
    EXPECT_EQ(s->current_ard, implicit_ard);
    EXPECT_EQ(s->current_apd, s->implicit_apd);

    // Setting the statement's own implicit descriptor is the same as null.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, desc, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, s->implicit_apd, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(s->current_apd, s->implicit_apd);

    // Freeing a descriptor in use puts the statement back on its implicit one.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, SQL_IS_POINTER), SQL_SUCCESS);
    // desc is freed while it is still the current ARD, and the statement reverts to its implicit
    // ARD.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(stmt_pointer(SQL_ATTR_APP_ROW_DESC), implicit_ard);

    // Only the descriptor and connection made here remain to free; desc is already gone.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, foreign_desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, other_dbc), SQL_SUCCESS);
}

// Like StmtStep, plus the length a read must report: 4 for 32-bit attributes and 8 for SQLULEN
// ones.
struct ConnStep {
    SQLINTEGER attribute;
    uint64_t set;
    SQLRETURN rc;
    const char* state;
    SQLULEN reads;
    SQLINTEGER length;  // of the read
};

// Setting the dead flag or auto IPD is accepted, yet both read FALSE. For 32-bit attributes only
// the low half of the passed value counts, so 0xFFFFFFFF00000007 sets a login timeout of 7, which
// the connection still holds at the end.
TEST_F(Attributes, ConnectionSetsAndRefusals) {
    const ConnStep steps[] = {
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, "", SQL_MODE_READ_ONLY, 4},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, "", SQL_AUTOCOMMIT_OFF, 4},
        {SQL_ATTR_LOGIN_TIMEOUT, 0, SQL_SUCCESS, "", 0, 4},
        // A 32-bit attribute: only the low half of what is passed is the value.
        {SQL_ATTR_LOGIN_TIMEOUT, 0xFFFFFFFF00000007ull, SQL_SUCCESS, "", 7, 4},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, "", SQL_TXN_SERIALIZABLE, 4},
        {SQL_ATTR_TRANSLATE_OPTION, 3, SQL_SUCCESS, "", 3, 4},
        {SQL_ATTR_PACKET_SIZE, 8192, SQL_SUCCESS, "", 8192, 4},
        {SQL_ATTR_CONNECTION_TIMEOUT, 60, SQL_SUCCESS, "", 60, 4},
        {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "", SQL_TRUE, 4},
        {SQL_ATTR_CONNECTION_DEAD, SQL_CD_TRUE, SQL_SUCCESS, "", SQL_CD_FALSE, 4},
        {SQL_ATTR_AUTO_IPD, SQL_TRUE, SQL_SUCCESS, "", SQL_FALSE, 4},
        // Asynchronous enable is an SQLULEN attribute: read at full width.
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_SUCCESS, "", SQL_ASYNC_ENABLE_ON, 8},
        {SQL_ATTR_QUIET_MODE, 0x1234567890ull, SQL_SUCCESS, "", 0x1234567890ull, 8},
    };
    for (const auto& st : steps) {
        EXPECT_EQ(SQLSetConnectAttr(dbc, st.attribute, as_value(st.set), 0), st.rc) << st.attribute;
        EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), st.state) << st.attribute;
        SQLULEN v = st.length == 4 ? 0 : GARBAGE;  // a 4-byte answer leaves the upper half alone
        SQLINTEGER len = -1;
        EXPECT_EQ(SQLGetConnectAttr(dbc, st.attribute, &v, 0, &len), SQL_SUCCESS) << st.attribute;
        EXPECT_EQ(v, st.reads) << st.attribute;
        EXPECT_EQ(len, st.length) << st.attribute;
    }
    EXPECT_EQ(conn->login_timeout, 7);

    // Trace settings belong to the driver manager: accepted, and nothing is answered.
    for (SQLINTEGER attribute : {SQL_ATTR_TRACE, SQL_ATTR_TRACEFILE, SQL_ATTR_ODBC_CURSORS}) {
        EXPECT_EQ(SQLSetConnectAttr(dbc, attribute, as_value(1), 0), SQL_SUCCESS);
        SQLULEN v = GARBAGE;
        SQLINTEGER len = -1;
        // Here a real BufferLength is given, and the length still comes back 0 with the output
        // untouched.
        EXPECT_EQ(SQLGetConnectAttr(dbc, attribute, &v, sizeof v, &len), SQL_SUCCESS);
        EXPECT_EQ(v, GARBAGE);
        EXPECT_EQ(len, 0);
    }
    // An environment attribute, zero, an unknown code and SQL_ATTR_ANSI_APP are each refused with
    // HYC00 on set and get, with nothing written.
    for (SQLINTEGER unknown : {SQL_ATTR_ODBC_VERSION, 0, 9999, SQL_ATTR_ANSI_APP}) {
        SQLULEN v = GARBAGE;
        EXPECT_EQ(SQLSetConnectAttr(dbc, unknown, as_value(1), 0), SQL_ERROR);
        EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "HYC00");
        EXPECT_EQ(SQLGetConnectAttr(dbc, unknown, &v, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "HYC00");
        EXPECT_EQ(v, GARBAGE);
    }
}

// The catalog string is placed on the connection directly. A set is refused as read-only with
// 3D000, and a get still returns that string with its length, 5.
TEST_F(Attributes, CurrentCatalogCannotBeChanged) {
    conn->current_catalog = heap_strndup("SALES", 5);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("OTHER"), SQL_NTS),
              SQL_ERROR);
    std::string message;
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc, &message), "3D000");
    EXPECT_EQ(message, "[Kelo Software][QD6 ODBC Driver]Invalid catalog name: This attribute is read-only.");
    char buf[16];
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "SALES");
    EXPECT_EQ(len, 5);
}

// heap_live_blocks counts the driver's live heap blocks, so after two sets only one block more
// than at the start may remain, which shows the replaced copy was freed. With no library set, the
// get returns an empty string and length 0.
TEST_F(Attributes, TranslateLibraryIsTheConnectionsOwnBoundedCopy) {
    const int base = heap_live_blocks();
    char buf[40];
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0);

    EXPECT_EQ(
        SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>("libtranslate-twenty1"), SQL_NTS),
        SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>("short"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), base + 1) << "the replaced copy is freed";
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "short");
    EXPECT_EQ(len, 5);

    // BufferLength 3 holds two characters and a terminator; 01004 is posted, the length still
    // reports all 5, and the 4 bytes past the buffer keep their fill.
    char small[3 + 4];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, small, 3, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "01004");
    EXPECT_STREQ(small, "sh");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::string(small + 3, 4), "####");

    // A length names the bytes to take; nothing past it is read (the buffer below has no NUL).
    auto exact = std::make_unique<char[]>(4);
    std::memcpy(exact.get(), "wxyz", 4);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, exact.get(), 4), SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "wxyz");
    // A length shorter than the string takes only that many bytes: "abc" from "abcdef".
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>("abcdef"), 3), SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "abc");

    // Refused sets keep the string held before.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, 5), SQL_ERROR);
    // Null with a positive length is HY009, and a negative length other than SQL_NTS is HY090.
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "HY009");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>("x"), -7), SQL_ERROR);
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "HY090");
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "abc");
    // Neither refused set allocated or freed a block.
    EXPECT_EQ(heap_live_blocks(), base + 1);
}

// What a rollback does after changes is tested with the scripted peer (exec/).
TEST_F(Attributes, EndTranCommitsNothingAndGrantsARollbackWithNothingToUndo) {
    // Commit succeeds on the environment and on the connection when there is nothing to commit.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    // An environment cannot tell whether one of its connections has changes.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_ERROR);
    EXPECT_EQ(first_state(SQL_HANDLE_ENV, env), "HYC00");
    // The connection has nothing to undo, so its rollback succeeds with autocommit on and again
    // with it off.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    // Each call starts with a clean area.
    EXPECT_EQ(SQLSetConnectAttr(dbc, -12345, nullptr, 0), SQL_ERROR);
    EXPECT_NE(first_state(SQL_HANDLE_DBC, dbc), "");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    // The commit cleared the record left by the refused set.
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "");
    // A handle that is not of the stated type, or a null handle, gives SQL_INVALID_HANDLE.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, env, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, dbc, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
}
}  // namespace
