// System calls per request/reply exchange on plain TCP against a local peer.
//
// The peer runs in a child process, so that a tracer attached to this process alone
// (strace without -f, see syscalls.sh) counts only the driver's side. The program also
// prints the transport's own count of the socket calls it made.
//
//     bench_exchange_syscalls [exchanges]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "protocol/protocol.h"
#include "scripted_peer.h"
#include "transport/transport.h"

// Runs the peer in a forked child, learns its port through a pipe, connects the driver to it, then
// times `exchanges` PING exchanges sent through the transport directly and prints the averages per
// exchange.
int main(int argc, char** argv) {
    // Defaults to 10,000. An argument that atoi reads as 0 or less runs no exchange and prints
    // nothing.
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 10000;
    int ports[2];
    if (pipe(ports) != 0) return 1;
    pid_t child = fork();
    // The child builds the peer, so only it knows the port. It writes the port into the pipe and
    // then waits in pause until the parent's SIGTERM.
    if (child == 0) {
        qdtest::ScriptedPeer peer;
        peer.on("PING", [](const qdtest::Frame&) { return qdtest::Reply::ok("pong"); });
        int port = peer.port();
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        pause();
        _exit(0);
    }
    int port = 0;
    if (read(ports[0], &port, sizeof port) != sizeof port) return 1;

    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string text = "DATABASE=bench;SERVER=127.0.0.1;SERVERPORT=" + std::to_string(port);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "connect failed: %s\n", qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc).c_str());
        kill(child, SIGTERM);
        return 1;
    }
    // The driver's own connection object behind the handle, so that the loop calls server_exchange
    // without the driver manager's statement calls in the count.
    auto* conn = static_cast<ConnHandle*>(dbc);
    // Snapshots on both sides of the loop leave the connect's socket calls out of the count. With
    // 10,000 exchanges and sends rising by 20,000, the figure printed is 2.000.
    const TransportCounters before = transport_counters();
    const auto start = std::chrono::steady_clock::now();
    char reply[16];
    for (int i = 0; i < exchanges; ++i) {
        // Passed by pointer, so it is set again to the buffer's capacity before every exchange.
        int32_t length = sizeof reply;
        // Held for each exchange, as the driver holds it around its own requests.
        LockHold lock(conn->lock);
        if (server_exchange(conn, NO_STATEMENT_ID, "PING    ", nullptr, 0, nullptr, reply, &length) !=
            REPLY_OK) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const TransportCounters after = transport_counters();
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (exchanges > 0) {
        const double n = exchanges;
        std::printf("exchanges: %d in %.3f s (%.1f us each)\n", exchanges, seconds, seconds * 1e6 / n);
        std::printf(
            "transport calls per exchange: send %.3f, receive %.3f, readiness waits %.3f, mode switches "
            "%.3f\n",
            (after.sends - before.sends) / n, (after.receives - before.receives) / n,
            (after.waits - before.waits) / n, (after.mode_switches - before.mode_switches) / n);
    }
    return 0;
}
