/*
 * Checks the diagnostic area and the two ODBC calls that read it. diag_add keeps the first three
 * records in arrival order, each with its text cut to 160 characters. SQLGetDiagRec and
 * SQLGetDiagField return those records with the driver's tags prefixed to the text, apply ODBC's
 * record-number and buffer-length rules, and add no record of their own. The DiagCalls fixture
 * builds an environment, connection and statement with the raw handle calls. On teardown it
 * requires the driver heap to hold no live blocks, so freeing the handles must release what they
 * own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"

namespace {
std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

struct DiagAddCase {
    size_t message_len;
    size_t detail_len;  // SIZE_MAX = no detail
    std::string expected;
};

TEST(DiagAdd, MessageAndDetailAreCutToTheLimit) {
    // The stored text is at most 160 characters: the message is cut first, and ': ' plus the
    // detail is appended only if at least one detail character fits, so 157 + 2 + 1 = 160 keeps
    // one 'd' while 158 drops the separator too.
    const DiagAddCase cases[] = {
        {150, 50, repeat('m', 150) + ": " + repeat('d', 8)},
        {157, 5, repeat('m', 157) + ": " + repeat('d', 1)},
        {158, 5, repeat('m', 158)},
        {200, SIZE_MAX, repeat('m', 160)},
        {10, SIZE_MAX, repeat('m', 10)},
        {0, 3, ": ddd"},
    };
    for (const auto& c : cases) {
        DiagArea area{};
        std::string message = repeat('m', c.message_len);
        std::string detail = c.detail_len == SIZE_MAX ? "" : repeat('d', c.detail_len);
        diag_add(&area, "HY000", message.c_str(), c.detail_len == SIZE_MAX ? nullptr : detail.c_str(), 7);
        ASSERT_EQ(area.record_count, 1);
        EXPECT_EQ(std::string(area.records[0].message), c.expected) << c.message_len << "/" << c.detail_len;
        EXPECT_EQ(area.records[0].native_error, 7);
        // Records from diag_add carry column and row numbers of -2, which SQL_DIAG_COLUMN_NUMBER
        // reports as SQL_COLUMN_NUMBER_UNKNOWN.
        EXPECT_EQ(area.records[0].column_number, -2);
        EXPECT_EQ(area.records[0].row_number, -2);
    }
}

TEST(DiagAdd, KeepsTheFirstThreeRecords) {
    DiagArea area{};
    // The fourth record is dropped, not the oldest, so the area still ends with 42000.
    for (const char* state : {"01004", "HY000", "42000", "08S01"}) diag_add(&area, state, "x");
    EXPECT_EQ(area.record_count, 3);
    EXPECT_STREQ(area.records[2].sqlstate, "42000");
    diag_clear(&area);
    EXPECT_EQ(area.record_count, 0);
    diag_add(nullptr, "HY000", "dropped");  // a null area is allowed
}

TEST(DiagOrigins, ClassAndSubclass) {
    struct {
        const char* state;
        const char* cls;
        const char* sub;
    } cases[] = {
        {"IM002", "ODBC 3.0", "ODBC 3.0"}, {"08S01", "ISO 9075", "ODBC 3.0"},
        {"42000", "ISO 9075", "ISO 9075"}, {"HYT00", "ISO 9075", "ODBC 3.0"},
        {"HY000", "ISO 9075", "ISO 9075"}, {"IM009", "ODBC 3.0", "ISO 9075"},
        {"01S07", "ISO 9075", "ODBC 3.0"}, {"42S22", "ISO 9075", "ODBC 3.0"},
    };
    // Class and subclass origins are judged separately: IM009 gets an ODBC class with an ISO
    // subclass, and 08S01 the reverse.
    for (const auto& c : cases) {
        EXPECT_STREQ(diag_class_origin(c.state), c.cls) << c.state;
        EXPECT_STREQ(diag_subclass_origin(c.state), c.sub) << c.state;
    }
}

class DiagCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        static_cast<EnvHandle*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        area = &static_cast<StmtHandle*>(stmt)->diagnostics;
    }
    void TearDown() override {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    DiagArea* area = nullptr;
};

// Vendor and component tags that both read calls put before every message text.
const std::string kTags = "[Kelo Software][QD6 ODBC Driver]";

TEST_F(DiagCalls, GetDiagRecAppliesTheBufferRuleAtEverySize) {
    diag_add(area, "42000", "Syntax error");
    const std::string full = kTags + "Syntax error";
    // Tries every buffer length from 0 to two past the 44-character text; the text starts at buf +
    // 4, so four guard bytes sit before it.
    for (int buflen = 0; buflen <= static_cast<int>(full.size()) + 2; ++buflen) {
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        SQLSMALLINT len = -1;
        SQLCHAR state[6];
        SQLINTEGER native = -1;
        SQLRETURN rc =
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, reinterpret_cast<SQLCHAR*>(buf + 4),
                          static_cast<SQLSMALLINT>(buflen), &len);
        // The reported length is always the full 44, whatever the buffer; only a buffer of 45 or
        // more leaves room for the terminator and returns SQL_SUCCESS.
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
        EXPECT_STREQ(reinterpret_cast<char*>(state), "42000");
        EXPECT_EQ(native, 0);
        EXPECT_EQ(rc, buflen > static_cast<int>(full.size()) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << buflen;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], '#');
        for (int i = 4 + buflen; i < 80; ++i)
            ASSERT_EQ(buf[i], '#') << "write past the buffer at size " << buflen;
        // A buffer of n bytes holds n - 1 characters and a terminator, so size 44 stores 43; size
        // 0 writes nothing at all.
        if (buflen > 0) {
            size_t stored = std::min<size_t>(full.size(), buflen - 1);
            EXPECT_EQ(std::string(buf + 4), full.substr(0, stored));
        }
    }
    EXPECT_EQ(area->record_count, 1) << "reading diagnostics adds no record";
}

TEST_F(DiagCalls, GetDiagRecRecordNumbers) {
    SQLCHAR buf[100];
    // With no records, record 1 is SQL_NO_DATA; once records exist, record 0 and a negative buffer
    // length are errors and a number past the count is SQL_NO_DATA.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, buf, 100, nullptr), SQL_NO_DATA);
    diag_add(area, "01004", "first");
    diag_add(area, "HY000", "second");
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 0, nullptr, nullptr, buf, 100, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, buf, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 3, nullptr, nullptr, buf, 100, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, nullptr, nullptr, buf, 100, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), kTags + "second");
    // An unknown handle type is an error, while a known type that does not match the handle is
    // SQL_INVALID_HANDLE.
    EXPECT_EQ(SQLGetDiagRec(99, stmt, 1, nullptr, nullptr, buf, 100, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, stmt, 1, nullptr, nullptr, buf, 100, nullptr),
              SQL_INVALID_HANDLE);
}

TEST_F(DiagCalls, GetDiagFieldHeaderAndRecordFields) {
    diag_add(area, "08S01", "Communication link failure", "socket disconnected", 3);
    area->row_count = 12;
    SQLINTEGER n = 0;
    SQLSMALLINT len = 0;
    // Header fields take record 0; the integer header reports its 4-byte size in the length
    // argument.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &n, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -1);
    // SQL_DIAG_ROW_COUNT exists only on a statement, and a header field such as
    // SQL_DIAG_RETURNCODE asked of record 1 is an error.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_RETURNCODE, &n, 0, nullptr), SQL_ERROR);

    char text[200];
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(text), kTags + "Communication link failure: socket disconnected");
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "ODBC 3.0");
    // A 3-byte buffer holds two state characters and the terminator; the length still reports all
    // five.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, text, 3, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "08");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, SQL_COLUMN_NUMBER_UNKNOWN);
    // Past the last record a record field gives SQL_NO_DATA, but record 0 for a record field is an
    // error.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_SQLSTATE, text, sizeof text, &len),
              SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_SQLSTATE, text, sizeof text, &len),
              SQL_ERROR);
}

TEST_F(DiagCalls, ServerNameComesFromTheConnectionAndChangesNothing) {
    auto* conn = static_cast<ConnHandle*>(dbc);
    conn->data_source_name = heap_strndup("salesdb", 7);
    diag_add(&conn->diagnostics, "01000", "first");
    diag_add(&conn->diagnostics, "01000", "second");
    char text[64];
    SQLSMALLINT len = 0;
    // The statement's own area is empty, so its record 1 does not exist even though the connection
    // has records.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &len),
              SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "salesdb");
    // Reading the server name left the connection's second record in place.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text),
                            sizeof text, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(text), kTags + "second");
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &len),
              SQL_NO_DATA);
}
}  // namespace
