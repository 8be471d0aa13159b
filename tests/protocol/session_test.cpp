/*
 * Connects and disconnects through the ODBC entry points against a scripted peer, then inspects
 * the ConnHandle and the recorded frames. A connect sends HELLO, START and CONNECT, each on its
 * own peer connection, and the last is opened by the server connecting back. Tests cover version
 * checks, refused parameters, data sources and defaults, timeouts, and cleanup after failure.
 * Leaks are caught by comparing counts of open descriptors before and after, and by
 * heap_live_blocks reaching 0.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/core.h"
#include "odbc_config.h"
#include "protocol/protocol.h"
#include "scripted_peer.h"
#include "transport/transport.h"

using qdtest::Reply;

namespace {
// Counts entries under /proc/self/fd, including "." and ".." and the directory's own descriptor.
// The counts are only compared before and after, so these extra entries cancel out.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

std::string conn_diag(const qdtest::Connected& c) {
    return qdtest::first_diagnostic(SQL_HANDLE_DBC, c.dbc);
}

TEST(Session, ConnectBackAndDisconnect) {
    qdtest::ScriptedPeer peer;
    {
        auto c = qdtest::connect_to(peer);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << conn_diag(*c);
        ConnHandle* conn = c->conn();
        EXPECT_EQ(conn->connection_state, CONN_CONNECTED);
        EXPECT_EQ(std::string(conn->connection_id, 8), "CONN0001");
        EXPECT_EQ(conn->server_version_major, 6);
        EXPECT_EQ(conn->server_version_minor, 1);
        EXPECT_EQ(conn->transport_flags, TRANSPORT_UTF8);
        EXPECT_EQ(conn->keepalive_entry, nullptr);

        auto frames = peer.frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].word(), "HELLO");
        EXPECT_EQ(frames[1].word(), "START");
        EXPECT_EQ(frames[2].word(), "CONNECT");
        // Three connections in turn, the last one opened by the server.
        EXPECT_EQ(frames[0].connection, 0);
        EXPECT_EQ(frames[1].connection, 1);
        EXPECT_EQ(frames[2].connection, 2);
        // stoi reads only the leading number of "port tester". The next line checks that nothing
        // else precedes the user name.
        int port = std::stoi(frames[1].data);
        EXPECT_GT(port, 0);
        EXPECT_EQ(frames[1].data, std::to_string(port) + " tester");
        EXPECT_EQ(frames[2].data, "tester secret DATABASE qdtest CLIENT");
        // No handshake frame carries a connection id yet. Only DISCNCT, later, carries CONN0001.
        for (auto& f : frames) EXPECT_EQ(f.connection_id, "        ");

        ASSERT_EQ(SQLDisconnect(c->dbc), SQL_SUCCESS);
        EXPECT_EQ(conn->socket, -1);
        EXPECT_EQ(conn->connection_state, CONN_NOT_CONNECTED);
        EXPECT_EQ(conn->statements, nullptr);
        c->stmt = nullptr;  // freed by the disconnect
        auto bye = peer.frames("DISCNCT");
        ASSERT_EQ(bye.size(), 1u);
        EXPECT_EQ(bye[0].connection_id, "CONN0001");
        EXPECT_EQ(bye[0].connection, 2);
    }
    // Runs after the Connected object has gone out of scope, so everything the connect allocated
    // has been freed.
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Session, ConnectsToThePortTheServerNames) {
    qdtest::ScriptedPeer peer;
    // LOCALPORT=0 makes the START data begin with "0". The second string also names the server as
    // host:port in a single SERVER value.
    for (std::string extra :
         {std::string("LOCALPORT=0;"), "LOCALPORT=0;SERVER=127.0.0.1:" + std::to_string(peer.port()) + ";"}) {
        peer.clear_frames();
        auto c = qdtest::connect_to(peer, extra);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << conn_diag(*c) << extra;
        auto frames = peer.frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].data, "0 tester");
        EXPECT_EQ(frames[2].word(), "CONNECT");
    }
}

// "6" alone connects as 6.0.0. Versions 2.9 and 7.0.0 fall outside 3 to 6. A wrong prefix or a
// missing number is an invalid hello. After a refused hello, no START is sent and the socket is
// closed.
TEST(Session, HelloVersions) {
    struct Case {
        const char* hello;
        const char* diagnostic;  // null = connects
        int major = 0, minor = 0, release = 0;
    } cases[] = {
        {"Kelo QD 6", nullptr, 6, 0, 0},
        {"Kelo QD 3.2.17", nullptr, 3, 2, 17},
        {"Kelo QD 2.9",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: Kelo QD server "
         "must be version >=3 and <=6",
         0, 0, 0},
        {"Kelo QD 7.0.0",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: Kelo QD "
         "server must be version >=3 and <=6",
         0, 0, 0},
        {"Kelo QD ",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: invalid hello "
         "result",
         0, 0, 0},
        {"Kelo QDx6",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: invalid hello "
         "result",
         0, 0, 0},
        {"Other 6.0",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: invalid hello "
         "result",
         0, 0, 0},
    };
    for (const Case& k : cases) {
        qdtest::PeerOptions o;
        o.hello = k.hello;
        qdtest::ScriptedPeer peer(o);
        auto c = qdtest::connect_to(peer);
        if (!k.diagnostic) {
            ASSERT_EQ(c->connect_result, SQL_SUCCESS) << conn_diag(*c);
            EXPECT_EQ(c->conn()->server_version_major, k.major);
            EXPECT_EQ(c->conn()->server_version_minor, k.minor);
            EXPECT_EQ(c->conn()->server_version_release, k.release);
        } else {
            EXPECT_EQ(c->connect_result, SQL_ERROR);
            EXPECT_EQ(conn_diag(*c), k.diagnostic);
            EXPECT_EQ(peer.frames("START").size(), 0u);
            EXPECT_EQ(c->conn()->socket, -1);
        }
    }
}

TEST(Session, StartReplyWithoutPortLeavesNoSocketOpen) {
    qdtest::ScriptedPeer peer;
    const int before = open_descriptors();
    // Each reply lacks a usable port: there is none, it is 0, it is past 65535, or it overflows.
    // Every one ends in the invalid data length diagnostic.
    for (const char* reply : {"no port here", "port 0", "port 70000", "port 99999999999999"}) {
        peer.queue("START", Reply::ok(reply));
        auto c = qdtest::connect_to(peer, "LOCALPORT=0;");
        EXPECT_EQ(c->connect_result, SQL_ERROR);
        EXPECT_EQ(conn_diag(*c),
                  "08S01 [Kelo Software][QD6 ODBC Driver]Communication link failure, invalid data length")
            << reply;
    }
    // The peer closes its ends as it notices; the driver must have closed all of its own.
    EXPECT_TRUE(peer.wait_until([&] { return open_descriptors() == before; }))
        << open_descriptors() << " vs " << before;
}

TEST(Session, FailedStartOrLoginClosesEverything) {
    qdtest::ScriptedPeer peer;
    const int before = open_descriptors();
    // A server error on START or on CONNECT is passed through as the server's state and message,
    // behind the driver's prefix.
    peer.queue("START", Reply::error("28000", "no such user"));
    auto c = qdtest::connect_to(peer);
    EXPECT_EQ(conn_diag(*c), "28000 [Kelo Software][QD6 ODBC Driver]no such user");
    peer.queue("CONNECT", Reply::error("28000", "bad password"));
    auto d = qdtest::connect_to(peer);
    EXPECT_EQ(conn_diag(*d), "28000 [Kelo Software][QD6 ODBC Driver]bad password");
    EXPECT_EQ(d->conn()->socket, -1);
    EXPECT_EQ(d->conn()->connection_state, CONN_NOT_CONNECTED);
    EXPECT_TRUE(peer.wait_until([&] { return open_descriptors() == before; }))
        << open_descriptors() << " vs " << before;
}

TEST(Session, ParameterErrors) {
    qdtest::ScriptedPeer peer;
    const std::string server_port =
        "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: "
        "invalid server port number specified";
    const std::string local_port =
        "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: "
        "invalid local port number specified";
    // Every case is refused before any frame is sent. They cover a missing server name, and server
    // ports 0, 65536, non-numeric or negative, whether given as SERVERPORT or after a colon. They
    // also cover local ports -1, 65536 or non-numeric, a DATABASE of 2017 characters, and a DSN
    // name of 2048 characters.
    struct Case {
        std::string text, diagnostic;
    } cases[] = {
        {"DATABASE=d;SERVERPORT=9584",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish "
         "connection: server name not specified"},
        {"DATABASE=d;SERVER=:9584",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish "
         "connection: server name not specified"},
        {"DATABASE=d;SERVER=h;SERVERPORT=0", server_port},
        {"DATABASE=d;SERVER=h;SERVERPORT=65536", server_port},
        {"DATABASE=d;SERVER=h;SERVERPORT=12a", server_port},
        {"DATABASE=d;SERVER=h;SERVERPORT=-5", server_port},
        {"DATABASE=d;SERVER=h:0", server_port},
        {"DATABASE=d;SERVER=h:70000", server_port},
        {"DATABASE=d;SERVER=h:", server_port},
        {"DATABASE=d;SERVER=h;LOCALPORT=-1", local_port},
        {"DATABASE=d;SERVER=h;LOCALPORT=65536", local_port},
        {"DATABASE=d;SERVER=h;LOCALPORT=x", local_port},
        {"DATABASE=" + std::string(2017, 'd') + ";SERVER=h;UID=u;PWD=p",
         "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection, data too long"},
        {"DSN=" + std::string(2048, 'n') + ";SERVER=h",
         "IM010 [Kelo Software][QD6 ODBC Driver]Data source name too long"},
    };
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    for (auto& k : cases) {
        EXPECT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(k.text.data()), SQL_NTS, nullptr,
                                   0, nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc), k.diagnostic) << k.text.substr(0, 60);
    }
    EXPECT_EQ(peer.frames().size(), 0u);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Session, PasswordIsQuotedAndDefaultsApply) {
    qdtest::ScriptedPeer peer;
    {
        // The password holds a blank and a quote. It is sent quoted by the same rule as
        // quote_token: pa" ss\"word".
        auto c = qdtest::connect_to(peer, "PWD=pa ss\"word;");
        ASSERT_EQ(c->connect_result, SQL_SUCCESS);
        EXPECT_EQ(peer.frames("CONNECT").at(0).data, "tester pa\" ss\\\"word\" DATABASE qdtest CLIENT");
    }
    peer.clear_frames();
    qdtest::TempOdbcConfig config;
    // With no UID or PWD, the user becomes DEFAULTUSER. The password is the DefaultPassword
    // setting when one exists, and otherwise KESTRELZ.
    for (const char* setting : {"", "OTHERPASS"}) {
        if (*setting) config.set("ODBCINST.INI", "QD6ODBC", "DefaultPassword", setting);
        peer.clear_frames();
        std::string text = "DATABASE=d1;" + peer.connection_string();
        SQLHENV env;
        SQLHDBC dbc;
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        ASSERT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        // Compares what follows the first blank, so the local port that START begins with does not
        // matter.
        EXPECT_EQ(peer.frames("START").at(0).data.substr(peer.frames("START").at(0).data.find(' ')),
                  " DEFAULTUSER");
        EXPECT_EQ(peer.frames("CONNECT").at(0).data,
                  std::string("DEFAULTUSER ") + (*setting ? setting : "KESTRELZ") + " DATABASE d1 CLIENT");
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

TEST(Session, SqlConnectReadsTheDataSource) {
    qdtest::ScriptedPeer peer;
    qdtest::TempOdbcConfig config;
    config.add_dsn("Sales", {{"Server", "127.0.0.1"},
                             {"ServerPort", std::to_string(peer.port())},
                             {"Database", "salesdb"},
                             {"UID", "inifolk"},
                             {"Password", "inipass"}});
    config.add_dsn("Elsewhere", {{"Server", "127.0.0.1:" + std::to_string(peer.port())}, {"LocalPort", "0"}});
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    auto* conn = static_cast<ConnHandle*>(dbc);

    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"Sales", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
        << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
    // User, password and database all come from the data source. current_catalog takes the data
    // source name, while user_name stays null because no user argument was given.
    EXPECT_EQ(peer.frames("CONNECT").back().data, "inifolk inipass DATABASE salesdb CLIENT");
    EXPECT_STREQ(conn->data_source_name, "Sales");
    EXPECT_STREQ(conn->current_catalog, "Sales");
    EXPECT_EQ(conn->user_name, nullptr);
    // A second connect on an open handle fails with 08002 and leaves that connection in place.
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)"Sales", SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc).substr(0, 5), "08002");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_STREQ(conn->current_catalog, "Sales");  // kept until the handle is freed

    // Arguments win over the data source; the catalog string of the last connect replaces the old one.
    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"Elsewhere", 9, (SQLCHAR*)"me", SQL_NTS, (SQLCHAR*)"mine", 4),
              SQL_SUCCESS)
        << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
    // UID and PWD from the arguments replace the data source's. "Elsewhere" has no Database entry,
    // so its name is sent as the database.
    EXPECT_EQ(peer.frames("CONNECT").back().data, "me mine DATABASE Elsewhere CLIENT");
    EXPECT_EQ(peer.frames("START").back().data, "0 me");
    EXPECT_STREQ(conn->current_catalog, "Elsewhere");
    EXPECT_STREQ(conn->user_name, "me");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Disconnect clears user_name and data_source_name, but current_catalog was kept after the
    // earlier disconnect.
    EXPECT_EQ(conn->user_name, nullptr);
    EXPECT_EQ(conn->data_source_name, nullptr);

    // An empty name connects to the data source DEFAULT, which has no entries here.
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)"", 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc),
              "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: server name not "
              "specified");
    config.add_dsn("DEFAULT", {{"Server", "127.0.0.1"}, {"ServerPort", std::to_string(peer.port())}});
    // A null name selects DEFAULT just as the empty name did, and is then stored as an empty
    // data_source_name.
    ASSERT_EQ(SQLConnect(dbc, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(peer.frames("CONNECT").back().data, "DEFAULTUSER KESTRELZ DATABASE DEFAULT CLIENT");
    EXPECT_STREQ(conn->data_source_name, "");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    EXPECT_EQ(heap_live_blocks(), 0);
}

// DISCNCT gets an error reply. SQLDisconnect reports it, yet still closes the socket, frees the
// statements and resets the state.
TEST(Session, FailedDisconnectStillClosesAndFrees) {
    qdtest::ScriptedPeer peer;
    peer.queue("DISCNCT", Reply::error("HY000", "busy"));
    auto c = qdtest::connect_to(peer);
    ASSERT_EQ(c->connect_result, SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(c->dbc), SQL_ERROR);
    c->stmt = nullptr;
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, c->dbc), "HY000 [Kelo Software][QD6 ODBC Driver]busy");
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(c->conn()->statements, nullptr);
    EXPECT_EQ(c->conn()->connection_state, CONN_NOT_CONNECTED);
}

TEST(Session, StalledServerIsBoundedByTheLoginTimeOut) {
    // The peer stays silent at each handshake step in turn. A login_timeout of 1 must end each
    // connect well within 5 seconds, with the receive timeout diagnostic.
    for (const char* stalled : {"HELLO", "START", "CONNECT"}) {
        qdtest::ScriptedPeer peer;
        Reply silent;
        silent.silent = true;
        peer.queue(stalled, silent);
        SQLHENV env;
        SQLHDBC dbc;
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        static_cast<ConnHandle*>(dbc)->login_timeout = 1;
        std::string text = "DATABASE=d;" + peer.connection_string();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5)) << stalled;
        EXPECT_EQ(
            qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc),
            "08S01 [Kelo Software][QD6 ODBC Driver]Communication link failure, server disconnected: receive "
            "timed out")
            << stalled;
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

// The peer connects back from 127.0.0.2. The driver does not take that connection, so the connect
// ends with accept timed out.
TEST(Session, ConnectionBackFromAnotherAddressIsRefused) {
    qdtest::PeerOptions o;
    o.connect_back_source = "127.0.0.2";
    qdtest::ScriptedPeer peer(o);
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    static_cast<ConnHandle*>(dbc)->login_timeout = 1;
    std::string text = "DATABASE=d;UID=u;PWD=p;" + peer.connection_string();
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(
        qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc),
        "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: accept timed out");
    EXPECT_EQ(peer.frames("CONNECT").size(), 0u);  // no credentials went to the impostor
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

TEST(Session, KeepAliveRegistration) {
    for (int interval : {0, 60}) {
        qdtest::PeerOptions o;
        o.keepalive_interval = interval;
        qdtest::ScriptedPeer peer(o);
        auto c = qdtest::connect_to(peer);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS);
        // Only a positive keep-alive interval from the peer registers an entry. Disconnect removes
        // it again.
        EXPECT_EQ(c->conn()->keepalive_entry != nullptr, interval > 0);
        SQLDisconnect(c->dbc);
        c->stmt = nullptr;
        EXPECT_EQ(c->conn()->keepalive_entry, nullptr);
    }
}
}  // namespace
