// TLS in the server role: the context every connection's handshake uses.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace qd {

SSL_CTX* make_server_tls(const std::string& cert, const std::string& key, std::string& err);
// The first error on OpenSSL's queue as text (the queue is cleared).
std::string tls_error_text();

}  // namespace qd
