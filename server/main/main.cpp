// qdserver: the Kelo QD reference server on SQLite.
#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>

#include "auth/users.h"
#include "base/log.h"
#include "listener/listener.h"
#include "net/tls.h"

namespace {

int hash_password(const std::string& user, int iterations) {
    std::string password;
    if (isatty(STDIN_FILENO)) std::cerr << "Password for " << user << ": " << std::flush;
    std::getline(std::cin, password);
    std::string line = qd::make_user_line(user, password, iterations);
    if (line.empty()) {
        std::cerr << "qdserver: cannot make a users-file line (a user name must not be empty or hold ':')\n";
        return 2;
    }
    std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qd::Config cfg;
    std::string log_level = "info";
    std::string hash_user;
    int iterations = 100000;
    std::string sync = "NORMAL";

    CLI::App app{"qdserver - Kelo QD protocol server backed by SQLite"};
    app.add_option("-d,--database", cfg.database, "SQLite database file (created when missing)");
    app.add_flag("--sample", cfg.sample, "Create the sample database when the database file does not exist");
    app.add_option("-p,--port", cfg.port, "TCP port; 0 picks a free port (default 9584, or 9585 with TLS)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--port-file", cfg.port_file, "Write the port number to this file once listening");
    app.add_option("-b,--bind", cfg.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--tls-cert", cfg.tls_cert,
                   "TLS certificate chain (PEM); every connection then speaks TLS");
    app.add_option("--tls-key", cfg.tls_key, "TLS private key (PEM)");
    app.add_option("-k,--keepalive", cfg.keepalive,
                   "Keep-alive interval in seconds asked of clients (0 = none)")
        ->check(CLI::Range(0, 99999999))
        ->capture_default_str();
    app.add_option("-u,--users", cfg.users_file,
                   "Users file (USER:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX lines); default: built-in "
                   "DEFAULTUSER with the driver's default password");
    app.add_option("--synchronous", sync, "SQLite durability: OFF, NORMAL, FULL or EXTRA")
        ->check(CLI::IsMember({"OFF", "NORMAL", "FULL", "EXTRA"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("-l,--log-level", log_level, "error, warn, info or debug")
        ->check(CLI::IsMember({"error", "warn", "info", "debug"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("--max-sessions", cfg.max_sessions, "Most sessions served at once")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--statement-cache", cfg.statement_cache,
                   "Prepared INSERT, UPDATE and DELETE statements kept per session (0 = none)")
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
    app.add_option("--poll-us", cfg.poll_us,
                   "Microseconds a session that has just answered several requests at once looks for the "
                   "next before it sleeps (0 = never)")
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
    double login_timeout = 10, login_delay = 0.5, login_delay_max = 8;
    app.add_option("--login-timeout", login_timeout,
                   "Seconds a connection may take from its arrival to its log-in before it is closed")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    app.add_option("--login-delay", login_delay,
                   "Seconds the answer to the first failed log-in from an address waits; doubles with each "
                   "further failure from that address")
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    app.add_option("--login-delay-max", login_delay_max,
                   "Cap of that delay in seconds; each quiet period this long forgives one failure")
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    app.add_option("--max-unauthenticated", cfg.login.max_pending,
                   "Connections from one address that may be open without having logged in")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--hash-password", hash_user,
                   "Print a users-file line for USER, the password read from standard input, and exit");
    app.add_option("--iterations", iterations, "PBKDF2 iterations for --hash-password")
        ->check(CLI::Range(qd::MIN_ITERATIONS, 100000000))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    if (!hash_user.empty()) return hash_password(hash_user, iterations);
    auto ms = [](double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000)); };
    cfg.login_timeout = ms(login_timeout);
    cfg.login.first_delay = ms(login_delay);
    cfg.login.max_delay = ms(login_delay_max);

    qd::LogLevel level;
    qd::log_parse_level(log_level.c_str(), level);
    qd::log_set_level(level);
    if (cfg.database.empty()) {
        std::cerr << "qdserver: --database is required\n" << app.help();
        return 2;
    }
    for (auto& c : sync) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    cfg.synchronous = sync;

    qd::ServerContext ctx;
    ctx.config = cfg;
    if (cfg.users_file.empty()) {
        ctx.users.load_default();
    } else {
        std::string err;
        if (!ctx.users.load_file(cfg.users_file, err)) {
            QD_LOG(Error, "%s", err.c_str());
            return 1;
        }
        QD_LOG(Info, "%zu user(s) from %s", ctx.users.size(), cfg.users_file.c_str());
    }
    if (cfg.tls_cert.empty() != cfg.tls_key.empty()) {
        std::cerr << "qdserver: --tls-cert and --tls-key go together\n";
        return 2;
    }
    if (!cfg.tls_cert.empty()) {
        std::string err;
        ctx.tls = qd::make_server_tls(cfg.tls_cert, cfg.tls_key, err);
        if (!ctx.tls) {
            QD_LOG(Error, "TLS set-up failed: %s", err.c_str());
            return 1;
        }
    }
    // Memory statistics would take SQLite's global memory mutex on every allocation of every
    // session; nothing here reads them. Must come before SQLite's first use.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int status = qd::run_server(ctx);
    if (ctx.tls) SSL_CTX_free(ctx.tls);
    return status;
}
