// The settings of a connect, resolved once: the caller's values, then the data source's
// entries, then the driver's defaults.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/diag.h"
#include "setup/setup.h"

namespace {
constexpr int32_t MAX_DSN = 2047;
constexpr int32_t PLAIN_PORT = 9584;
constexpr int32_t TLS_PORT = 9585;

// Ties a connect slot to its key in a data-source section and to the ResolvedConnect buffer that
// receives the value, so one loop can fill every buffer through offset and size.
struct IniKey {
    ConnectSlot slot;
    const char* key;
    size_t offset;  // of the buffer in ResolvedConnect
    int32_t size;
};
constexpr IniKey ini_keys[] = {
    {SLOT_DATABASE, "Database", offsetof(ResolvedConnect, database), sizeof(ResolvedConnect::database)},
    {SLOT_UID, "UID", offsetof(ResolvedConnect, uid), sizeof(ResolvedConnect::uid)},
    {SLOT_PWD, "Password", offsetof(ResolvedConnect, pwd), sizeof(ResolvedConnect::pwd)},
    {SLOT_SERVER, "Server", offsetof(ResolvedConnect, server), sizeof(ResolvedConnect::server)},
    {SLOT_SERVERPORT, "ServerPort", offsetof(ResolvedConnect, serverport),
     sizeof(ResolvedConnect::serverport)},
    {SLOT_LOCALPORT, "LocalPort", offsetof(ResolvedConnect, localport), sizeof(ResolvedConnect::localport)},
    {SLOT_ENCRYPTION, "Encryption", offsetof(ResolvedConnect, encryption),
     sizeof(ResolvedConnect::encryption)},
    {SLOT_CHARSET, "Charset", offsetof(ResolvedConnect, charset), sizeof(ResolvedConnect::charset)},
    {SLOT_TRIMTRAILINGBLANKS, "TrimTrailingBlanks", offsetof(ResolvedConnect, trim),
     sizeof(ResolvedConnect::trim)},
    {SLOT_PIPELINE, "Pipeline", offsetof(ResolvedConnect, pipeline), sizeof(ResolvedConnect::pipeline)},
};

std::string_view slot(const ConnectParams* p, ConnectSlot s) {
    return p->length[s] > 0 && p->value[s] ? std::string_view(p->value[s], p->length[s]) : std::string_view();
}

std::string_view without_blanks(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// "Yes", or any leading part of it, ignoring case and surrounding blanks.
bool yes(std::string_view v) {
    v = without_blanks(v);
    // Accepts "y", "ye" or "yes" in any case; empty or longer text such as "yess" is false.
    return !v.empty() && v.size() <= 3 && strncasecmp(v.data(), "Yes", v.size()) == 0;
}

// Charset: "Latin1" (the default) or "UTF-8", ignoring case, with or without the hyphen.
bool read_charset(std::string_view v, AppCharset* out) {
    v = without_blanks(v);
    auto is = [v](const char* name) {
        return v.size() == std::strlen(name) && strncasecmp(v.data(), name, v.size()) == 0;
    };
    // An empty value counts as Latin1, so an unset Charset never fails.
    if (v.empty() || is("Latin1") || is("Latin-1"))
        *out = CHARSET_LATIN1;
    else if (is("UTF-8") || is("UTF8"))
        *out = CHARSET_UTF8;
    else
        return false;
    return true;
}

// A port given as text: true with the number when it is a TCP port (or 0, when allowed).
bool read_port(std::string_view text, bool zero_allowed, int32_t* port) {
    int32_t value = 0;
    if (parse_decimal_field(text.data(), static_cast<int32_t>(text.size()), &value) != 0) return false;
    // Zero is accepted only where the caller allows it, which only the LocalPort path does.
    if (value < (zero_allowed ? 0 : 1) || value > 65535) return false;
    *port = value;
    return true;
}

// Pipeline: a number of requests, brought into 1..MAX_PIPELINE; empty is 1.
bool read_pipeline(std::string_view text, int32_t* pipeline) {
    text = without_blanks(text);
    int32_t value = 1;
    if (!text.empty() && parse_decimal_field(text.data(), static_cast<int32_t>(text.size()), &value) != 0)
        return false;
    *pipeline = std::clamp<int32_t>(value, 1, MAX_PIPELINE);
    return true;
}

int fail(DiagArea* diag, const char* detail) {
    diag_add(diag, diag::unable_to_connect, detail);
    return -1;
}
}  // namespace

ResolvedConnect::~ResolvedConnect() {
    // Wipes the whole object, the settings' views and flags included, so passwords and other
    // values read into its buffers do not outlive the connect attempt.
    explicit_bzero(this, sizeof *this);
}

int resolve_connect_settings(ConnectParams* p, ResolvedConnect* out, DiagArea* diag) {
    // Checked first because the section copy below needs room for MAX_DSN bytes and a NUL.
    if (p->length[SLOT_DSN] > MAX_DSN) {
        diag_add(diag, diag::dsn_too_long);
        return -1;
    }
    if (slot(p, SLOT_DSN).empty() && slot(p, SLOT_DATABASE).empty()) {
        // Writes into the caller's params, so the caller afterwards sees DEFAULT_DSN as the DSN it
        // used.
        p->value[SLOT_DSN] = DEFAULT_DSN;
        p->length[SLOT_DSN] = sizeof DEFAULT_DSN - 1;
    }
    const std::string_view dsn = slot(p, SLOT_DSN);

    // Values of the data source fill only what the caller left empty.
    std::string_view values[SLOT_COUNT];
    for (int s = 0; s < SLOT_COUNT; ++s) values[s] = slot(p, static_cast<ConnectSlot>(s));
    if (!dsn.empty()) {
        char section[MAX_DSN + 1];
        std::memcpy(section, dsn.data(), dsn.size());
        section[dsn.size()] = '\0';
        for (const IniKey& k : ini_keys) {
            if (!values[k.slot].empty()) continue;
            // The value is stored inside out, so the views in values, and later in settings, stay
            // valid only as long as out does.
            char* buffer = reinterpret_cast<char*>(out) + k.offset;
            int32_t n = installer_get_string(section, k.key, buffer, k.size);
            if (k.slot == SLOT_SERVER)
                while (n > 0 && buffer[n - 1] == ' ') buffer[--n] = '\0';
            if (n > 0) values[k.slot] = std::string_view(buffer, n);
        }
        // With neither the caller nor the section naming a database, the DSN name itself is used
        // as the database.
        if (values[SLOT_DATABASE].empty()) values[SLOT_DATABASE] = dsn;
    }
    if (values[SLOT_UID].empty()) {
        p->value[SLOT_UID] = DEFAULT_USER;
        p->length[SLOT_UID] = sizeof DEFAULT_USER - 1;
        values[SLOT_UID] = DEFAULT_USER;
    }
    if (values[SLOT_PWD].empty())
        values[SLOT_PWD] = std::string_view(out->fallback_password, default_password(out->fallback_password));

    ConnectSettings& s = out->settings;
    s.user = values[SLOT_UID];
    s.password = values[SLOT_PWD];
    s.database = values[SLOT_DATABASE];
    // The three texts plus a fixed 31 must fit the payload; for example 10 + 11 + 8 + 31 = 60 must
    // not exceed CONNECT_PAYLOAD_SIZE.
    if (s.database.size() + s.user.size() + s.password.size() + 31 > CONNECT_PAYLOAD_SIZE) {
        diag_add(diag, diag::connect_data_too_long);
        return -1;
    }
    s.encrypt = yes(values[SLOT_ENCRYPTION]);
    if (!read_charset(values[SLOT_CHARSET], &out->app_charset))
        return fail(diag, "invalid Charset specified");
    out->trim_trailing_blanks = yes(values[SLOT_TRIMTRAILINGBLANKS]);
    if (!read_pipeline(values[SLOT_PIPELINE], &s.pipeline)) return fail(diag, "invalid Pipeline specified");

    // The server: host, optionally ":" and a port that replaces the server port.
    std::string_view server = values[SLOT_SERVER];
    // With no ':' the host is the whole server text; ":7000" alone leaves an empty host and fails.
    std::string_view host = server.substr(0, server.find(':'));
    if (host.empty()) return fail(diag, "server name not specified");
    if (server.size() > 255) server = server.substr(0, 255);
    if (host.size() > 255) host = host.substr(0, 255);
    std::memcpy(s.host, host.data(), host.size());
    s.host[host.size()] = '\0';

    // The port is chosen in three steps, each overriding the last: the default for the encryption,
    // then ServerPort, then a port after ':'. For example "db1:7000" with ServerPort 9000 connects
    // to 7000.
    s.port = s.encrypt ? TLS_PORT : PLAIN_PORT;
    if (!values[SLOT_SERVERPORT].empty() && !read_port(values[SLOT_SERVERPORT], false, &s.port))
        return fail(diag, "invalid server port number specified");
    if (host.size() < server.size() && !read_port(server.substr(host.size() + 1), false, &s.port))
        return fail(diag, "invalid server port number specified");
    s.local_port = 0;
    // Listening is the default; only an explicit LocalPort of 0 turns it off, while an absent
    // LocalPort leaves local_port 0 with listening on.
    s.listening = true;
    if (!values[SLOT_LOCALPORT].empty()) {
        if (!read_port(values[SLOT_LOCALPORT], true, &s.local_port))
            return fail(diag, "invalid local port number specified");
        s.listening = s.local_port != 0;
    }
    return 0;
}

// Only these two values are copied; the settings' views point into resolved and must not be kept
// past it.
void keep_text_settings(ConnHandle* conn, const ResolvedConnect& resolved) {
    conn->app_charset = resolved.app_charset;
    conn->trim_trailing_blanks = resolved.trim_trailing_blanks;
}
