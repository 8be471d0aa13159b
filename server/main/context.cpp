/*
 * Turns the parsed options into the shared ServerContext. It sets the log level, loads the users
 * from a file or the built-in default, and builds the TLS context when a certificate and a key are
 * given. A failure stops here with an exit status.
 */
#include "main/context.h"

#include <iostream>

#include "base/log.h"
#include "net/tls.h"

namespace qd {

int build_context(const Options& opts, ServerContext& ctx) {
    LogLevel level = LogLevel::Info;
    log_parse_level(opts.log_level.c_str(), level);
    log_set_level(level);
    const Config& cfg = opts.config;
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
    // If only one of the two is given, it is refused before any TLS work.
    if (cfg.tls_cert.empty() != cfg.tls_key.empty()) {
        std::cerr << "qdserver: --tls-cert and --tls-key go together\n";
        return 2;
    }
    if (!cfg.tls_cert.empty()) {
        std::string err;
        ctx.tls = make_server_tls(cfg.tls_cert, cfg.tls_key, err);
        if (!ctx.tls) {
            QD_LOG(Error, "TLS set-up failed: %s", err.c_str());
            return 1;
        }
    }
    return -1;
}

}  // namespace qd
