/*
 * Loads the built driver through the system driver manager instead of calling it directly.
 * DriverRegistration writes a temporary odbcinst.ini naming QD_DRIVER_LIBRARY and an empty
 * odbc.ini, points ODBCSYSINI and ODBCINI at them, and deletes the directory when it goes out of
 * scope. The test connects with a driver-only string, allocates a statement and a descriptor, and
 * checks that a refused connect's 08001 and message reach SQLGetDiagRec through the manager.
 * Handles are freed children first, the environment last.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
// A private odbcinst.ini naming the built library; the manager reads it through ODBCSYSINI.
struct DriverRegistration {
    std::string dir;
    DriverRegistration() {
        dir = (std::filesystem::temp_directory_path() / "qd-dm-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in dir's own buffer. If it fails nothing later can work, so
        // the run stops.
        if (!mkdtemp(dir.data())) std::abort();
        std::ofstream(dir + "/odbcinst.ini") << "[QD6 Test]\nDriver = " << QD_DRIVER_LIBRARY << "\n";
        std::ofstream(dir + "/odbc.ini") << "";
        // The overwrite flag 1 makes these paths win over any settings already in the environment.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    ~DriverRegistration() { std::filesystem::remove_all(dir); }
};

// Binding to port 0 lets the system pick a free loopback port, and getsockname reads it back.
// Closing the socket leaves nothing listening, so a connect to that port is refused.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

SQLRETURN driver_connect(SQLHDBC dbc, std::string text) {
    SQLCHAR out[512];
    SQLSMALLINT length = 0;
    // SQL_NTS has the driver measure the text up to the NUL that std::string keeps. The output
    // string and its length are not used.
    return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out, sizeof out,
                            &length, SQL_DRIVER_NOPROMPT);
}

TEST(DriverManager, LoadsTheDriverAndPassesItsDiagnostics) {
    DriverRegistration registration;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr, failed = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    // A string that names only the driver: a connection without a server.
    ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DRIVER={QD6 Test}")));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);

    // A connect to a port where nothing listens: the driver's 08001 through the manager.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &failed), SQL_SUCCESS);
    std::string text =
        "DRIVER={QD6 Test};DATABASE=d;SERVER=127.0.0.1;SERVERPORT=" + std::to_string(closed_port());
    EXPECT_EQ(driver_connect(failed, text), SQL_ERROR);
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, failed, 1, state, &native, message, sizeof message, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "08001");
    std::string m = reinterpret_cast<char*>(message);
    // The check finds the driver's text anywhere in the message, so whatever the manager adds
    // around it does not matter.
    EXPECT_NE(
        m.find("[Kelo Software][QD6 ODBC Driver]Client unable to establish connection: connection refused"),
        std::string::npos)
        << m;

    // Descriptor and statement go before the disconnect, and both connection handles before the
    // environment that owns them.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, failed), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}
}  // namespace
