// The TLS library's calls, reached through a table that is filled when the first TLS
// connection is made. The library is loaded only then: a driver that never encrypts never
// maps it, which keeps the memory of a plain connection small.
#pragma once
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// clang-format off
#define QD_OPENSSL_CALLS(X)                                                                        \
    X(ERR_clear_error) X(ERR_get_error) X(ERR_error_string_n)                                      \
    X(BIO_get_data) X(BIO_set_data) X(BIO_set_init) X(BIO_set_flags) X(BIO_clear_flags)            \
    X(BIO_new) X(BIO_free) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_write)              \
    X(BIO_meth_set_read) X(BIO_meth_set_ctrl) X(BIO_meth_set_create)                               \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    X(TLS_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_set_cipher_list) X(SSL_CTX_ctrl)        \
    X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths) X(SSL_new) X(SSL_free) X(SSL_set_bio) \
    X(SSL_get0_param) X(SSL_set_hostflags) X(SSL_set1_host) X(SSL_ctrl) X(SSL_set_connect_state)   \
    X(SSL_do_handshake) X(SSL_get_error) X(SSL_get_fd) X(SSL_write) X(SSL_read) X(SSL_pending)     \
    X(SSL_shutdown)
// clang-format on

struct OpenSslCalls {
#define QD_OPENSSL_MEMBER(name) decltype(&::name) name;
    QD_OPENSSL_CALLS(QD_OPENSSL_MEMBER)
#undef QD_OPENSSL_MEMBER
};

// The table, loading the library on the first call (safe from any thread); null with the
// reason in transport_error when the library or one of its calls is missing.
const OpenSslCalls* openssl_calls();
