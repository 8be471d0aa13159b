/*
 * Tests the driver's connection-string parser, the output string and truncation rules of
 * SQLDriverConnect, and the installer's lookups of the default password and profile strings.
 * parsed() runs parse_connection_string over a buffer of explicit length and flattens each
 * recognised key slot into "key as written|value", so table cases can compare whole maps. The
 * DriverConnect fixture allocates an ODBC 3 environment and connection for every test and tears
 * them down afterwards. Its connect() fills the output buffer with '#' so that any write past the
 * size given to the driver shows up. ScriptedPeer provides a server to connect to and
 * TempOdbcConfig a private configuration, both scoped to the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/core.h"
#include "odbc_config.h"
#include "scripted_peer.h"
#include "setup/setup.h"

namespace {
// Indexed by the slot number k, so the order must match the slots of ParsedConnString::entries up
// to KEY_COUNT, or entries would be reported under the wrong name.
const char* key_names[] = {"DSN",       "UID",        "PWD",    "DATABASE", "SERVER",  "SERVERPORT",
                           "LOCALPORT", "ENCRYPTION", "DRIVER", "FILEDSN",  "SAVEFILE"};

// "NAME=key as written|value" for every recognised key.
std::map<std::string, std::string> parsed(const std::string& text) {
    ParsedConnString p;
    // The length is passed explicitly, so the parser never relies on the NUL that std::string
    // keeps after the text.
    parse_connection_string(text.data(), static_cast<int32_t>(text.size()), &p);
    std::map<std::string, std::string> out;
    for (int k = 0; k < KEY_COUNT; ++k) {
        const ConnStringEntry& e = p.entries[k];
        // A null key marks a slot the string never set. Such slots are left out, so an empty
        // expected map means nothing was recognised.
        if (e.key)
            out[key_names[k]] = std::string(e.key, e.key_length) + "|" + std::string(e.value, e.value_length);
    }
    return out;
}

// Rules shown by the cases: blanks (space, tab, CR, LF, VT, FF) before a key are skipped, but a
// blank before '=' makes the key unknown. Keys match ignoring case, and a later duplicate wins and
// keeps its own spelling. An empty value drops the entry, while inner blanks and every '=' after
// the first stay in the value. Braces are kept but do not shield a ';'. "Password" is not taken as
// PWD, and a key with no '=' or nothing after it is ignored.
TEST(ConnectionString, Grammar) {
    using M = std::map<std::string, std::string>;
    struct Case {
        std::string text;
        M expected;
    } cases[] = {
        {"DSN=Sales;UID=bob;PWD=x", M{{"DSN", "DSN|Sales"}, {"UID", "UID|bob"}, {"PWD", "PWD|x"}}},
        {"DSN=Sales; UID=bob", M{{"DSN", "DSN|Sales"}, {"UID", "UID|bob"}}},
        {" \t\r\n\v\fdsn=a", M{{"DSN", "dsn|a"}}},
        {"UID =bob;DSN=s", M{{"DSN", "DSN|s"}}},
        {"dsn=Sales;Dsn=Other", M{{"DSN", "Dsn|Other"}}},
        {"UID=;DSN=Sales", M{{"DSN", "DSN|Sales"}}},
        {"UID= bob ;", M{{"UID", "UID| bob "}}},
        {"DRIVER={QD};SERVER=h1", M{{"DRIVER", "DRIVER|{QD}"}, {"SERVER", "SERVER|h1"}}},
        {"DRIVER={a;b}", M{{"DRIVER", "DRIVER|{a"}}},
        {"Password=pw;PWD=real", M{{"PWD", "PWD|real"}}},
        {"SERVERPORT=1;SERVER=h;SAVEFILE=f;FILEDSN=g", M{{"SERVERPORT", "SERVERPORT|1"},
                                                         {"SERVER", "SERVER|h"},
                                                         {"SAVEFILE", "SAVEFILE|f"},
                                                         {"FILEDSN", "FILEDSN|g"}}},
        {"LocalPort=0;Encryption=Yes;Database=d",
         M{{"LOCALPORT", "LocalPort|0"}, {"ENCRYPTION", "Encryption|Yes"}, {"DATABASE", "Database|d"}}},
        {"", M{}},
        {";;;", M{}},
        {"DSN", M{}},
        {"DSN=", M{}},
        {"X=1;DSN=a=b", M{{"DSN", "DSN|a=b"}}},
    };
    // Streaming the text names the failing case in the message.
    for (auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ConnectionString, NothingPastTheLengthIsRead) {
    // The buffer ends right after "DS": no terminator, no reading beyond.
    std::string text = "UID=u;DSN=abc";
    ParsedConnString p;
    // With 8 bytes the parser sees "UID=u;DS". The DSN key is cut off before its '=', so its slot
    // must stay unset while UID still parses in full.
    parse_connection_string(text.data(), 8, &p);
    EXPECT_EQ(p.entries[KEY_DSN].key, nullptr);
    ASSERT_NE(p.entries[KEY_UID].key, nullptr);
    EXPECT_EQ(std::string(p.entries[KEY_UID].value, p.entries[KEY_UID].value_length), "u");
}

struct DriverConnect : ::testing::Test {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    void SetUp() override {
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    void TearDown() override {
        // Disconnecting first lets a test that ends while still connected free its handles
        // cleanly. heap_live_blocks then checks that every block the driver allocated during the
        // test was released.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    // size is the buffer length reported to the driver and may be smaller than the real 512-byte
    // array. length receives the full length of the output string.
    SQLRETURN connect(std::string text, std::string* out = nullptr, SQLSMALLINT size = 512,
                      SQLSMALLINT* length = nullptr) {
        char buf[512];
        // After the call, buf[size] must still be '#'. Any other byte there was written beyond the
        // space the driver was given.
        std::memset(buf, '#', sizeof buf);
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                        static_cast<SQLSMALLINT>(text.size()),
                                        reinterpret_cast<SQLCHAR*>(buf), size, length, SQL_DRIVER_NOPROMPT);
        // strnlen keeps the read inside buf when the driver wrote no terminator, as with size 0,
        // where out then holds the '#' fill.
        if (out) *out = std::string(buf, strnlen(buf, sizeof buf));
        // Only sizes below 511 leave a byte inside buf to check. With size 0 the checked byte is
        // buf[0].
        if (size >= 0 && size < 511) {
            EXPECT_EQ(buf[size], '#') << "written past the buffer";
        }
        return rc;
    }
    ConnHandle* conn() const { return static_cast<ConnHandle*>(dbc); }
};

// The output string is rebuilt in the order DSN, UID, PWD, keeping each key's spelling as written
// ("uid"), and ends with ';'. With no DATABASE key, the CONNECT frame carries the data source name
// in the database position while current_catalog stays null.
TEST_F(DriverConnect, OutputStringFromADataSource) {
    qdtest::ScriptedPeer peer;
    qdtest::TempOdbcConfig config;
    config.add_dsn("Sales", {{"Server", "127.0.0.1"}, {"ServerPort", std::to_string(peer.port())}});
    std::string out;
    SQLSMALLINT length = 0;
    // On failure the driver's first diagnostic is printed, so the reason shows in the test log.
    ASSERT_EQ(connect("PWD=pw;uid=bob;DSN=Sales", &out, 512, &length), SQL_SUCCESS)
        << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(out, "DSN=Sales;uid=bob;PWD=pw;");
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(out.size()));
    EXPECT_EQ(conn()->connection_state, CONN_CONNECTED);
    EXPECT_STREQ(conn()->data_source_name, "Sales");
    EXPECT_STREQ(conn()->user_name, "bob");
    EXPECT_EQ(conn()->current_catalog, nullptr);
    EXPECT_EQ(peer.frames("CONNECT").at(0).data, "bob pw DATABASE Sales CLIENT");
    // Disconnecting frees the same handle for the second connect.
    SQLDisconnect(dbc);

    // No user anywhere: the default one, and it shows in the output.
    ASSERT_EQ(connect("UID=;DSN=Sales", &out), SQL_SUCCESS);
    // An empty UID falls back to DEFAULTUSER, and that user is also written into the output
    // string.
    EXPECT_EQ(out, "DSN=Sales;UID=DEFAULTUSER;");
    EXPECT_STREQ(conn()->user_name, "DEFAULTUSER");
}

// With no DSN key the output has no DSN and data_source_name is empty. With no PWD the CONNECT
// frame carries the default password, the same one the installer test below expects. UID comes
// before DATABASE in the output, and the peer's own keys follow.
TEST_F(DriverConnect, DatabaseWithoutDataSource) {
    qdtest::ScriptedPeer peer;
    std::string out;
    ASSERT_EQ(connect("DATABASE=d1;UID=u;" + peer.connection_string(), &out), SQL_SUCCESS);
    EXPECT_EQ(out, "UID=u;DATABASE=d1;" + peer.connection_string());
    EXPECT_STREQ(conn()->data_source_name, "");
    EXPECT_EQ(peer.frames("CONNECT").at(0).data, "u KESTRELZ DATABASE d1 CLIENT");
}

// A string naming only a driver gets DSN=DEFAULT inserted after DRIVER and ends in
// CONN_DRIVER_ONLY with socket 0, so no server is contacted. Statements can be allocated, but
// closing a cursor is refused with HY000, and disconnecting returns the handle to
// CONN_NOT_CONNECTED.
TEST_F(DriverConnect, DriverOnlyStringMakesAConnectionWithoutServer) {
    std::string out;
    ASSERT_EQ(connect("DRIVER={QD};SERVER=h1", &out), SQL_SUCCESS);
    EXPECT_EQ(out, "DRIVER={QD};DSN=DEFAULT;SERVER=h1;");
    EXPECT_EQ(conn()->connection_state, CONN_DRIVER_ONLY);
    EXPECT_EQ(conn()->socket, 0);
    EXPECT_STREQ(conn()->data_source_name, "DEFAULT");
    SQLHSTMT stmt;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto* s = static_cast<StmtHandle*>(stmt);
    // Setting the open-result flag by hand gives SQL_CLOSE a cursor to close, so the call reaches
    // the check on connection type.
    s->state |= STMT_OPEN_RESULT;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_STMT, stmt),
              "HY000 [Kelo Software][QD6 ODBC Driver]Operation not supported for DRIVER type connection");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(conn()->connection_state, CONN_NOT_CONNECTED);
}

// t is 21 ("DRIVER=x;" is 9 bytes, "DSN=DEFAULT;" 12), so the sizes tried are 0, 1, 20, 21 and 22.
// Only 22 holds the text plus its NUL. At 21 the driver keeps 20 characters and the NUL and
// reports 01004. length is 21 in every case.
TEST_F(DriverConnect, Truncation) {
    const std::string expected = "DRIVER=x;DSN=DEFAULT;";
    const SQLSMALLINT t = static_cast<SQLSMALLINT>(expected.size());
    for (SQLSMALLINT size : {SQLSMALLINT(0), SQLSMALLINT(1), SQLSMALLINT(t - 1), t, SQLSMALLINT(t + 1)}) {
        std::string out;
        // The seed -7 shows that length is written on every path, including truncation.
        SQLSMALLINT length = -7;
        SQLRETURN rc = connect("DRIVER=x", &out, size, &length);
        EXPECT_EQ(length, t);
        if (size > t) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(out, expected);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << size;
            EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc),
                      "01004 [Kelo Software][QD6 ODBC Driver]String data, right truncated");
            // Size 0 writes nothing, so out would hold only the '#' fill and is not compared.
            if (size > 0) {
                EXPECT_EQ(out, expected.substr(0, size - 1));
            }
        }
        // A truncated output still leaves the connection made, so each round disconnects before
        // reusing the handle.
        SQLDisconnect(dbc);
    }
    // Without an output buffer only the length comes back.
    SQLSMALLINT length = 0;
    char in[] = "DRIVER=x";
    // SQL_NTS has the driver measure the input up to its NUL. With no output buffer there is
    // nothing to cut, so the call returns plain SQL_SUCCESS and only the length is filled.
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in), SQL_NTS, nullptr, 0, &length,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(length, t);
}

TEST_F(DriverConnect, SaveFileNeedsTheDialog) {
    // SAVEFILE under SQL_DRIVER_NOPROMPT with no window handle fails with IM008 and native code
    // -1, and the connection stays unmade.
    EXPECT_EQ(connect("DRIVER={QD};SAVEFILE=new.dsn"), SQL_ERROR);
    SQLINTEGER native = 0;
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc, &native),
              "IM008 [Kelo Software][QD6 ODBC Driver]Dialog failed");
    EXPECT_EQ(native, -1);
    EXPECT_EQ(conn()->connection_state, CONN_NOT_CONNECTED);
}

TEST(Installer, DefaultPasswordSetting) {
    // One byte beyond MAX_PASSWORD holds the terminator of a value cut at the limit.
    char buffer[MAX_PASSWORD + 1];
    {
        qdtest::TempOdbcConfig config;
        // In a fresh configuration the built-in 8-character default comes back. Setting the key in
        // ODBCINST.INI replaces it, and the return value is the length written.
        EXPECT_EQ(default_password(buffer), 8);
        EXPECT_STREQ(buffer, "KESTRELZ");
        config.set("ODBCINST.INI", DRIVER_SETTINGS_SECTION, DEFAULT_PASSWORD_KEY, "changed");
        EXPECT_EQ(default_password(buffer), 7);
        EXPECT_STREQ(buffer, "changed");
        // For a 100-character value the bounds check only that the cut stays inside the buffer and
        // that the return value matches the string actually written.
        config.set("ODBCINST.INI", DRIVER_SETTINGS_SECTION, DEFAULT_PASSWORD_KEY, std::string(100, 'p'));
        // Cut to fit the buffer, never past it.
        int32_t n = default_password(buffer);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer)));
        EXPECT_GE(n, 60);
        EXPECT_LE(n, MAX_PASSWORD);
    }
}

TEST(Installer, ProfileStrings) {
    qdtest::TempOdbcConfig config;
    config.add_dsn("Sales", {{"Server", "db.example"}, {"ServerPort", "9999"}});
    char buf[8];
    // The return value counts the characters copied, without the NUL. With an 8-byte buffer the
    // 9-character Server value keeps 7 characters, and a missing key or data source returns 0.
    EXPECT_EQ(installer_get_string("Sales", "ServerPort", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "9999");
    EXPECT_EQ(installer_get_string("Sales", "Server", buf, sizeof buf), 7);  // cut to fit
    EXPECT_STREQ(buf, "db.exam");
    EXPECT_EQ(installer_get_string("Sales", "Missing", buf, sizeof buf), 0);
    EXPECT_EQ(installer_get_string("Nobody", "Server", buf, sizeof buf), 0);
}
}  // namespace
