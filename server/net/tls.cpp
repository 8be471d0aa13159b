/*
 * Builds the server's shared OpenSSL context and turns OpenSSL's error queue into text for the
 * logs.
 */
#include "net/tls.h"

#include <openssl/err.h>

namespace qd {

std::string tls_error_text() {
    unsigned long e = ERR_get_error();
    // An empty queue still yields a message, so callers always have text to report.
    if (e == 0) return "TLS handshake failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

SSL_CTX* make_server_tls(const std::string& cert, const std::string& key, std::string& err) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        err = tls_error_text();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // With AUTO_RETRY, a blocking read continues past handshake records instead of failing with a
    // want-read.
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        err = tls_error_text();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace qd
