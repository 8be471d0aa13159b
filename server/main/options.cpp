/*
 * Declares qdserver's command-line options with CLI11, parses them into Options, then converts the
 * log-in seconds into milliseconds and checks what CLI11 cannot. Server options write straight
 * into Options::config. The log-in times go through a local LoginSeconds first, because they are
 * given in fractional seconds but stored as durations. The conversion and the checks run only
 * after a successful parse, and not in --hash-password mode.
 */
#include "main/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "auth/users.h"

namespace qd {

namespace {

// Seconds of the log-in options, as given.
struct LoginSeconds {
    // These defaults are in seconds; the 10 s timeout matches Config's login_timeout of 10000 ms.
    double timeout = 10, delay = 0.5, delay_max = 8;
};

// An option whose value is held to a range, its default shown by --help.
template <class T, class Bound>
void ranged(CLI::App& app, const char* name, T& value, const char* help, Bound low, Bound high) {
    // CLI::Range refuses a value outside [low, high] as a parse error, so code after parse_options
    // sees only in-range values.
    app.add_option(name, value, help)->check(CLI::Range(low, high))->capture_default_str();
}

// An option that takes one of `words`, in any case, its default shown by --help.
void one_of(CLI::App& app, const char* name, std::string& value, const char* help,
            const std::vector<std::string>& words) {
    // IsMember with ignore_case accepts, for example, normal or Normal; the --synchronous value is
    // still upper-cased after parsing.
    app.add_option(name, value, help)->check(CLI::IsMember(words, CLI::ignore_case))->capture_default_str();
}

void add_server_options(CLI::App& app, Options& o) {
    Config& cfg = o.config;
    app.add_option("-d,--database", cfg.database, "SQLite database file (created when missing)");
    app.add_flag("--sample", cfg.sample, "Create the sample database when the database file does not exist");
    // The default of -1 is never checked against this range, because it is not given on the
    // command line; it stands for 9584, or 9585 with TLS.
    app.add_option("-p,--port", cfg.port, "TCP port; 0 picks a free port (default 9584, or 9585 with TLS)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--port-file", cfg.port_file, "Write the port number to this file once listening");
    app.add_option("-b,--bind", cfg.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--tls-cert", cfg.tls_cert,
                   "TLS certificate chain (PEM); every connection then speaks TLS");
    app.add_option("--tls-key", cfg.tls_key, "TLS private key (PEM)");
    ranged(app, "-k,--keepalive", cfg.keepalive, "Keep-alive interval in seconds asked of clients (0 = none)",
           0, 99999999);
    app.add_option("-u,--users", cfg.users_file,
                   "Users file (USER:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX lines); default: built-in "
                   "DEFAULTUSER with the driver's default password");
    one_of(app, "--synchronous", cfg.synchronous, "SQLite durability: OFF, NORMAL, FULL or EXTRA",
           {"OFF", "NORMAL", "FULL", "EXTRA"});
    one_of(app, "-l,--log-level", o.log_level, "error, warn, info or debug",
           {"error", "warn", "info", "debug"});
    ranged(app, "--max-sessions", cfg.max_sessions, "Most sessions served at once", 1, 100000);
    ranged(app, "--statement-cache", cfg.statement_cache,
           "Prepared INSERT, UPDATE and DELETE statements kept per session (0 = none)", 0, 10000);
    ranged(
        app, "--poll-us", cfg.poll_us,
        "Microseconds a session that has just answered several requests at once looks for the next before it "
        "sleeps (0 = never)",
        0, 10000);
}

void add_login_options(CLI::App& app, Options& o, LoginSeconds& s) {
    ranged(app, "--login-timeout", s.timeout,
           "Seconds a connection may take from its arrival to its log-in before it is closed", 0.01, 3600.0);
    ranged(app, "--login-delay", s.delay,
           "Seconds the answer to the first failed log-in from an address waits; doubles with each further "
           "failure from that address",
           0.0, 3600.0);
    ranged(app, "--login-delay-max", s.delay_max,
           "Cap of that delay in seconds; each quiet period this long forgives one failure", 0.0, 3600.0);
    // Written straight into the log-in limits, unlike the seconds options, because it is a count
    // and needs no conversion.
    ranged(app, "--max-unauthenticated", o.config.login.max_pending,
           "Connections from one address that may be open without having logged in", 1, 100000);
    app.add_option("--hash-password", o.hash_user,
                   "Print a users-file line for USER, the password read from standard input, and exit");
    ranged(app, "--iterations", o.iterations, "PBKDF2 iterations for --hash-password", MIN_ITERATIONS,
           100000000);
}

// Rounds to the nearest millisecond: 0.5 s gives 500 ms, and the smallest log-in timeout, 0.01 s,
// gives 10 ms.
std::chrono::milliseconds ms(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

int parse_options(int argc, char** argv, Options& out) {
    CLI::App app{"qdserver - Kelo QD protocol server backed by SQLite"};
    LoginSeconds login;
    add_server_options(app, out);
    add_login_options(app, out, login);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns the exit status, 0 for --help.
        return app.exit(e);
    }
    // Hash mode needs no database, so it skips the conversions and the --database check.
    if (!out.hash_user.empty()) return -1;
    Config& cfg = out.config;
    cfg.login_timeout = ms(login.timeout);
    cfg.login.first_delay = ms(login.delay);
    cfg.login.max_delay = ms(login.delay_max);
    if (cfg.database.empty()) {
        std::cerr << "qdserver: --database is required\n" << app.help();
        return 2;
    }
    // The cast through unsigned char keeps toupper defined for bytes above 127.
    for (auto& c : cfg.synchronous) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return -1;
}

}  // namespace qd
