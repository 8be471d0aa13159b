// qdserver: the Kelo QD reference server on SQLite.
#include <sqlite3.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "auth/users.h"
#include "listener/listener.h"
#include "main/context.h"
#include "main/options.h"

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
    qd::Options opts;
    if (int status = qd::parse_options(argc, argv, opts); status >= 0) return status;
    if (!opts.hash_user.empty()) return hash_password(opts.hash_user, opts.iterations);
    qd::ServerContext ctx;
    if (int status = qd::build_context(opts, ctx); status >= 0) return status;
    // Memory statistics would take SQLite's global memory mutex on every allocation of every
    // session; nothing here reads them. Must come before SQLite's first use.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int status = qd::run_server(ctx);
    if (ctx.tls) SSL_CTX_free(ctx.tls);
    return status;
}
