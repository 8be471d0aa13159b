// Connection strings as SQLDriverConnect receives them, and the connect settings made from
// them: every entry lies inside the text, a string rebuilt from the entries parses to the
// same values, and the host and ports come out whole and within their ranges.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag.h"
#include "setup/setup.h"

namespace {
// By ConnKey.
constexpr const char* key_names[] = {
    "DSN",        "UID",    "PWD",     "DATABASE", "SERVER",  "SERVERPORT",         "LOCALPORT",
    "ENCRYPTION", "DRIVER", "FILEDSN", "SAVEFILE", "CHARSET", "TRIMTRAILINGBLANKS", "PIPELINE"};
// A key added to the parser without a name here would be checked against a null name.
static_assert(std::size(key_names) == KEY_COUNT);

std::string_view value_of(const ConnStringEntry& e) {
    return e.value ? std::string_view(e.value, e.value_length) : std::string_view();
}

void check_entries(const char* text, int32_t length, const ParsedConnString& parsed) {
    for (int k = 0; k < KEY_COUNT; ++k) {
        const ConnStringEntry& e = parsed.entries[k];
        if (!e.key) {
            if (e.value || e.value_length) __builtin_trap();
            continue;
        }
        const int32_t name_length = static_cast<int32_t>(std::strlen(key_names[k]));
        if (e.key < text || e.value_length <= 0 || e.key_length != name_length) __builtin_trap();
        if (e.value != e.key + name_length + 1 || e.value + e.value_length > text + length) __builtin_trap();
        if (strncasecmp(e.key, key_names[k], name_length) != 0 || e.key[name_length] != '=') __builtin_trap();
        if (std::memchr(e.value, ';', e.value_length)) __builtin_trap();
        // A segment starts the text or follows a ";" and the blanks after it.
        if (e.key > text && e.key[-1] != ';' && !std::strchr(" \t\n\v\f\r", e.key[-1])) __builtin_trap();
    }
}

// The connect parameters SQLDriverConnect makes, minus the data source, which would send the
// resolution to the installer's files; a database and a password keep it from them too.
void resolve(const ParsedConnString& parsed) {
    const ConnKey slot_keys[] = {
        KEY_DSN,       KEY_PWD,        KEY_UID,     KEY_DATABASE,           KEY_SERVER,  KEY_SERVERPORT,
        KEY_LOCALPORT, KEY_ENCRYPTION, KEY_CHARSET, KEY_TRIMTRAILINGBLANKS, KEY_PIPELINE};
    static_assert(std::size(slot_keys) == SLOT_COUNT);
    ConnectParams p{};
    for (int s = 1; s < SLOT_COUNT; ++s) {
        p.value[s] = parsed.entries[slot_keys[s]].value;
        p.length[s] = parsed.entries[slot_keys[s]].value_length;
    }
    for (int s : {SLOT_DATABASE, SLOT_PWD})
        if (p.length[s] <= 0) p.value[s] = "x", p.length[s] = 1;
    const std::string_view server(p.value[SLOT_SERVER] ? p.value[SLOT_SERVER] : "", p.length[SLOT_SERVER]);

    ResolvedConnect out;
    DiagArea diag{};
    if (resolve_connect_settings(&p, &out, &diag) != 0) {
        if (diag.record_count == 0) __builtin_trap();
        return;
    }
    const ConnectSettings& s = out.settings;
    const size_t host_length = strnlen(s.host, sizeof s.host);
    // A NUL inside the server's value ends the host name early, as a C string does.
    if (host_length == sizeof s.host || (host_length == 0 && !server.starts_with('\0'))) __builtin_trap();
    if (std::memchr(s.host, ':', host_length)) __builtin_trap();
    if (server.substr(0, host_length) != std::string_view(s.host, host_length)) __builtin_trap();
    if (s.port < 1 || s.port > 65535 || s.local_port < 0 || s.local_port > 65535) __builtin_trap();
    if (p.length[SLOT_LOCALPORT] > 0 && s.listening != (s.local_port != 0)) __builtin_trap();
    if (p.length[SLOT_LOCALPORT] <= 0 && (!s.listening || s.local_port != 0)) __builtin_trap();
    if (s.password != std::string_view(p.value[SLOT_PWD], p.length[SLOT_PWD])) __builtin_trap();
    if (s.database != std::string_view(p.value[SLOT_DATABASE], p.length[SLOT_DATABASE])) __builtin_trap();
}

// A host and ports written the two ways a string can give them come back as written.
void well_formed_server(const uint8_t* data, size_t size) {
    if (size < 6) return;
    const int32_t port = 1 + ((data[0] << 8 | data[1]) % 65535);
    const int32_t local = (data[2] << 8 | data[3]) % 65536;
    std::string host;
    for (size_t i = 4; i < size && host.size() < 40; ++i)
        host += "abcdefghijklmnopqrstuvwxyz0123456789.-"[data[i] % 38];
    const std::string text = (data[0] & 1 ? "SERVER=" + host + ":" + std::to_string(port)
                                          : "Server=" + host + ";serverport=" + std::to_string(port)) +
                             ";LocalPort=" + std::to_string(local) + ";DATABASE=db;PWD=pw";
    ParsedConnString parsed;
    parse_connection_string(text.data(), static_cast<int32_t>(text.size()), &parsed);
    ConnectParams p{};
    p.value[SLOT_SERVER] = parsed.entries[KEY_SERVER].value;
    p.length[SLOT_SERVER] = parsed.entries[KEY_SERVER].value_length;
    p.value[SLOT_SERVERPORT] = parsed.entries[KEY_SERVERPORT].value;
    p.length[SLOT_SERVERPORT] = parsed.entries[KEY_SERVERPORT].value_length;
    p.value[SLOT_LOCALPORT] = parsed.entries[KEY_LOCALPORT].value;
    p.length[SLOT_LOCALPORT] = parsed.entries[KEY_LOCALPORT].value_length;
    p.value[SLOT_DATABASE] = parsed.entries[KEY_DATABASE].value;
    p.length[SLOT_DATABASE] = parsed.entries[KEY_DATABASE].value_length;
    p.value[SLOT_PWD] = parsed.entries[KEY_PWD].value;
    p.length[SLOT_PWD] = parsed.entries[KEY_PWD].value_length;
    ResolvedConnect out;
    DiagArea diag{};
    if (resolve_connect_settings(&p, &out, &diag) != 0) __builtin_trap();
    if (host != out.settings.host || out.settings.port != port || out.settings.local_port != local)
        __builtin_trap();
    if (out.settings.listening != (local != 0)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32767) return 0;  // what SQLDriverConnect can be handed
    // The text is exactly as long as the input; no terminator follows it.
    std::vector<char> text(data, data + size);
    const int32_t length = static_cast<int32_t>(size);
    ParsedConnString parsed;
    parse_connection_string(text.data(), length, &parsed);
    check_entries(text.data(), length, parsed);

    // The entries written out again, keys in another case and order, parse to the same values.
    std::string rebuilt;
    for (int k = KEY_COUNT - 1; k >= 0; --k) {
        if (!parsed.entries[k].key) continue;
        for (const char* c = key_names[k]; *c; ++c) rebuilt += static_cast<char>(*c | 0x20);
        rebuilt += '=';
        rebuilt += value_of(parsed.entries[k]);
        rebuilt += ';';
    }
    ParsedConnString again;
    parse_connection_string(rebuilt.data(), static_cast<int32_t>(rebuilt.size()), &again);
    for (int k = 0; k < KEY_COUNT; ++k)
        if (value_of(again.entries[k]) != value_of(parsed.entries[k])) __builtin_trap();

    resolve(parsed);
    well_formed_server(data, size);
    return 0;
}
