// File data sources: SQLDriverConnect with SAVEFILE shows the file data-source dialog and
// returns the keywords that the driver manager saves in the file.
#include "setup/file_dsn.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "core/core.h"
#include "setup/dialogs.h"
#include "setup/dsn_settings.h"
#include "setup/setup.h"

namespace {
constexpr int32_t SCRATCH_SIZE = 4096;

// The connection-string keys that go into the dialog's attribute list, in order.
constexpr ConnKey list_keys[] = {
    KEY_UID,        KEY_PWD,     KEY_DATABASE,           KEY_SERVER,   KEY_SERVERPORT, KEY_LOCALPORT,
    KEY_ENCRYPTION, KEY_CHARSET, KEY_TRIMTRAILINGBLANKS, KEY_PIPELINE, KEY_FILEDSN,    KEY_SAVEFILE};
// The settings of the answer string, in order. The dialog does not show the last three; they
// pass through so that the saved file reads its text and fetches rows as this connection does.
constexpr int answer_slots[] = {SETTING_ENCRYPTION, SETTING_LOCALPORT, SETTING_SERVERPORT,
                                SETTING_SERVER,     SETTING_DATABASE,  SETTING_PASSWORD,
                                SETTING_UID,        SETTING_CHARSET,   SETTING_TRIMTRAILINGBLANKS,
                                SETTING_PIPELINE};
// What the file can fill in when the list did not give it.
constexpr int file_slots[] = {SETTING_DATABASE,   SETTING_UID,        SETTING_PASSWORD,
                              SETTING_SERVER,     SETTING_SERVERPORT, SETTING_LOCALPORT,
                              SETTING_ENCRYPTION, SETTING_CHARSET,    SETTING_TRIMTRAILINGBLANKS,
                              SETTING_PIPELINE};

int32_t entry_size(const ConnStringEntry& e) {
    return e.key ? e.key_length + 1 + e.value_length + 1 : 0;
}

// Writes "key=value" and the separator; returns the bytes written.
int32_t put_entry(char* at, const ConnStringEntry& e, char separator) {
    if (!e.key) return 0;
    std::memcpy(at, e.key, e.key_length);
    at[e.key_length] = '=';
    std::memcpy(at + e.key_length + 1, e.value, e.value_length);
    at[e.key_length + 1 + e.value_length] = separator;
    return entry_size(e);
}

// The file's name without its folders: after the last "\", "/" or ":".
std::string_view shown_name(const char* path) {
    const std::string_view p(path);
    const size_t cut = p.find_last_of("\\/:");
    return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

void set_database_from_name(DsnSettings* s) {
    std::string_view name = setting(*s, SETTING_DSN);
    if (name.size() > 4 && strcasecmp(name.data() + name.size() - 4, ".dsn") == 0) name.remove_suffix(4);
    set_setting(s, SETTING_DATABASE, name);
}

int32_t write_answer(const DsnSettings& s, char* out, int32_t size) {
    int32_t n = 0;
    for (int slot : answer_slots) {
        const char* value = setting(s, slot);
        if (!value[0]) continue;
        const int32_t key_length = static_cast<int32_t>(std::strlen(setting_keys[slot]));
        const int32_t value_length = static_cast<int32_t>(std::strlen(value));
        if (n + key_length + value_length + 2 >= size) break;
        std::memcpy(out + n, setting_keys[slot], key_length);
        out[n + key_length] = '=';
        std::memcpy(out + n + key_length + 1, value, value_length);
        out[n + key_length + 1 + value_length] = ';';
        n += key_length + value_length + 2;
    }
    out[n] = '\0';
    return n;
}

int run_file_dialog(void* window, DsnSettings* s, char* list, int32_t size) {
    parse_attribute_view(std::string_view(list, size), s);
    const bool from_file = s->settings[SETTING_FILEDSN].given;
    if (!from_file && !s->settings[SETTING_SAVEFILE].given) return -1;
    const char* file = setting(*s, from_file ? SETTING_FILEDSN : SETTING_SAVEFILE);
    set_setting(s, SETTING_DSN, shown_name(file));
    s->file_dsn = 1;
    if (!window) return -1;
    s->window = window;

    for (int slot : file_slots) {
        if (s->settings[slot].given) continue;
        char value[SETTING_VALUE_SIZE];
        if (from_file && installer_read_file_dsn(file, setting_keys[slot], value))
            set_setting(s, slot, value);
        else if (slot == SETTING_DATABASE)
            set_database_from_name(s);
        else if (slot == SETTING_ENCRYPTION)
            set_setting(s, slot, "Yes");
    }
    if (run_setup_dialog(DIALOG_FILE_DATA_SOURCE, s) != IDOK) return 1;
    // A connection-string value cannot hold ";": one typed there would add keys of its own
    // (another server, say) to the answer the application connects with.
    for (int slot : answer_slots)
        if (std::strchr(setting(*s, slot), ';')) return -1;
    write_answer(*s, list, size);
    return 0;
}
}  // namespace

int file_dsn_dialog(void* window, char* list, int32_t size) {
    DsnSettings* s = static_cast<DsnSettings*>(heap_alloc(sizeof(DsnSettings), true));
    if (!s) return -1;
    const int result = run_file_dialog(window, s, list, size);
    explicit_bzero(s, sizeof *s);
    heap_free(s);
    return result;
}

SQLRETURN save_file_connect(ConnHandle& conn, void* window, const ParsedConnString& parsed, SQLCHAR* out,
                            SQLSMALLINT out_size, SQLSMALLINT* out_length) {
    DiagArea* diag = &conn.diagnostics;
    const ConnStringEntry& driver = parsed.entries[KEY_DRIVER];
    const ConnStringEntry& file_dsn = parsed.entries[KEY_FILEDSN];
    const ConnStringEntry& save_file = parsed.entries[KEY_SAVEFILE];
    int32_t list_size = 1;
    for (ConnKey k : list_keys) list_size += entry_size(parsed.entries[k]);
    // Room for the longer of the list and the answer, then the two file keys.
    const int32_t prefix = entry_size(driver);
    const int32_t middle = list_size > FILE_DSN_ANSWER_SIZE ? list_size : FILE_DSN_ANSWER_SIZE;
    int32_t size = prefix + middle + entry_size(file_dsn) + entry_size(save_file) + 1;
    if (size < SCRATCH_SIZE) size = SCRATCH_SIZE;
    char* area = static_cast<char*>(heap_alloc(size, true));
    if (!area) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    put_entry(area, driver, ';');
    char* list = area + prefix;
    int32_t at = 0;
    for (ConnKey k : list_keys) at += put_entry(list + at, parsed.entries[k], '\0');

    // The user may take a while: other threads may use the connection meanwhile.
    int result;
    {
        LockRelease let_in(conn.lock);
        result = file_dsn_dialog(window, list, middle);
    }

    SQLRETURN rc = SQL_SUCCESS;
    if (result == 1) {
        rc = SQL_NO_DATA;
    } else if (result != 0) {
        diag_add(diag, diag::dialog_failed, nullptr, result);
        rc = SQL_ERROR;
    } else {
        int32_t total = prefix + static_cast<int32_t>(strnlen(list, middle));
        total += put_entry(area + total, file_dsn, ';');
        total += put_entry(area + total, save_file, ';');
        if (out && copy_text_out(std::string_view(area, total), out, out_size)) {
            diag_add(diag, diag::truncated);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        store_length(out_length, total > 32767 ? 32767 : total);
        conn.socket = 0;
        conn.connection_state = CONN_DRIVER_ONLY;
    }
    explicit_bzero(area, size);
    heap_free(area);
    return rc;
}
