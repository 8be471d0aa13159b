/*
 * Tests resolve_connect_settings, which turns a ConnectParams of slot values and explicit lengths
 * into a ResolvedConnect and reports a failure as a negative return with a diagnostic record. Each
 * test fills only the slots it cares about, then checks either the resolved settings or the first
 * diagnostic message. resolve drives the server and port cases. params_for and a TempOdbcConfig
 * data source drive the cases where a connection-string value and a data source entry are merged.
 * The cases are tables of caller input, expected return code and expected result, so a new case is
 * one more row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "odbc_config.h"
#include "setup/setup.h"

namespace {

// What one resolution yields: the return code, the resolved host and port, and the first
// diagnostic message, which is empty when the area holds no record.
struct Resolved {
    int rc;
    std::string host;
    int32_t port;
    std::string diagnostic;
};

// Builds params with a one-character database and the given server and SERVERPORT texts. An empty
// server_port gives a zero-length slot. The slots point into the caller's strings, which stay
// alive for the whole call.
Resolved resolve(const std::string& server, const std::string& server_port = "") {
    ConnectParams p{};
    p.value[SLOT_DATABASE] = "d";
    p.length[SLOT_DATABASE] = 1;
    p.value[SLOT_SERVER] = server.data();
    p.length[SLOT_SERVER] = static_cast<int32_t>(server.size());
    p.value[SLOT_SERVERPORT] = server_port.data();
    p.length[SLOT_SERVERPORT] = static_cast<int32_t>(server_port.size());
    DiagArea area{};
    ResolvedConnect r;
    // Host and port are copied even when resolution fails; the test compares them only for rc 0.
    Resolved out{resolve_connect_settings(&p, &r, &area), r.settings.host, r.settings.port, ""};
    // Only the first record is kept, and each error row expects exactly its message.
    if (area.record_count) out.diagnostic = area.records[0].message;
    return out;
}

// The data source's name and a server, as a connection string that names both gives them.
ConnectParams params_for(const char* dsn) {
    ConnectParams p{};
    p.value[SLOT_DSN] = dsn;
    p.length[SLOT_DSN] = static_cast<int32_t>(std::strlen(dsn));
    p.value[SLOT_SERVER] = "127.0.0.1";
    p.length[SLOT_SERVER] = 9;
    return p;
}

// The host and port are split here, once; transport receives a bare host and the port.
TEST(ConnectSettings, TheServerStringIsSplitOnceAndItsPortWins) {
    // Every malformed port after a colon shares this one message.
    const std::string bad_port =
        "Client unable to establish connection: invalid server port number specified";
    struct Case {
        std::string server, server_port;
        int rc;
        std::string host;
        int32_t port;
        std::string diagnostic;
    } cases[] = {
        {"db.example", "", 0, "db.example", 9584, ""},
        {"127.0.0.1:7001", "", 0, "127.0.0.1", 7001, ""},
        {"127.0.0.1:7001", "1", 0, "127.0.0.1", 7001, ""},  // the colon's port wins over SERVERPORT
        {"127.0.0.1", "7002", 0, "127.0.0.1", 7002, ""},
        {"127.0.0.1:70000", "", -1, "", 0, bad_port},
        {"127.0.0.1:12x", "", -1, "", 0, bad_port},
        {"127.0.0.1:", "", -1, "", 0, bad_port},
        {":7001", "", -1, "", 0, "Client unable to establish connection: server name not specified"},
    };
    // The server text is streamed with each failed expectation so the failing row can be
    // identified.
    for (const Case& c : cases) {
        Resolved r = resolve(c.server, c.server_port);
        EXPECT_EQ(r.rc, c.rc) << c.server;
        EXPECT_EQ(r.diagnostic, c.diagnostic) << c.server;
        // After a failure, host and port are left unchecked.
        if (c.rc == 0) {
            EXPECT_EQ(r.host, c.host) << c.server;
            EXPECT_EQ(r.port, c.port) << c.server;
        }
    }
}

// The caller's UID "me" wins over the entry's, while password, database, server and encryption
// come from the data source Sales. With Encryption "y" the expected port is 9585, whereas the
// first test expects 9584 when no port and no encryption are given.
TEST(ConnectSettings, TheDataSourceFillsOnlyWhatTheCallerLeftEmpty) {
    qdtest::TempOdbcConfig config;
    config.add_dsn("Sales", {{"Server", "10.0.0.9   "},
                             {"Database", "salesdb"},
                             {"UID", "inifolk"},
                             {"Password", "inipass"},
                             {"Encryption", "y"}});
    ConnectParams p{};
    p.value[SLOT_DSN] = "Sales";
    p.length[SLOT_DSN] = 5;
    p.value[SLOT_UID] = "me";
    p.length[SLOT_UID] = 2;
    DiagArea area{};
    ResolvedConnect r;
    ASSERT_EQ(resolve_connect_settings(&p, &r, &area), 0);
    EXPECT_EQ(r.settings.user, "me");
    EXPECT_EQ(r.settings.password, "inipass");
    EXPECT_EQ(r.settings.database, "salesdb");
    EXPECT_STREQ(r.settings.host, "10.0.0.9");  // trailing blanks of the entry dropped
    EXPECT_TRUE(r.settings.encrypt);
    EXPECT_EQ(r.settings.port, 9585);
    EXPECT_TRUE(r.settings.listening);
}

// Each value comes from the caller if given, else from the data source, else from the defaults
// Latin-1 and false. Text sets utf-8 and Yes. Other has no section, so its rows show the defaults
// and how caller text is read: surrounding blanks are ignored (" UTF8 "), "Latin-1" and "Latin1"
// both give CHARSET_LATIN1, "y" counts as true, and an unknown name such as koi8-r gives -1.
TEST(ConnectSettings, CharsetAndTrimTrailingBlanks) {
    qdtest::TempOdbcConfig config;
    config.add_dsn("Text", {{"Server", "127.0.0.1"}, {"Charset", "utf-8"}, {"TrimTrailingBlanks", "Yes"}});
    struct Case {
        const char* dsn;
        const char* charset;  // the caller's value, which wins over the data source's
        const char* trim;
        int rc;
        AppCharset expected_charset;
        bool expected_trim;
    } cases[] = {
        {"Text", "", "", 0, CHARSET_UTF8, true},
        {"Text", "Latin1", "No", 0, CHARSET_LATIN1, false},
        {"Other", "", "", 0, CHARSET_LATIN1, false},  // the defaults
        {"Other", " UTF8 ", "y", 0, CHARSET_UTF8, true},
        {"Other", "Latin-1", "", 0, CHARSET_LATIN1, false},
        {"Other", "koi8-r", "", -1, CHARSET_LATIN1, false},
    };
    for (const Case& c : cases) {
        ConnectParams p = params_for(c.dsn);
        p.value[SLOT_CHARSET] = c.charset;
        p.length[SLOT_CHARSET] = static_cast<int32_t>(std::strlen(c.charset));
        p.value[SLOT_TRIMTRAILINGBLANKS] = c.trim;
        p.length[SLOT_TRIMTRAILINGBLANKS] = static_cast<int32_t>(std::strlen(c.trim));
        DiagArea area{};
        ResolvedConnect r;
        // ASSERT ends the test on a wrong return code, because the checks below would otherwise
        // read a result that was never filled.
        ASSERT_EQ(resolve_connect_settings(&p, &r, &area), c.rc) << c.dsn << " " << c.charset;
        // A failure is checked through its first diagnostic record instead of the result fields.
        if (c.rc < 0) {
            EXPECT_STREQ(area.records[0].message,
                         "Client unable to establish connection: invalid Charset specified");
            continue;
        }
        EXPECT_EQ(r.app_charset, c.expected_charset) << c.dsn << " " << c.charset;
        EXPECT_EQ(r.trim_trailing_blanks, c.expected_trim) << c.dsn << " " << c.trim;
    }
}

// Same precedence as the other settings. Out-of-range numbers are adjusted rather than rejected: 0
// and -5 resolve to 1, 99999 to 1024, and " 2 " to 2 once trimmed. Only text that is not a number,
// such as "many", fails with -1.
TEST(ConnectSettings, Pipeline) {
    qdtest::TempOdbcConfig config;
    config.add_dsn("Piped", {{"Server", "127.0.0.1"}, {"Pipeline", "64"}});
    struct Case {
        const char* dsn;
        const char* pipeline;  // the caller's value, which wins over the data source's
        int rc;
        int32_t expected;
    } cases[] = {
        {"Piped", "", 0, 64},   {"Piped", "8", 0, 8},     {"Other", "", 0, 1},  // the default
        {"Other", "0", 0, 1},   {"Other", "-5", 0, 1},    {"Other", "99999", 0, 1024},
        {"Other", " 2 ", 0, 2}, {"Other", "many", -1, 0},
    };
    for (const Case& c : cases) {
        ConnectParams p = params_for(c.dsn);
        p.value[SLOT_PIPELINE] = c.pipeline;
        p.length[SLOT_PIPELINE] = static_cast<int32_t>(std::strlen(c.pipeline));
        DiagArea area{};
        ResolvedConnect r;
        ASSERT_EQ(resolve_connect_settings(&p, &r, &area), c.rc) << c.dsn << " " << c.pipeline;
        if (c.rc < 0) {
            EXPECT_STREQ(area.records[0].message,
                         "Client unable to establish connection: invalid Pipeline specified");
            continue;
        }
        EXPECT_EQ(r.settings.pipeline, c.expected) << c.dsn << " " << c.pipeline;
    }
}

}  // namespace
