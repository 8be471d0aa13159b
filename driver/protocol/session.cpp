// The session: HELLO, START, the session connection and CONNECT; DISCNCT; SQLDisconnect.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/decimal.h"
#include "core/entry.h"
#include "core/heap.h"
#include "protocol/internal.h"
#include "transport/transport.h"

namespace {
constexpr int32_t REPLY_SIZE = 2048;
constexpr int32_t PAYLOAD_SIZE = CONNECT_PAYLOAD_SIZE;
constexpr int32_t MIN_SERVER_VERSION = 3;
constexpr int32_t MAX_SERVER_VERSION = 6;
constexpr int32_t DISCONNECT_WAIT = 3;  // seconds

// Reads the run of digits at reply[*pos] and moves past it; a run too long for the
// reader's range reads as 0 (no version number is that long).
int32_t read_digits(const char* reply, int32_t length, int32_t* pos) {
    // Reads the digits from *pos up to the first non-digit and leaves *pos on that character. If
    // read_decimal fails, the result is 0 whatever it stored.
    const int32_t start = *pos;
    while (*pos < length && reply[*pos] >= '0' && reply[*pos] <= '9') ++*pos;
    int32_t value = 0;
    return read_decimal(reply + start, *pos - start, &value) == 0 ? value : 0;
}

// The transport layer's last message becomes the record's detail, or there is no detail when that
// message is empty.
int fail_transport(ConnHandle* conn) {
    diag_add(&conn->diagnostics, diag::unable_to_connect, transport_error[0] ? transport_error : nullptr);
    return -1;
}

int fail(ConnHandle* conn, const char* detail) {
    diag_add(&conn->diagnostics, diag::unable_to_connect, detail);
    return -1;
}

// Everything about one connect attempt that outlives a single step.
struct Attempt {
    ConnHandle* conn;
    // These are the connection's transport flags, taken once per attempt and passed to every
    // connect and accept.
    int32_t flags;
    int32_t timeout;  // connect, accept, handshake and reply bound; -1 = none
    char host[256];
    int32_t port;
    // Each step reuses this buffer. It holds the HELLO reply that check_hello reads, the START
    // reply that is searched for a port, and the CONNECT reply.
    char reply[REPLY_SIZE];
    int32_t reply_length;
    uint32_t local_address;  // this side's address towards the server (network order)
};

// One short-lived connection to the server's main port for a single command.
int16_t one_shot(Attempt& a, const char* command, const char* data, int32_t data_length) {
    // exchange_bounded talks over conn->socket, so the short-lived socket is put there. It is
    // closed again before returning, which leaves conn->socket at -1.
    int64_t sock = tcp_connect(a.host, a.port, a.flags, a.timeout);
    if (sock < 0) return static_cast<int16_t>(fail_transport(a.conn));
    a.conn->socket = sock;
    tcp_local_address(sock, &a.local_address);
    a.reply_length = REPLY_SIZE;
    int16_t rc = exchange_bounded(a.conn, NO_STATEMENT_ID, command, data, data_length, &a.conn->diagnostics,
                                  a.reply, &a.reply_length, a.timeout);
    close_connection_socket(a.conn);
    // reply_length comes back as the announced length, which can exceed the buffer or be negative
    // after a failure. It is clamped so later readers stay inside the reply.
    if (a.reply_length > REPLY_SIZE) a.reply_length = REPLY_SIZE;
    if (a.reply_length < 0) a.reply_length = 0;
    return rc;
}

int check_hello(Attempt& a) {
    ConnHandle* conn = a.conn;
    const int32_t n = a.reply_length;
    // The reply must hold the fixed 8-byte greeting followed by a digit, so at least 9 bytes.
    if (n < 9 || std::memcmp(a.reply, "Kelo QD ", 8) != 0 || a.reply[8] < '0' || a.reply[8] > '9')
        return fail(conn, "invalid hello result");
    // For a version part "5.12.3", major reads 5 and stops on the '.', then minor reads 12 and
    // release reads 3. Each ++pos skips exactly one separator, so a missing part reads as 0.
    int32_t pos = 8;
    int32_t major = read_digits(a.reply, n, &pos);
    if (major < MIN_SERVER_VERSION || major > MAX_SERVER_VERSION) {
        diag_addf(&conn->diagnostics, diag::unable_to_connect, "Kelo QD server must be version >=3 and <=%d",
                  MAX_SERVER_VERSION);
        return -1;
    }
    ++pos;
    int32_t minor = read_digits(a.reply, n, &pos);
    ++pos;
    int32_t release = read_digits(a.reply, n, &pos);
    conn->server_version_major = major;
    conn->server_version_minor = minor;
    conn->server_version_release = release;
    return 0;
}

int log_in(Attempt& a, std::string_view user, std::string_view password, std::string_view database) {
    ConnHandle* conn = a.conn;
    // Worst case of a quoted token is twice its length plus two quotes.
    const int64_t need = 2 * int64_t(user.size() + password.size() + database.size()) + 6 + 19;
    if (need > PAYLOAD_SIZE) {
        close_connection_socket(conn);
        diag_add(&conn->diagnostics, diag::connect_data_too_long);
        return -1;
    }
    char payload[PAYLOAD_SIZE];
    int32_t n = quote_token(payload, user.data(), static_cast<int32_t>(user.size()));
    payload[n++] = ' ';
    n += quote_token(payload + n, password.data(), static_cast<int32_t>(password.size()));
    std::memcpy(payload + n, " DATABASE ", 10);
    n += 10;
    n += quote_token(payload + n, database.data(), static_cast<int32_t>(database.size()));
    std::memcpy(payload + n, " CLIENT", 7);
    n += 7;
    a.reply_length = REPLY_SIZE;
    int16_t rc = exchange_bounded(conn, NO_STATEMENT_ID, "CONNECT ", payload, n, &conn->diagnostics, a.reply,
                                  &a.reply_length, a.timeout);
    // The payload holds the password, so it is wiped whatever the exchange returned.
    explicit_bzero(payload, sizeof payload);
    if (rc != REPLY_OK) {
        close_connection_socket(conn);
        return -1;
    }
    // The first 8 reply bytes are the connection id, space-padded when the reply is shorter. The
    // next 8 bytes are a decimal keep-alive interval.
    const int32_t got = a.reply_length < REPLY_SIZE ? a.reply_length : REPLY_SIZE;
    std::memset(conn->connection_id, ' ', 8);
    std::memcpy(conn->connection_id, a.reply, got < 8 ? (got > 0 ? got : 0) : 8);
    int32_t interval = 0;
    // Keep-alive is only registered for a positive interval. If registering fails, the server is
    // sent DISCNCT with no diagnostics kept, and the socket is closed.
    if (got >= 16 && parse_decimal_field(a.reply + 8, 8, &interval) == 0 && interval > 0) {
        if (keepalive_register(conn, conn->socket, conn->transport_flags, interval, &conn->diagnostics) !=
            0) {
            exchange_bounded(conn, NO_STATEMENT_ID, "DISCNCT ", nullptr, 0, nullptr, nullptr, nullptr,
                             a.timeout);
            close_connection_socket(conn);
            return -1;
        }
    }
    return 0;
}
}  // namespace

void close_connection_socket(ConnHandle* conn, bool shutdown_first) {
    // The keep-alive entry is released before the socket closes, so the thread no longer holds
    // this socket. pipe_lose_all drops whatever pipelined state the connection had.
    keepalive_release(conn);
    if (conn->socket > 0) tcp_close(conn->socket, conn->transport_flags, shutdown_first);
    conn->socket = -1;
    pipe_lose_all(conn);
}

void fail_connection_socket(ConnHandle* conn) {
    // A connection is marked dead only when a socket was actually open, so closing an already
    // closed connection changes nothing.
    const bool was_open = conn->socket > 0;
    close_connection_socket(conn);
    if (was_open) conn->connection_dead = SQL_CD_TRUE;
}

int session_connect(ConnHandle* conn, const ConnectSettings& settings) {
    DiagArea* diag = &conn->diagnostics;
    // The Attempt record is freed by Release on every return path below.
    auto attempt = static_cast<Attempt*>(heap_alloc(sizeof(Attempt), true));
    if (!attempt) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    struct Release {
        Attempt* a;
        ~Release() { heap_free(a); }
    } release{attempt};
    Attempt& a = *attempt;
    a.conn = conn;
    std::memcpy(a.host, settings.host, sizeof a.host);
    // The last byte is forced to NUL even if the settings' host filled the whole array.
    a.host[sizeof a.host - 1] = '\0';
    a.port = settings.port;
    const bool encrypt = settings.encrypt, listening = settings.listening;
    const int32_t local_port = settings.local_port;
    const std::string_view user = settings.user, password = settings.password, database = settings.database;

    conn->transport_flags = TRANSPORT_UTF8 | (encrypt ? TRANSPORT_TLS : 0);
    conn->keepalive_entry = nullptr;
    conn->connection_dead = SQL_CD_FALSE;
    // The configured pipeline depth is set only after CONNECT succeeds.
    conn->pipeline = 1;  // the session's own exchanges alternate strictly
    std::memset(conn->connection_id, ' ', sizeof conn->connection_id);
    a.flags = conn->transport_flags;
    // A login time-out of 0 or less means the steps wait without a bound (-1).
    a.timeout = conn->login_timeout > 0 ? conn->login_timeout : -1;

    if (one_shot(a, "HELLO   ", nullptr, 0) != REPLY_OK) return -1;
    if (check_hello(a) != 0) return -1;

    int64_t listener = -1;
    int32_t reported = 0;
    if (listening) {
        // Only the address the server was reached from takes the call back.
        listener = tcp_listen(local_port, &reported, a.local_address);
        if (listener < 0) return fail_transport(conn);
    }
    char start[16 + 2 * 2048 + 2];
    // START's data is the awaited port and a space ("0 " when the server names the port), then the
    // quoted user.
    int32_t n = std::snprintf(start, 16, "%d ", listening ? reported : 0);
    n += quote_token(start + n, user.data(), static_cast<int32_t>(user.size()));
    if (one_shot(a, "START   ", start, n) != REPLY_OK) {
        // The listener is only needed until the server calls back, so a refused START closes it.
        if (listener >= 0) tcp_close(listener, 0);
        return -1;
    }

    int64_t session;
    if (listening) {
        session = tcp_accept(listener, a.host, a.flags, a.timeout);
    } else {
        // The reply's digits, taken together, name the port of the session connection on
        // the server's host.
        int64_t port = 0;
        // All digits are joined regardless of the text between them, so "port 5001" and "50 01"
        // both give 5001. The loop stops once the value passes 65535, which keeps it from
        // overflowing, and the range check then rejects it.
        for (int32_t i = 0; i < a.reply_length; ++i) {
            if (a.reply[i] >= '0' && a.reply[i] <= '9') {
                port = port * 10 + (a.reply[i] - '0');
                if (port > 65535) break;
            }
        }
        if (port < 1 || port > 65535) {
            diag_add(diag, diag::invalid_data_length);
            return -1;
        }
        session = tcp_connect(a.host, static_cast<int32_t>(port), a.flags, a.timeout);
    }
    if (session < 0) return fail_transport(conn);
    // From here on the session connection is the connection's socket. log_in closes it on every
    // failure.
    conn->socket = session;
    if (log_in(a, user, password, database) != 0) return -1;
    conn->pipeline = settings.pipeline > 1 ? settings.pipeline : 1;
    return 0;
}

int session_disconnect(ConnHandle* conn) {
    // Keep-alive is released first so its thread stops using the socket before DISCNCT is sent.
    keepalive_release(conn);
    // A dead connection has nobody to say goodbye to; a server that does not answer
    // within DISCONNECT_WAIT is left behind: the socket is closed either way.
    if (conn->socket <= 0) return 0;
    DiagArea* diag = &conn->diagnostics;
    // This count is kept so that records from a wait that ended can be dropped again.
    const int32_t records_before = diag->record_count;
    const int32_t wait = conn->connection_timeout > 0 && conn->connection_timeout < DISCONNECT_WAIT
                             ? conn->connection_timeout
                             : DISCONNECT_WAIT;
    const int16_t rc = exchange_bounded(conn, NO_STATEMENT_ID, "DISCNCT ", nullptr, 0, diag, nullptr, nullptr,
                                        wait, &diag::connection_timeout);
    // exchange_bounded closes the socket when the wait ends or a read fails. A closed socket here
    // means no answer came.
    const bool unanswered = conn->socket <= 0;  // the wait ended and closed it
    close_connection_socket(conn, true);
    if (rc == REPLY_OK) return 0;
    if (unanswered) {
        // An unanswered goodbye is not an error, so its records are discarded and 0 is returned.
        diag->record_count = records_before;
        return 0;
    }
    return -1;
}

int connection_disconnect(ConnHandle* conn) {
    // The names are freed whatever the connection state. A session is only ended for a connected
    // handle.
    free_owned_string(conn->translate_lib);
    free_owned_string(conn->user_name);
    free_owned_string(conn->data_source_name);
    int rc = 0;
    if (conn->connection_state == CONN_CONNECTED) rc = session_disconnect(conn);
    conn->connection_state = CONN_NOT_CONNECTED;
    conn->changed_since_end_tran = false;  // the next connection starts with nothing to roll back
    conn_release_children(conn);
    pipe_release(conn);
    free_owned_string(conn->exchange_area);
    // With the capacity at 0, the next exchange_area_reserve allocates a new area.
    conn->exchange_capacity = 0;
    return rc;
}

QD_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    return odbc_entry<ConnHandle>(handle, "SQLDisconnect", 0, [](ConnHandle& conn) {
        // connection_disconnect's 0 becomes SQL_SUCCESS; -1 (a DISCNCT the server refused) becomes
        // SQL_ERROR.
        return connection_disconnect(&conn) == 0 ? SQL_SUCCESS : SQL_ERROR;
    });
}
