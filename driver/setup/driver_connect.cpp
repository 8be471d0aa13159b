// SQLConnect and SQLDriverConnect: a connection from a data-source name or a connection string
// (and the completed string back).
#include <cstring>

#include "core/entry.h"
#include "core/heap.h"
#include "core/text_out.h"
#include "protocol/protocol.h"
#include "setup/file_dsn.h"
#include "setup/setup.h"

namespace {
// The least size of the scratch area for the output string; a longer string gets an area of
// exactly its own length.
constexpr int32_t SCRATCH_SIZE = 4096;

// The keys of the output string, in their order, and the connection slot each fills.
struct OutputKey {
    ConnKey key;
    int slot;  // ConnectSlot, or -1 for keys that only go to the output
    // The key name written when the input string did not name the key but its slot still holds a
    // value, such as the DSN filled in for a driver-only string.
    const char* default_name;
};
// The order of this table is the order of the output string; driver_connect copies only the rows
// with a slot into the connection parameters, so DRIVER and FILEDSN reach the output straight from
// the parsed string.
constexpr OutputKey output_keys[] = {
    {KEY_DRIVER, -1, "DRIVER"},
    {KEY_DSN, SLOT_DSN, "DSN"},
    {KEY_UID, SLOT_UID, "UID"},
    {KEY_PWD, SLOT_PWD, "PWD"},
    {KEY_DATABASE, SLOT_DATABASE, "DATABASE"},
    {KEY_SERVER, SLOT_SERVER, "SERVER"},
    {KEY_SERVERPORT, SLOT_SERVERPORT, "SERVERPORT"},
    {KEY_LOCALPORT, SLOT_LOCALPORT, "LOCALPORT"},
    {KEY_ENCRYPTION, SLOT_ENCRYPTION, "ENCRYPTION"},
    {KEY_CHARSET, SLOT_CHARSET, "CHARSET"},
    {KEY_TRIMTRAILINGBLANKS, SLOT_TRIMTRAILINGBLANKS, "TRIMTRAILINGBLANKS"},
    {KEY_PIPELINE, SLOT_PIPELINE, "PIPELINE"},
    {KEY_FILEDSN, -1, "FILEDSN"},
};

// The output string: each key as written (or its plain name for a value the driver
// supplied), "=", the value and ";".
int32_t build_output(const ParsedConnString& parsed, const ConnectParams& p, char* out) {
    // Called twice: first with a null out to measure, then to write, so both passes must skip the
    // same entries for the count to match; the result has no NUL. For example, UID=ab alone gives
    // 3 + 2 + 2 = 7 bytes, "UID=ab;".
    int32_t n = 0;
    for (const OutputKey& k : output_keys) {
        const ConnStringEntry& e = parsed.entries[k.key];
        const char* name = e.key ? e.key : k.default_name;
        const int32_t name_length = e.key ? e.key_length : static_cast<int32_t>(std::strlen(k.default_name));
        const char* value = k.slot >= 0 ? p.value[k.slot] : e.value;
        const int32_t value_length = k.slot >= 0 ? p.length[k.slot] : e.value_length;
        // A missing or empty value writes nothing, not "KEY=;".
        if (!value || value_length <= 0) continue;
        if (out) {
            std::memcpy(out + n, name, name_length);
            out[n + name_length] = '=';
            std::memcpy(out + n + name_length + 1, value, value_length);
            out[n + name_length + 1 + value_length] = ';';
        }
        // The 2 counts the "=" and the ";".
        n += name_length + value_length + 2;
    }
    return n;
}

SQLRETURN driver_connect(ConnHandle& conn, void* window, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                         SQLSMALLINT out_size, SQLSMALLINT* out_length) {
    DiagArea* diag = &conn.diagnostics;
    // A NUL-terminated string is measured up to 32767 bytes; a null input or a negative length
    // other than SQL_NTS is parsed as an empty string.
    int32_t length = in_length == SQL_NTS
                         ? (in ? static_cast<int32_t>(strnlen(reinterpret_cast<char*>(in), 32767)) : 0)
                         : in_length;
    if (length < 0 || !in) length = 0;
    ParsedConnString parsed;
    parse_connection_string(reinterpret_cast<char*>(in), length, &parsed);

    // An already-connected handle is left as it is.
    if (conn.connection_state != CONN_NOT_CONNECTED) {
        diag_add(diag, diag::connection_in_use);
        return SQL_ERROR;
    }
    // SAVEFILE takes the file data-source path before anything is resolved or connected.
    if (parsed.entries[KEY_SAVEFILE].key)
        return save_file_connect(conn, window, parsed, out, out_size, out_length);
    ConnectParams p{};
    // Each slot takes the value and length of its key's parsed entry.
    for (const OutputKey& k : output_keys) {
        if (k.slot < 0) continue;
        p.value[k.slot] = parsed.entries[k.key].value;
        p.length[k.slot] = parsed.entries[k.key].value_length;
    }
    // Only a driver, with neither a DSN nor a DATABASE value: there is no socket, and DEFAULT_DSN
    // fills the DSN slot, so it also appears in the output string.
    if (parsed.entries[KEY_DRIVER].key && !p.length[SLOT_DSN] && !p.length[SLOT_DATABASE]) {
        // A string that names only a driver: a connection without a server.
        p.value[SLOT_DSN] = DEFAULT_DSN;
        // sizeof counts the array's NUL, hence the minus one.
        p.length[SLOT_DSN] = sizeof DEFAULT_DSN - 1;
        conn.socket = 0;
        conn.connection_state = CONN_DRIVER_ONLY;
    } else {
        ResolvedConnect resolved;
        // On either failure the state stays not connected.
        if (resolve_connect_settings(&p, &resolved, diag) != 0) return SQL_ERROR;
        if (session_connect(&conn, resolved.settings) != 0) return SQL_ERROR;
        conn.connection_state = CONN_CONNECTED;
        keep_text_settings(&conn, resolved);
    }

    char* name = heap_strndup(p.value[SLOT_DSN] ? p.value[SLOT_DSN] : "", p.length[SLOT_DSN]);
    char* user = p.length[SLOT_UID] ? heap_strndup(p.value[SLOT_UID], p.length[SLOT_UID]) : nullptr;
    // The measuring pass, so the scratch area can hold the whole string.
    const int32_t total = build_output(parsed, p, nullptr);
    // Room for the whole string, so the application always learns it in full.
    char* scratch = static_cast<char*>(heap_alloc(total > SCRATCH_SIZE ? total : SCRATCH_SIZE, false));
    // Any failed allocation tears down the connection just made, including a driver-only one, and
    // replaces the earlier diagnostics with no_memory.
    if (!name || (p.length[SLOT_UID] && !user) || !scratch) {
        heap_free(name);
        heap_free(user);
        heap_free(scratch);
        connection_disconnect(&conn);
        diag_clear(diag);
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    // The former names are freed only after every new one is allocated, so a failure above leaves
    // them in place.
    free_owned_string(conn.data_source_name);
    free_owned_string(conn.user_name);
    conn.data_source_name = name;
    conn.user_name = user;

    build_output(parsed, p, scratch);
    if (out && copy_text_out(std::string_view(scratch, total), out, out_size))
        diag_add(diag, diag::truncated);
    // The string may carry the password, so it is zeroed before the area goes back to the heap.
    explicit_bzero(scratch, total);
    heap_free(scratch);
    // The full length is reported, capped to fit a SQLSMALLINT: a 40000-byte string reports 32767.
    store_length(out_length, total > 32767 ? 32767 : total);
    return SQL_SUCCESS;
}

// A name argument as ODBC passes it: null = empty; SQL_NTS = NUL-terminated.
bool name_length(SQLCHAR* name, SQLSMALLINT length, int32_t* out) {
    // A null name counts as empty whatever its length; any other negative length than SQL_NTS
    // fails, for example -5 gives false.
    if (!name)
        length = 0;
    else if (length == SQL_NTS)
        length = static_cast<SQLSMALLINT>(strnlen(reinterpret_cast<char*>(name), 32767));
    if (length < 0) return false;
    *out = length;
    return true;
}

SQLRETURN connect_with_names(ConnHandle& conn, SQLCHAR* server, SQLSMALLINT server_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* auth, SQLSMALLINT auth_length) {
    ConnectParams p{};
    // Lengths are checked before the connection state, so a bad length is reported even on a
    // connected handle.
    if (!name_length(server, server_length, &p.length[SLOT_DSN]) ||
        !name_length(user, user_length, &p.length[SLOT_UID]) ||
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
    ResolvedConnect resolved;
    if (resolve_connect_settings(&p, &resolved, &conn.diagnostics) != 0) return SQL_ERROR;
    if (session_connect(&conn, resolved.settings) != 0) return SQL_ERROR;
    conn.connection_state = CONN_CONNECTED;
    keep_text_settings(&conn, resolved);

    // The server name becomes both the data-source name and the current catalog, each its own
    // allocation because each is freed on its own.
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

QD_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* server, SQLSMALLINT server_length,
                                       SQLCHAR* user, SQLSMALLINT user_length, SQLCHAR* auth,
                                       SQLSMALLINT auth_length) {
    return odbc_entry<ConnHandle>(handle, "SQLConnect", 0, [&](ConnHandle& conn) {
        return connect_with_names(conn, server, server_length, user, user_length, auth, auth_length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND window, SQLCHAR* in,
                                             SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_size,
                                             SQLSMALLINT* out_length, SQLUSMALLINT) {
    return odbc_entry<ConnHandle>(handle, "SQLDriverConnect", 0, [&](ConnHandle& conn) {
        return driver_connect(conn, window, in, in_length, out, out_size, out_length);
    });
}
