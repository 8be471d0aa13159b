/*
 * Tests SQLGetInfo against the driver's info table, reading each row's kind and text through
 * info_lookup and info_entries. The fixture allocates an environment and a connection, then writes
 * server version, names and access mode straight into the ConnHandle, so answers can be checked
 * without a session. The tests cover which types are answered, that each answer writes only its
 * own width, numbers by server version, text truncation with 01004, and handle checks. TearDown
 * requires heap_live_blocks to be zero, so every driver block must be freed with the handles,
 * including strings a test attaches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/core.h"
#include "info/info.h"

namespace {
class GetInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        // Gives the environment an ODBC version directly on the handle before the connection is
        // allocated from it.
        static_cast<EnvHandle*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        conn = static_cast<ConnHandle*>(dbc);
    }
    void TearDown() override {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    // Only the major number matters to the numeric cases; minor and release default to 0.
    void set_version(int major, int minor = 0, int release = 0) {
        conn->server_version_major = major;
        conn->server_version_minor = minor;
        conn->server_version_release = release;
    }
    // Passes a buffer length of 0, which numeric answers ignore. Returns 0xFFFFFFFF when the type
    // has no table row, a value no case expects. A u16 answer is read back through its low 16 bits
    // only.
    uint32_t number(SQLUSMALLINT type) {
        const InfoEntry* e = info_lookup(type);
        EXPECT_NE(e, nullptr) << type;
        if (!e) return 0xFFFFFFFF;
        SQLUINTEGER value = 0;
        SQLSMALLINT len = -1;
        EXPECT_EQ(SQLGetInfo(dbc, type, &value, 0, &len), SQL_SUCCESS) << e->name;
        return e->kind == InfoKind::u16 ? static_cast<SQLUSMALLINT>(value) : value;
    }
    std::string text(SQLUSMALLINT type) {
        char buf[128];
        SQLSMALLINT len = -1;
        EXPECT_EQ(SQLGetInfo(dbc, type, buf, sizeof buf, &len), SQL_SUCCESS) << type;
        // The reported length must equal what was stored, which holds only while the answer fits
        // in the 128-byte buffer.
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(std::strlen(buf)));
        return buf;
    }
    // The state array starts zeroed, and "" means no diagnostic record exists. Tests use this to
    // show that a plain success leaves nothing behind.
    std::string state() {
        SQLCHAR st[6] = {}, msg[256];
        SQLINTEGER native;
        if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, nullptr) != SQL_SUCCESS)
            return "";
        return reinterpret_cast<char*>(st);
    }
    std::string message() {
        SQLCHAR st[6], msg[256] = {};
        SQLINTEGER native;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, nullptr);
        return reinterpret_cast<char*>(msg);
    }

    SQLHANDLE env = nullptr, dbc = nullptr;
    ConnHandle* conn = nullptr;
};

// The information types the driver answers: 0 to 173 apart from the handles and the
// driver manager's own answers, and the X/Open block 10000 to 10005 plus 10021, 10022.
bool answered(unsigned type) {
    // These seven numbers inside 0 to 173 are refused; every other number in that range must be
    // answered.
    static const std::set<unsigned> refused = {3, 4, 5, 10, 76, 135, 171};
    if (type <= 173) return !refused.count(type);
    return (type >= 10000 && type <= 10005) || type == 10021 || type == 10022;
}

TEST_F(GetInfo, AnswersExactlyTheKnownTypesAndRefusesTheRest) {
    // Walks all 65536 information types. The 0xAB fill and the length of -7 let a refusal prove
    // that it stored nothing at all.
    for (unsigned type = 0; type <= 0xFFFF; ++type) {
        unsigned char buf[8];
        std::memset(buf, 0xAB, sizeof buf);
        SQLSMALLINT len = -7;
        SQLRETURN rc = SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(type), buf, 8, &len);
        if (answered(type)) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << type;
            ASSERT_NE(info_lookup(static_cast<SQLUSMALLINT>(type)), nullptr);
            continue;
        }
        ASSERT_EQ(rc, SQL_ERROR) << type;
        ASSERT_EQ(len, -7) << "nothing stored for " << type;
        ASSERT_EQ(buf[0], 0xAB);
        ASSERT_EQ(state(), "HY096");
        // The full message text is checked for three samples only: two refused numbers inside 0 to
        // 173, and 10023, the first number past 10022.
        if (type == 3 || type == 171 || type == 10023) {
            EXPECT_EQ(message(),
                      "[Kelo Software][QD6 ODBC Driver]Information type out of range: InfoType = " +
                          std::to_string(type));
        }
    }
}

TEST_F(GetInfo, EveryTableRowIsUniqueAndWritesOnlyItsWidth) {
    std::set<unsigned> seen;
    // Each row is queried with 64 bytes of a 72-byte buffer. Since SQL_SUCCESS is required, every
    // text row must be shorter than 64 characters.
    for (const InfoEntry& e : info_entries()) {
        EXPECT_TRUE(seen.insert(e.type).second) << "duplicate " << e.name;
        unsigned char buf[72];
        std::memset(buf, 0xAB, sizeof buf);
        SQLSMALLINT len = -1;
        ASSERT_EQ(SQLGetInfo(dbc, e.type, buf, 64, &len), SQL_SUCCESS) << e.name;
        // A text row's width counts its terminator. For example, an 11-character name gives a
        // width of 12, and byte 12 must still be 0xAB.
        size_t width = e.kind == InfoKind::u16   ? 2
                       : e.kind == InfoKind::u32 ? 4
                                                 : static_cast<size_t>(len) + 1;
        if (e.kind != InfoKind::text) {
            EXPECT_EQ(len, static_cast<SQLSMALLINT>(width)) << e.name;
        } else {
            EXPECT_EQ(std::strlen(reinterpret_cast<char*>(buf)), static_cast<size_t>(len)) << e.name;
        }
        EXPECT_EQ(buf[width], 0xAB) << e.name << " wrote past its width";
    }
}

struct NumberCase {
    SQLUSMALLINT type;
    int server_version;
    uint32_t expected;
};

TEST_F(GetInfo, NumericAnswersFollowTheServerVersion) {
    const NumberCase cases[] = {
        {SQL_MAX_CONCURRENT_ACTIVITIES, 0, 20},
        {SQL_MAX_CONCURRENT_ACTIVITIES, 3, 0},
        {SQL_MAX_DRIVER_CONNECTIONS, 0, 100},
        {SQL_MAX_DRIVER_CONNECTIONS, 6, 0},
        {SQL_FETCH_DIRECTION, 0, 1},
        {SQL_FETCH_DIRECTION, 3, 63},
        {SQL_STRING_FUNCTIONS, 3, 0},
        {SQL_STRING_FUNCTIONS, 4, 2048},
        {SQL_CONVERT_FUNCTIONS, 4, 2},
        {SQL_POSITIONED_STATEMENTS, 0, 0},
        {SQL_POSITIONED_STATEMENTS, 3, 7},
        {SQL_ALTER_TABLE, 3, 0},
        {SQL_ALTER_TABLE, 4, 576},
        {SQL_DATETIME_LITERALS, 3, 3},
        {SQL_CREATE_TABLE, 4, 1},
        {SQL_DROP_TABLE, 3, 0},
        {SQL_SQL92_PREDICATES, 3, 3584},
        {SQL_SQL92_STRING_FUNCTIONS, 5, 238},
        {SQL_SQL92_VALUE_EXPRESSIONS, 4, 2},
        // Block cursors: SQL_CA1_LOCK_NO_CHANGE and SQL_CA1_POS_POSITION on every cursor.
        {SQL_STATIC_CURSOR_ATTRIBUTES1, 0, 577},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, 3, 25159},
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0, 577},
        {SQL_AGGREGATE_FUNCTIONS, 0, 0},
        {SQL_AGGREGATE_FUNCTIONS, 3, 127},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0, 20},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 3, 0},
        {SQL_SCROLL_CONCURRENCY, 0, 9},
        {SQL_SCROLL_OPTIONS, 0, 16},
        {SQL_OJ_CAPABILITIES, 0, 113},
        {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0, 80},
        {SQL_QUOTED_IDENTIFIER_CASE, 0, 3},
        {SQL_MAX_INDEX_SIZE, 0, 359},
        {SQL_MAX_ROW_SIZE, 0, 32760},
        {SQL_PARAM_ARRAY_SELECTS, 0, 3},
        {SQL_ASYNC_MODE, 0, 2},
        {SQL_GETDATA_EXTENSIONS, 0, 4},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 0, 2},
        {SQL_TXN_CAPABLE, 0, 0},
        {SQL_IDENTIFIER_CASE, 0, 1},
        {SQL_MAX_CURSOR_NAME_LEN, 0, 18},
        {SQL_MAX_TABLES_IN_SELECT, 4, 15},
        {SQL_MAX_COLUMNS_IN_INDEX, 4, 100},
        {SQL_GROUP_BY, 0, 2},
        {SQL_CURSOR_SENSITIVITY, 4, 0},
    };
    // Each case sets only the major version, so minor and release are 0. Cases run in order on the
    // same connection.
    for (const auto& c : cases) {
        set_version(c.server_version);
        EXPECT_EQ(number(c.type), c.expected) << info_lookup(c.type)->name << " at V=" << c.server_version;
    }
}

TEST_F(GetInfo, NumbersAreStoredWhateverTheBufferLength) {
    // The 0 buffer length is ignored for numbers. The value is stored anyway and the length
    // reported as 4.
    SQLUINTEGER value = 0xFFFFFFFF;
    SQLSMALLINT len = -1;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_MAX_ROW_SIZE, &value, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(value, 32760u);
    EXPECT_EQ(len, 4);
    SQLUSMALLINT small[2] = {0xFFFF, 0xFFFF};
    // A negative buffer length is ignored as well. Only small[0] is written, which shows a u16
    // answer touches exactly 2 bytes.
    EXPECT_EQ(SQLGetInfo(dbc, SQL_MAX_TABLE_NAME_LEN, small, -5, &len), SQL_SUCCESS);
    EXPECT_EQ(small[0], 32);
    EXPECT_EQ(small[1], 0xFFFF);
    EXPECT_EQ(len, 2);
    len = -1;
    // With a null buffer, the size of the answer is still reported.
    EXPECT_EQ(SQLGetInfo(dbc, SQL_MAX_TABLE_NAME_LEN, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 2);
}

TEST_F(GetInfo, TextIsCutToEveryBufferLengthWithoutWritingPastIt) {
    for (SQLUSMALLINT type : {SQL_DRIVER_NAME, SQL_KEYWORDS, SQL_PROCEDURE_TERM}) {
        const std::string full = info_lookup(type)->text;
        // Tries every buffer length from -1 to two past the text's length. A length of 0 or less
        // stores nothing. A shorter length keeps length minus 1 characters plus a terminator. The
        // text fits only when the buffer is longer than it, because the terminator needs one byte.
        for (int buflen = -1; buflen <= static_cast<int>(full.size()) + 2; ++buflen) {
            char buf[40];
            std::memset(buf, '#', sizeof buf);
            char* area = buf + 8;  // guard bytes on both sides
            SQLSMALLINT len = -1;
            SQLRETURN rc = SQLGetInfo(dbc, type, area, static_cast<SQLSMALLINT>(buflen), &len);
            const bool fits = static_cast<int>(full.size()) < buflen;
            EXPECT_EQ(rc, fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << full << " in " << buflen;
            EXPECT_EQ(state(), fits ? "" : "01004");
            // The full length is reported whether or not the text was cut.
            EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
            const int stored = buflen <= 0 ? 0 : std::min<int>(buflen, static_cast<int>(full.size()) + 1);
            if (stored > 0) {
                EXPECT_EQ(std::string(area), full.substr(0, stored - 1));
            }
            // Eight guard bytes before the area and every byte after the stored part must keep
            // their '#' fill.
            for (int i = 0; i < 40; ++i) {
                if (i < 8 || i >= 8 + stored) {
                    ASSERT_EQ(buf[i], '#') << "byte " << i - 8 << " written, buflen " << buflen;
                }
            }
        }
    }
}

TEST_F(GetInfo, DriverNameInFiveBytes) {
    // Five bytes hold four characters and the terminator. The reported 11 is the full length, and
    // a success with info carries the truncation message.
    char buf[5];
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_NAME, buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "qd6o");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(message(), "[Kelo Software][QD6 ODBC Driver]String data, right truncated");
}

TEST_F(GetInfo, ConnectionAnswersBeforeAndAfterASession) {
    EXPECT_EQ(text(SQL_DATA_SOURCE_NAME), "");
    EXPECT_EQ(text(SQL_USER_NAME), "");
    EXPECT_EQ(text(SQL_DATABASE_NAME), "");
    EXPECT_EQ(text(SQL_DBMS_VER), "00.00.0000");
    EXPECT_EQ(text(SQL_DATA_SOURCE_READ_ONLY), "N");

    // The strings come from heap_strndup, so freeing the connection must release them for
    // TearDown's zero live blocks.
    conn->data_source_name = heap_strndup("SALES", 5);
    conn->user_name = heap_strndup("JANE", 4);
    conn->current_catalog = heap_strndup("SALES", 5);
    conn->access_mode = SQL_MODE_READ_ONLY;
    // Each part is zero-padded to two, two and four digits: 5, 1, 12 gives "05.01.0012".
    set_version(5, 1, 12);
    EXPECT_EQ(text(SQL_DATA_SOURCE_NAME), "SALES");
    EXPECT_EQ(text(SQL_USER_NAME), "JANE");
    EXPECT_EQ(text(SQL_DATABASE_NAME), "SALES");
    EXPECT_EQ(text(SQL_DBMS_VER), "05.01.0012");
    EXPECT_EQ(text(SQL_DATA_SOURCE_READ_ONLY), "Y");
    EXPECT_EQ(text(SQL_DRIVER_ODBC_VER), "03.80");
    EXPECT_EQ(text(SQL_SEARCH_PATTERN_ESCAPE), "\\");
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), " ");

    // A version far outside the range still fits the answer without overflowing it.
    set_version(-2147483647 - 1, 2147483647, -2147483647 - 1);
    // The 34-character result still fits text's 128-byte buffer, so its length check holds.
    std::string wide = text(SQL_DBMS_VER);
    EXPECT_EQ(wide, "-2147483648.2147483647.-2147483648");
}

// A null handle and an environment handle in place of a connection are both refused as invalid
// handles. Freeing the environment must leave no live blocks.
TEST(GetInfoHandles, ForeignHandleIsRefused) {
    EXPECT_EQ(SQLGetInfo(nullptr, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    SQLHANDLE env;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLGetInfo(env, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}
}  // namespace
