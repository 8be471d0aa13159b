// Faults of the server under a running client, through the driver manager against qdserver:
// the server killed during a long fetch and during a run of inserts, and stopped (SIGSTOP)
// under a query with a time-out. Run by with_server.sh, which names the server's pid file
// (QD_SERVER_PID_FILE) and a script that starts it again on the same database and port
// (QD_RESTART_SERVER); the server is always continued and stopped at the end.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "odbc_client.h"

namespace {
using Clock = std::chrono::steady_clock;

// Elapsed seconds from a steady clock, so the timings ignore wall-clock changes.
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Reads the pid written in the file that QD_SERVER_PID_FILE names. An empty or unparsable file
// leaves pid at 0 and fails the check.
pid_t server_pid() {
    std::ifstream f(std::getenv("QD_SERVER_PID_FILE"));
    long pid = 0;
    f >> pid;
    EXPECT(pid > 0, "no server pid");
    return static_cast<pid_t>(pid);
}

// A stop signal takes effect some time after kill() returns: wait until the process is stopped.
bool stopped(pid_t pid) {
    // Polls up to 200 times at 10 ms, about 2 s. In /proc/<pid>/stat the state letter follows the
    // last ')' and a space, so rfind copes with a command name containing ')'. 'T' means stopped.
    for (int i = 0; i < 200; ++i) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(f, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void restart_server() {
    // Runs the restart script through the shell and needs exit status 0.
    const std::string command = std::string(std::getenv("QD_RESTART_SERVER"));
    EXPECT(std::system(command.c_str()) == 0, "qdserver did not start again");
}

// Owns one environment set to ODBC 3 and one connection to the DSN named by QD_DSN. The destructor
// disconnects, then frees the connection and environment in reverse order of allocation.
struct Connection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    Connection() {
        OK_ENV(env, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        OK_ENV(env, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
        OK_ENV(env, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        const char* dsn = std::getenv("QD_DSN");
        OK_DBC(dbc, SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0));
    }
    ~Connection() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Each call allocates a new statement that the caller must free.
    SQLHSTMT statement() const {
        SQLHSTMT s = nullptr;
        OK_DBC(dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        return s;
    }
};

std::string first_state(SQLSMALLINT type, SQLHANDLE h) {
    auto d = e2e::diagnostics(type, h);
    return d.empty() ? "<none>" : d[0].state;
}

// A new connection of this process reaches the (restarted) server.
void a_new_connection_works() {
    // Reading row 7 over a fresh connection shows that the restarted server answers.
    Connection c;
    SQLHSTMT s = c.statement();
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT n FROM series WHERE n = 7", SQL_NTS));
    SQLINTEGER n = 0;
    OK_STMT(s, SQLBindCol(s, 1, SQL_C_LONG, &n, 0, nullptr));
    OK_STMT(s, SQLFetch(s));
    EXPECT(n == 7, "the new connection read " + std::to_string(n));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void killed_during_fetch() {
    Connection c;
    SQLHSTMT s = c.statement();
    // 200,000 rows: series holds 1 to 10,000.
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT a.n FROM series a, series b WHERE b.n <= 20", SQL_NTS));
    // The cross join of 10,000 rows with 20 gives 200,000 rows.
    SQLINTEGER n = 0;
    OK_STMT(s, SQLBindCol(s, 1, SQL_C_LONG, &n, 0, nullptr));
    long rows = 0;
    SQLRETURN rc;
    Clock::time_point killed{};
    // Fetches until a call stops returning SQL_SUCCESS. The server is killed at the 5,000th row,
    // and later rows may still arrive before the loss shows, hence the range check.
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        if (++rows == 5000) {
            kill(server_pid(), SIGKILL);
            killed = Clock::now();
        }
    }
    EXPECT(rows >= 5000 && rows < 200000, "fetched " + std::to_string(rows) + " rows");
    EXPECT(rc == SQL_ERROR, "the fetch after the kill returned " + std::to_string(rc));
    EXPECT(first_state(SQL_HANDLE_STMT, s) == "08S01",
           "fetch failed with " + first_state(SQL_HANDLE_STMT, s));
    // The lost link must surface within 1 s of the kill.
    EXPECT(since(killed) < 1.0, "the failure took " + std::to_string(since(killed)) + " s");
    SQLUINTEGER dead = SQL_CD_FALSE;
    OK_DBC(c.dbc, SQLGetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    EXPECT(dead == SQL_CD_TRUE, "the connection does not read as dead");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    std::printf("killed during a fetch: 08S01 after %ld rows\n", rows);
}

void killed_during_inserts() {
    // Counts only the inserts whose SQLExecute succeeded. The inner block closes the first
    // connection before the restart.
    long done = 0;
    {
        Connection c;
        SQLHSTMT s = c.statement();
        OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"CREATE TABLE fault_rows (n INTEGER)", SQL_NTS));
        OK_STMT(s, SQLPrepare(s, (SQLCHAR*)"INSERT INTO fault_rows VALUES (?)", SQL_NTS));
        SQLCHAR value[24];
        SQLLEN length = SQL_NTS;
        OK_STMT(s, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 0, value,
                                    sizeof value, &length));
        std::atomic<bool> killed{false};
        Clock::time_point kill_time{};
        // After 500 ms the killer thread kills the server and records the time. join() makes
        // kill_time safe to read afterwards.
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(server_pid(), SIGKILL);
            kill_time = Clock::now();
            killed = true;
        });
        SQLRETURN rc;
        for (;;) {
            // Each insert stores done + 1, so the successful rows hold 1 to done.
            std::snprintf(reinterpret_cast<char*>(value), sizeof value, "%ld", done + 1);
            rc = SQLExecute(s);
            if (rc != SQL_SUCCESS) break;
            ++done;
        }
        killer.join();
        EXPECT(killed.load(), "the inserts ended before the kill");
        EXPECT(rc == SQL_ERROR, "the insert after the kill returned " + std::to_string(rc));
        EXPECT(first_state(SQL_HANDLE_STMT, s) == "08S01",
               "insert failed with " + first_state(SQL_HANDLE_STMT, s));
        EXPECT(since(kill_time) < 1.0, "the failure took " + std::to_string(since(kill_time)) + " s");
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    restart_server();
    Connection c;
    SQLHSTMT s = c.statement();
    // Counting rows with n <= done checks that every insert reported done survived the kill and
    // restart.
    const std::string sql = "SELECT COUNT(*) FROM fault_rows WHERE n <= " + std::to_string(done);
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER count = 0;
    OK_STMT(s, SQLBindCol(s, 1, SQL_C_LONG, &count, 0, nullptr));
    OK_STMT(s, SQLFetch(s));
    EXPECT(count == done,
           std::to_string(done) + " inserts reported done, " + std::to_string(count) + " stored");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    std::printf("killed during inserts: all %ld inserts reported done are stored\n", done);
}

void stopped_under_a_query() {
    Connection a, b;
    SQLHSTMT sa = a.statement();
    // Sets a 2-second query time-out on connection a before the server is stopped.
    OK_STMT(sa, SQLSetStmtAttr(sa, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0));
    const pid_t pid = server_pid();
    kill(pid, SIGSTOP);
    EXPECT(stopped(pid), "the server did not stop");
    std::atomic<bool> a_returned{false};
    double slowest_b_call = 0;
    long b_calls = 0;
    // The other connection's calls that need no server go on while the first one waits.
    std::thread other([&] {
        // Connection b repeats calls that never reach the server until a's query returns. It
        // records how many it made and the slowest one.
        while (!a_returned) {
            const auto t = Clock::now();
            SQLHSTMT sb = b.statement();
            SQLCHAR name[64];
            SQLSMALLINT length = 0;
            OK_DBC(b.dbc, SQLGetInfo(b.dbc, SQL_DBMS_NAME, name, sizeof name, &length));
            OK_STMT(sb, SQLSetStmtAttr(sb, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0));
            SQLFreeHandle(SQL_HANDLE_STMT, sb);
            const double took = since(t);
            if (took > slowest_b_call) slowest_b_call = took;
            ++b_calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = Clock::now();
    // The query meets a stopped server and must time out with HYT00 in under 3 s.
    const SQLRETURN rc = SQLExecDirect(sa, (SQLCHAR*)"SELECT n FROM series WHERE n = 1", SQL_NTS);
    const double waited = since(start);
    a_returned = true;
    other.join();
    const std::string state = first_state(SQL_HANDLE_STMT, sa);
    // Disconnect is timed while the server is still stopped.
    const auto disconnect_start = Clock::now();
    SQLFreeHandle(SQL_HANDLE_STMT, sa);
    const SQLRETURN disconnected = SQLDisconnect(a.dbc);
    const double disconnect_took = since(disconnect_start);
    // The server is continued before any check, so it runs again whatever the checks find.
    kill(pid, SIGCONT);
    EXPECT(rc == SQL_ERROR && state == "HYT00", "the stalled query gave " + std::to_string(rc) + " " + state);
    EXPECT(waited < 3.0, "the time-out took " + std::to_string(waited) + " s");
    EXPECT(disconnected == SQL_SUCCESS, "SQLDisconnect returned " + std::to_string(disconnected));
    EXPECT(disconnect_took < 5.0, "SQLDisconnect took " + std::to_string(disconnect_took) + " s");
    EXPECT(b_calls > 10 && slowest_b_call < 0.5, "the other connection made " + std::to_string(b_calls) +
                                                     " calls, the slowest took " +
                                                     std::to_string(slowest_b_call) + " s");
    std::printf(
        "stopped server: HYT00 after %.2f s, disconnect in %.2f s, %ld calls on the other connection\n",
        waited, disconnect_took, b_calls);
}
}  // namespace

int main() {
    // The first two cases are each followed by a restart, one here and one inside
    // killed_during_inserts, and each restart is confirmed by a fresh connection. The stop case
    // runs last because it continues the server itself.
    killed_during_fetch();
    restart_server();
    a_new_connection_works();
    killed_during_inserts();
    a_new_connection_works();
    stopped_under_a_query();
    return 0;
}
