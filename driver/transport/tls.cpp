// The TLS client layer: one session per socket, kept in a process-wide list.
//
// Every session's socket I/O goes through a BIO of our own that never blocks and never
// raises SIGPIPE (send with MSG_NOSIGNAL): the waits happen here, bounded by the caller's
// deadline, so a stalled server cannot hold a handshake, a read or a write without limit,
// and a write of any size completes by repeating the same SSL_write after each wait.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/heap.h"
#include "transport/openssl_calls.h"
#include "transport/transport.h"
#include "transport/wait.h"

namespace {
constexpr const char* CIPHER_LIST =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-SHA256";

struct TlsSession {
    TlsSession* next;
    SSL_CTX* context;
    SSL* connection;
    int64_t socket;
};

// The list is shared by every connection; each session is used only by its socket's
// connection, under that connection's lock, so only the list itself needs this mutex.
std::mutex sessions_mutex;
TlsSession* sessions = nullptr;  // guarded by sessions_mutex

// Set by the first TLS connection, never unset; every other routine here runs on a session,
// which only exists once this is set.
const OpenSslCalls* api = nullptr;

TlsSession* find_session(int64_t sock, TlsSession** previous = nullptr) {
    std::lock_guard<std::mutex> hold(sessions_mutex);
    TlsSession* prev = nullptr;
    for (TlsSession* s = sessions; s; prev = s, s = s->next) {
        if (s->socket == sock) {
            if (previous) *previous = prev;
            return s;
        }
    }
    return nullptr;
}

int bio_fd(BIO* b) {
    return static_cast<int>(reinterpret_cast<intptr_t>(api->BIO_get_data(b)));
}

int bio_write(BIO* b, const char* data, int length) {
    api->BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n = send(bio_fd(b), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    count_send(n > 0 ? n : 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        api->BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return static_cast<int>(n);
}

int bio_read(BIO* b, char* buffer, int size) {
    api->BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n = recv(bio_fd(b), buffer, size, MSG_DONTWAIT);
    count_receive();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        api->BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return static_cast<int>(n);
}

long bio_ctrl(BIO* b, int command, long, void* ptr) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_C_GET_FD:
            if (ptr) *static_cast<int*>(ptr) = bio_fd(b);
            return bio_fd(b);
        default:
            return 0;
    }
}

int bio_create(BIO* b) {
    api->BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = api->BIO_meth_new(
            api->BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "qd socket");
        if (m) {
            api->BIO_meth_set_write(m, bio_write);
            api->BIO_meth_set_read(m, bio_read);
            api->BIO_meth_set_ctrl(m, bio_ctrl);
            api->BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// The text of the first queued library error, or a description of a socket-level end.
void set_library_error(const char* prefix, int ssl_error) {
    unsigned long code = api->ERR_get_error();
    char text[200];
    if (code)
        api->ERR_error_string_n(code, text, sizeof text);
    else if (ssl_error == SSL_ERROR_SYSCALL && errno)
        std::snprintf(text, sizeof text, "socket error %d", errno);
    else
        std::snprintf(text, sizeof text, "connection closed by peer");
    set_transport_error("%s%s", prefix, text);
    api->ERR_clear_error();
}

// Waits for what the library asked for. true when the operation may be repeated.
bool wait_for_library(SSL* ssl, int ssl_error, int64_t deadline, bool* timed_out) {
    short events = ssl_error == SSL_ERROR_WANT_READ    ? POLLIN
                   : ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
    if (!events) return false;
    short revents = 0;
    WaitResult w = wait_socket(api->SSL_get_fd(ssl), events, deadline, &revents);
    if (w == WAIT_TIMEOUT) *timed_out = true;
    return w == WAIT_READY;
}

void free_session(TlsSession* s) {
    if (s->connection) api->SSL_free(s->connection);
    if (s->context) api->SSL_CTX_free(s->context);
    heap_free(s);
}

bool is_ipv4_literal(const char* host) {
    in_addr a;
    return inet_pton(AF_INET, host, &a) == 1;
}
}  // namespace

int tls_client_start(int64_t sock, const char* host, int32_t timeout) {
    {
        std::lock_guard<std::mutex> hold(sessions_mutex);
        if (!api && !(api = openssl_calls())) return -1;
    }
    auto* s = static_cast<TlsSession*>(heap_alloc(sizeof(TlsSession), true));
    if (!s) {
        set_transport_error("tcpsslcinit, malloc failed");
        return -1;
    }
    s->socket = sock;
    api->ERR_clear_error();
    s->context = api->SSL_CTX_new(api->TLS_method());
    if (!s->context) {
        set_transport_error("tcpsslcinit, SSL_CTX_new(%s):call failed", "TLS_method()");
        free_session(s);
        return -1;
    }
    api->SSL_CTX_set_cipher_list(s->context, CIPHER_LIST);
    api->SSL_CTX_ctrl(s->context, SSL_CTRL_SET_SESS_CACHE_SIZE, 128, nullptr);
    api->SSL_CTX_set_verify(s->context, SSL_VERIFY_PEER, nullptr);
    api->SSL_CTX_set_default_verify_paths(s->context);

    s->connection = api->SSL_new(s->context);
    BIO* bio = socket_method() ? api->BIO_new(socket_method()) : nullptr;
    if (!s->connection || !bio) {
        api->BIO_free(bio);
        set_transport_error("tcpsslcinit, SSL_new:call failed");
        free_session(s);
        return -1;
    }
    api->BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(sock)));
    api->SSL_set_bio(s->connection, bio, bio);
    // The certificate must name the host (or address) the driver was given.
    if (!host || !*host) {
        set_transport_error("no server name to verify the certificate against");
        free_session(s);
        return -1;
    }
    if (is_ipv4_literal(host)) {
        api->X509_VERIFY_PARAM_set1_ip_asc(api->SSL_get0_param(s->connection), host);
    } else {
        api->SSL_set_hostflags(s->connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        api->SSL_set1_host(s->connection, host);
        api->SSL_ctrl(s->connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(host));
    }
    api->SSL_set_connect_state(s->connection);

    const int64_t deadline = deadline_after(timeout);
    for (;;) {
        int rc = api->SSL_do_handshake(s->connection);
        if (rc == 1) break;
        int err = api->SSL_get_error(s->connection, rc);
        bool timed_out = false;
        if (wait_for_library(s->connection, err, deadline, &timed_out)) continue;
        if (timed_out)
            set_transport_error("TLS handshake timed out");
        else
            set_library_error("", err);
        free_session(s);
        return -1;
    }
    std::lock_guard<std::mutex> hold(sessions_mutex);
    TlsSession** tail = &sessions;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    return 0;
}

int32_t ssl_send(int64_t sock, const char* data, int32_t length, int64_t deadline) {
    TlsSession* s = find_session(sock);
    if (!s) return -1;
    api->ERR_clear_error();
    for (;;) {
        int rc = api->SSL_write(s->connection, data, length);
        if (rc > 0) return rc;
        int err = api->SSL_get_error(s->connection, rc);
        bool timed_out = false;
        if (wait_for_library(s->connection, err, deadline, &timed_out)) continue;
        if (timed_out) return 0;
        set_library_error("sslsend failed, ", err);
        return -1;
    }
}

int32_t ssl_recv(int64_t sock, char* buffer, int32_t size, int64_t deadline) {
    TlsSession* s = find_session(sock);
    if (!s) return -1;
    api->ERR_clear_error();
    for (;;) {
        int rc = api->SSL_read(s->connection, buffer, size);
        if (rc > 0) return rc;
        int err = api->SSL_get_error(s->connection, rc);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        bool timed_out = false;
        if (wait_for_library(s->connection, err, deadline, &timed_out)) continue;
        api->ERR_clear_error();
        return timed_out ? TLS_TIMED_OUT : -1;
    }
}

int32_t ssl_pending(int64_t sock) {
    TlsSession* s = find_session(sock);
    return s ? api->SSL_pending(s->connection) : -1;
}

int tls_release(int64_t sock) {
    TlsSession* s = find_session(sock);
    if (!s) return -1;
    // One attempt at the close notification: the BIO never blocks, so a peer that is gone
    // costs nothing here.
    api->SSL_shutdown(s->connection);
    api->ERR_clear_error();
    {
        std::lock_guard<std::mutex> hold(sessions_mutex);
        TlsSession** link = &sessions;
        while (*link && *link != s) link = &(*link)->next;
        if (*link) *link = s->next;
    }
    free_session(s);
    return 0;
}

int32_t tls_session_count() {
    std::lock_guard<std::mutex> hold(sessions_mutex);
    int32_t n = 0;
    for (TlsSession* s = sessions; s; s = s->next) ++n;
    return n;
}
