// The session: HELLO, START, the session connection and CONNECT; DISCNCT; SQLConnect and
// SQLDisconnect.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/entry.h"
#include "core/heap.h"
#include "protocol/internal.h"
#include "setup/setup.h"
#include "transport/transport.h"

namespace {
constexpr int32_t REPLY_SIZE = 2048;
constexpr int32_t PAYLOAD_SIZE = 2048;
constexpr int32_t MAX_DSN = 2047;
constexpr int32_t MIN_SERVER_VERSION = 3;
constexpr int32_t MAX_SERVER_VERSION = 6;
constexpr int32_t PLAIN_PORT = 9584;
constexpr int32_t TLS_PORT = 9585;

constexpr DiagCode cannot_connect{"08001", "Client unable to establish connection"};
constexpr DiagCode data_too_long{"08001", "Client unable to establish connection, data too long"};
constexpr DiagCode invalid_length{"08S01", "Communication link failure, invalid data length"};
constexpr DiagCode dsn_too_long{"IM010", "Data source name too long"};

// Values read from the data source's entries, one buffer per slot, sized by its bound.
struct IniValues {
    char pwd[64];
    char uid[64];
    char database[256];
    char server[256];
    char serverport[31];
    char localport[31];
    char encryption[15];
};

struct IniKey {
    ConnectSlot slot;
    const char* key;
    size_t offset;
    int32_t size;
};
constexpr IniKey ini_keys[] = {
    {SLOT_DATABASE, "Database", offsetof(IniValues, database), sizeof(IniValues::database)},
    {SLOT_UID, "UID", offsetof(IniValues, uid), sizeof(IniValues::uid)},
    {SLOT_PWD, "Password", offsetof(IniValues, pwd), sizeof(IniValues::pwd)},
    {SLOT_SERVER, "Server", offsetof(IniValues, server), sizeof(IniValues::server)},
    {SLOT_SERVERPORT, "ServerPort", offsetof(IniValues, serverport), sizeof(IniValues::serverport)},
    {SLOT_LOCALPORT, "LocalPort", offsetof(IniValues, localport), sizeof(IniValues::localport)},
    {SLOT_ENCRYPTION, "Encryption", offsetof(IniValues, encryption), sizeof(IniValues::encryption)},
};

std::string_view slot(const ConnectParams* p, ConnectSlot s) {
    return p->length[s] > 0 && p->value[s] ? std::string_view(p->value[s], p->length[s]) : std::string_view();
}

// "Yes", or any leading part of it, ignoring case and surrounding blanks.
bool encryption_requested(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return !v.empty() && v.size() <= 3 && strncasecmp(v.data(), "Yes", v.size()) == 0;
}

// A port given as text: true with the number when it is a TCP port (or 0, when allowed).
bool read_port(std::string_view text, bool zero_allowed, int32_t* port) {
    int32_t value = 0;
    if (parse_decimal_field(text.data(), static_cast<int32_t>(text.size()), &value) != 0) return false;
    if (value < (zero_allowed ? 0 : 1) || value > 65535) return false;
    *port = value;
    return true;
}

// Reads decimal digits from reply[*pos] on; stops at the first non-digit or end.
int32_t read_digits(const char* reply, int32_t length, int32_t* pos) {
    int32_t value = 0;
    while (*pos < length && reply[*pos] >= '0' && reply[*pos] <= '9') {
        if (value < 100000000) value = value * 10 + (reply[*pos] - '0');
        ++*pos;
    }
    return value;
}

int fail_transport(ConnHandle* conn) {
    diag_add(&conn->diagnostics, cannot_connect, transport_error[0] ? transport_error : nullptr);
    return -1;
}

int fail(ConnHandle* conn, const char* detail) {
    diag_add(&conn->diagnostics, cannot_connect, detail);
    return -1;
}

// Everything about one connect attempt that outlives a single step.
struct Attempt {
    ConnHandle* conn;
    int32_t flags;
    int32_t timeout;  // connect, accept, handshake and reply bound; -1 = none
    const char* server;
    char host[256];
    int32_t port;
    char reply[REPLY_SIZE];
    int32_t reply_length;
};

// One short-lived connection to the server's main port for a single command.
int16_t one_shot(Attempt& a, const char* command, const char* data, int32_t data_length) {
    int64_t sock = tcp_connect(a.server, a.port, a.flags, a.timeout);
    if (sock < 0) return static_cast<int16_t>(fail_transport(a.conn));
    a.conn->socket = sock;
    a.reply_length = REPLY_SIZE;
    int16_t rc = exchange_bounded(a.conn, NO_STATEMENT_ID, command, data, data_length, &a.conn->diagnostics, a.reply,
                                  &a.reply_length, a.timeout);
    close_connection_socket(a.conn);
    if (a.reply_length > REPLY_SIZE) a.reply_length = REPLY_SIZE;
    if (a.reply_length < 0) a.reply_length = 0;
    return rc;
}

int check_hello(Attempt& a) {
    ConnHandle* conn = a.conn;
    const int32_t n = a.reply_length;
    if (n < 9 || std::memcmp(a.reply, "Kelo QD ", 8) != 0 || a.reply[8] < '0' || a.reply[8] > '9')
        return fail(conn, "invalid hello result");
    int32_t pos = 8;
    int32_t major = read_digits(a.reply, n, &pos);
    if (major < MIN_SERVER_VERSION || major > MAX_SERVER_VERSION) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "Kelo QD server must be version >=3 and <=%d", MAX_SERVER_VERSION);
        return fail(conn, detail);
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
        diag_add(&conn->diagnostics, data_too_long);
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
    explicit_bzero(payload, sizeof payload);
    if (rc != REPLY_OK) {
        close_connection_socket(conn);
        return -1;
    }
    const int32_t got = a.reply_length < REPLY_SIZE ? a.reply_length : REPLY_SIZE;
    std::memset(conn->connection_id, ' ', 8);
    std::memcpy(conn->connection_id, a.reply, got < 8 ? (got > 0 ? got : 0) : 8);
    int32_t interval = 0;
    if (got >= 16 && parse_decimal_field(a.reply + 8, 8, &interval) == 0 && interval > 0) {
        if (keepalive_register(conn, conn->socket, conn->transport_flags, interval, &conn->diagnostics) != 0) {
            exchange_bounded(conn, NO_STATEMENT_ID, "DISCNCT ", nullptr, 0, nullptr, nullptr, nullptr, a.timeout);
            close_connection_socket(conn);
            return -1;
        }
    }
    return 0;
}
}  // namespace

void close_connection_socket(ConnHandle* conn, bool shutdown_first) {
    keepalive_release(conn);
    if (conn->socket > 0) tcp_close(conn->socket, conn->transport_flags, shutdown_first);
    conn->socket = -1;
}

int session_connect(ConnHandle* conn, ConnectParams* p) {
    DiagArea* diag = &conn->diagnostics;
    if (p->length[SLOT_DSN] > MAX_DSN) {
        diag_add(diag, dsn_too_long);
        return -1;
    }
    if (slot(p, SLOT_DSN).empty() && slot(p, SLOT_DATABASE).empty()) {
        p->value[SLOT_DSN] = DEFAULT_DSN;
        p->length[SLOT_DSN] = sizeof DEFAULT_DSN - 1;
    }
    const std::string_view dsn = slot(p, SLOT_DSN);

    // Values of the data source fill only what the caller left empty, in local copies.
    IniValues ini{};
    std::string_view values[SLOT_COUNT];
    for (int s = 0; s < SLOT_COUNT; ++s) values[s] = slot(p, static_cast<ConnectSlot>(s));
    if (!dsn.empty()) {
        char section[MAX_DSN + 1];
        std::memcpy(section, dsn.data(), dsn.size());
        section[dsn.size()] = '\0';
        for (const IniKey& k : ini_keys) {
            if (!values[k.slot].empty()) continue;
            char* buffer = reinterpret_cast<char*>(&ini) + k.offset;
            int32_t n = installer_get_string(section, k.key, buffer, k.size);
            if (k.slot == SLOT_SERVER)
                while (n > 0 && buffer[n - 1] == ' ') buffer[--n] = '\0';
            if (n > 0) values[k.slot] = std::string_view(buffer, n);
        }
        if (values[SLOT_DATABASE].empty()) values[SLOT_DATABASE] = dsn;
    }
    if (values[SLOT_UID].empty()) {
        p->value[SLOT_UID] = DEFAULT_USER;
        p->length[SLOT_UID] = sizeof DEFAULT_USER - 1;
        values[SLOT_UID] = DEFAULT_USER;
    }
    char default_pwd[MAX_PASSWORD + 1];
    if (values[SLOT_PWD].empty()) values[SLOT_PWD] = std::string_view(default_pwd, default_password(default_pwd));

    struct Scrub {
        IniValues& ini;
        char* pwd;
        ~Scrub() {
            explicit_bzero(&ini, sizeof ini);
            explicit_bzero(pwd, MAX_PASSWORD + 1);
        }
    } scrub{ini, default_pwd};

    const std::string_view user = values[SLOT_UID], password = values[SLOT_PWD], database = values[SLOT_DATABASE];
    if (database.size() + user.size() + password.size() + 31 > PAYLOAD_SIZE) {
        diag_add(diag, data_too_long);
        return -1;
    }

    const bool encrypt = encryption_requested(values[SLOT_ENCRYPTION]);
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

    // The server string: host, optionally ":" and a port that replaces the server port.
    std::string_view server = values[SLOT_SERVER];
    std::string_view host = server.substr(0, server.find(':'));
    if (host.empty()) return fail(conn, "server name not specified");
    if (server.size() > 255) server = server.substr(0, 255);
    char server_text[256];
    std::memcpy(server_text, server.data(), server.size());
    server_text[server.size()] = '\0';
    std::memcpy(a.host, host.data(), host.size() < 255 ? host.size() : 255);
    a.server = server_text;

    a.port = encrypt ? TLS_PORT : PLAIN_PORT;
    if (!values[SLOT_SERVERPORT].empty() && !read_port(values[SLOT_SERVERPORT], false, &a.port))
        return fail(conn, "invalid server port number specified");
    if (host.size() < server.size() && !read_port(server.substr(host.size() + 1), false, &a.port))
        return fail(conn, "invalid server port number specified");
    int32_t local_port = 0;
    bool listening = true;
    if (!values[SLOT_LOCALPORT].empty()) {
        if (!read_port(values[SLOT_LOCALPORT], true, &local_port))
            return fail(conn, "invalid local port number specified");
        listening = local_port != 0;
    }

    conn->transport_flags = TRANSPORT_UTF8 | (encrypt ? TRANSPORT_TLS : 0);
    conn->keepalive_entry = nullptr;
    std::memset(conn->connection_id, ' ', sizeof conn->connection_id);
    a.flags = conn->transport_flags;
    a.timeout = conn->login_timeout > 0 ? conn->login_timeout : -1;

    if (one_shot(a, "HELLO   ", nullptr, 0) != REPLY_OK) return -1;
    if (check_hello(a) != 0) return -1;

    int64_t listener = -1;
    int32_t reported = 0;
    if (listening) {
        listener = tcp_listen(local_port, &reported);
        if (listener < 0) return fail_transport(conn);
    }
    char start[16 + 2 * 2048 + 2];
    int32_t n = std::snprintf(start, 16, "%d ", listening ? reported : 0);
    n += quote_token(start + n, user.data(), static_cast<int32_t>(user.size()));
    if (one_shot(a, "START   ", start, n) != REPLY_OK) {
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
        for (int32_t i = 0; i < a.reply_length; ++i) {
            if (a.reply[i] >= '0' && a.reply[i] <= '9') {
                port = port * 10 + (a.reply[i] - '0');
                if (port > 65535) break;
            }
        }
        if (port < 1 || port > 65535) {
            diag_add(diag, invalid_length);
            return -1;
        }
        session = tcp_connect(a.host, static_cast<int32_t>(port), a.flags, a.timeout);
    }
    if (session < 0) return fail_transport(conn);
    conn->socket = session;
    return log_in(a, user, password, database);
}

int session_disconnect(ConnHandle* conn) {
    keepalive_release(conn);
    int16_t rc = server_exchange(conn, NO_STATEMENT_ID, "DISCNCT ", nullptr, 0, &conn->diagnostics, nullptr, nullptr);
    close_connection_socket(conn, true);
    return rc == REPLY_OK ? 0 : -1;
}

int connection_disconnect(ConnHandle* conn) {
    free_owned_string(conn->translate_lib);
    free_owned_string(conn->user_name);
    free_owned_string(conn->data_source_name);
    int rc = 0;
    if (conn->connection_state == CONN_CONNECTED) rc = session_disconnect(conn);
    conn->connection_state = CONN_NOT_CONNECTED;
    conn_release_children(conn);
    return rc;
}

namespace {
// A name argument as ODBC passes it: null = empty; SQL_NTS = NUL-terminated.
bool name_length(SQLCHAR* name, SQLSMALLINT length, int32_t* out) {
    if (!name) length = 0;
    else if (length == SQL_NTS) length = static_cast<SQLSMALLINT>(strnlen(reinterpret_cast<char*>(name), 32767));
    if (length < 0) return false;
    *out = length;
    return true;
}

SQLRETURN connect_with_names(ConnHandle& conn, SQLCHAR* server, SQLSMALLINT server_length, SQLCHAR* user,
                  SQLSMALLINT user_length, SQLCHAR* auth, SQLSMALLINT auth_length) {
    ConnectParams p{};
    if (!name_length(server, server_length, &p.length[SLOT_DSN]) || !name_length(user, user_length, &p.length[SLOT_UID]) ||
        !name_length(auth, auth_length, &p.length[SLOT_PWD])) {
        diag_add(&conn.diagnostics, diag::invalid_string_length);
        return SQL_ERROR;
    }
    if (conn.connection_state != CONN_NOT_CONNECTED) {
        diag_add(&conn.diagnostics, diag::connection_in_use);
        return SQL_ERROR;
    }
    p.value[SLOT_DSN] = reinterpret_cast<char*>(server);
    p.value[SLOT_UID] = reinterpret_cast<char*>(user);
    p.value[SLOT_PWD] = reinterpret_cast<char*>(auth);
    const int32_t dsn_length = p.length[SLOT_DSN], uid_length = p.length[SLOT_UID];
    if (session_connect(&conn, &p) != 0) return SQL_ERROR;
    conn.connection_state = CONN_CONNECTED;

    char* name = heap_strndup(dsn_length ? reinterpret_cast<char*>(server) : "", dsn_length);
    char* catalog = heap_strndup(dsn_length ? reinterpret_cast<char*>(server) : "", dsn_length);
    char* user_name = uid_length ? heap_strndup(reinterpret_cast<char*>(user), uid_length) : nullptr;
    if (!name || !catalog || (uid_length && !user_name)) {
        heap_free(name);
        heap_free(catalog);
        heap_free(user_name);
        connection_disconnect(&conn);
        diag_clear(&conn.diagnostics);
        diag_add(&conn.diagnostics, diag::no_memory);
        return SQL_ERROR;
    }
    free_owned_string(conn.data_source_name);
    free_owned_string(conn.current_catalog);
    free_owned_string(conn.user_name);
    conn.data_source_name = name;
    conn.current_catalog = catalog;
    conn.user_name = user_name;
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* server, SQLSMALLINT server_length, SQLCHAR* user,
                                       SQLSMALLINT user_length, SQLCHAR* auth, SQLSMALLINT auth_length) {
    return odbc_entry<ConnHandle>(handle, "SQLConnect", ENTRY_LOCK, [&](ConnHandle& conn) {
        return connect_with_names(conn, server, server_length, user, user_length, auth, auth_length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    return odbc_entry<ConnHandle>(handle, "SQLDisconnect", ENTRY_LOCK, [](ConnHandle& conn) {
        return connection_disconnect(&conn) == 0 ? SQL_SUCCESS : SQL_ERROR;
    });
}
