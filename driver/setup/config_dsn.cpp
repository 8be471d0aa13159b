// ConfigDSN: the installer's entry point for adding, changing and removing one of our data
// sources in odbc.ini, with the data-source dialog when the caller gives a window.
#include <odbcinst.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/entry.h"
#include "core/heap.h"
#include "setup/dialogs.h"
#include "setup/dsn_settings.h"
#include "setup/setup.h"

namespace {
// The warning box of a refused registration.
constexpr char REGISTER_FAILED_CAPTION[] = "Data Source Setup";
constexpr char REGISTER_FAILED_TEXT[] =
    "The data source \"%s\" could not be registered with the ODBC installer.";
constexpr char REFUSED_TEXT[] = "The data source \"%s\" cannot be written: %s";

// The keys written, in their order, and the legacy spelling each one replaces.
struct WrittenKey {
    int slot;
    const char* legacy;
    bool in_dialog = true;  // else written only when the list names it, whatever the dialog did
};
constexpr WrittenKey written_keys[] = {
    {SETTING_DATABASE, nullptr},
    {SETTING_DESCRIPTION, nullptr},
    {SETTING_UID, nullptr},
    {SETTING_PASSWORD, nullptr},
    {SETTING_SERVER, nullptr},
    {SETTING_SERVERPORT, "Server Port"},
    {SETTING_LOCALPORT, "Local Port"},
    {SETTING_ENCRYPTION, nullptr},
    {SETTING_CHARSET, nullptr, false},
    {SETTING_TRIMTRAILINGBLANKS, nullptr, false},
    {SETTING_PIPELINE, nullptr, false},
};

bool post(int32_t code, const char* message) {
    installer_post_error(code, message);
    return false;
}

bool post_named(int32_t code, const char* format, const char* name) {
    char message[160];
    std::snprintf(message, sizeof message, format, name);
    return post(code, message);
}

// The keys of a section as "key\0value\0" pairs: unixODBC's registration starts the section
// afresh, and the keys that this call does not write must survive it.
struct SectionCopy {
    char* pairs = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    ~SectionCopy() {
        // It may hold a password.
        if (pairs) explicit_bzero(pairs, capacity);
        heap_free(pairs);
    }
    bool append(const char* text) {
        const int32_t n = static_cast<int32_t>(std::strlen(text)) + 1;
        if (length + n > capacity) {
            const int32_t grown = (capacity ? capacity * 2 : 4096) + n;
            char* bigger =
                static_cast<char*>(pairs ? heap_realloc(pairs, grown, false) : heap_alloc(grown, false));
            if (!bigger) return false;
            pairs = bigger;
            capacity = grown;
        }
        std::memcpy(pairs + length, text, n);
        length += n;
        return true;
    }
};

constexpr int32_t MAX_INI_VALUE = 1001;  // the installer's longest value and a NUL

bool copy_section(const char* section, SectionCopy* copy) {
    int32_t size = 4096;
    char* keys = nullptr;
    int32_t used = 0;
    for (;;) {
        keys = static_cast<char*>(heap_alloc(size, false));
        if (!keys) return false;
        used = installer_get_keys(section, keys, size);
        // Only whole names come back: with less than a name's room left there may be more.
        if (used + MAX_INI_VALUE < size || size >= (1 << 20)) break;
        heap_free(keys);
        size *= 2;
    }
    char* value = static_cast<char*>(heap_alloc(MAX_INI_VALUE, false));
    bool ok = value != nullptr;
    for (int32_t at = 0; ok && at < used && keys[at];
         at += static_cast<int32_t>(std::strlen(keys + at)) + 1) {
        installer_get_string(section, keys + at, value, MAX_INI_VALUE);
        ok = copy->append(keys + at) && copy->append(value);
    }
    heap_free(value);
    heap_free(keys);
    return ok;
}

bool restore_section(const char* section, const SectionCopy& copy) {
    for (int32_t at = 0; at < copy.length;) {
        const char* key = copy.pairs + at;
        const char* value = key + std::strlen(key) + 1;
        at = static_cast<int32_t>(value - copy.pairs) + static_cast<int32_t>(std::strlen(value)) + 1;
        // Registration has just written the driver.
        if (strcasecmp(key, "Driver") == 0) continue;
        if (!installer_write_string(section, key, value)) return false;
    }
    return true;
}

// Reads the slot from the data source's entry, when the list did not give it.
void read_entry(DsnSettings* s, int slot, const char* legacy = nullptr) {
    if (s->settings[slot].given) return;
    char* value = s->settings[slot].value;
    if (installer_get_string(s->former_name, setting_keys[slot], value, SETTING_VALUE_SIZE) == 0 && legacy)
        installer_get_string(s->former_name, legacy, value, SETTING_VALUE_SIZE);
}

bool config_dsn(void* window, int request, const char* driver, const char* attributes) {
    DsnSettings* s = static_cast<DsnSettings*>(heap_alloc(sizeof(DsnSettings), true));
    if (!s) return post(ODBC_ERROR_OUT_OF_MEM, "Out of memory");
    parse_attributes(attributes, s);
    const bool named = s->settings[SETTING_DSN].given;
    if (named) {
        if (const char* why = invalid_dsn_name(setting(*s, SETTING_DSN))) {
            heap_free(s);
            return post(ODBC_ERROR_INVALID_DSN, why);
        }
        std::strcpy(s->former_name, setting(*s, SETTING_DSN));
    }

    bool result = false;
    if (request == ODBC_REMOVE_DSN) {
        if (!named) {
            post(ODBC_ERROR_INVALID_DSN, "No data source name (DSN) given");
        } else {
            result = installer_remove_dsn(s->former_name);
            if (!result)
                post_named(ODBC_ERROR_REMOVE_DSN_FAILED, "Could not remove the data source %s",
                           s->former_name);
        }
        heap_free(s);
        return result;
    }

    s->window = window;
    s->driver_description = driver;
    s->adding = request == ODBC_ADD_DSN;
    s->file_dsn = 0;
    if (window) {
        if (named) {
            for (int slot :
                 {SETTING_DATABASE, SETTING_UID, SETTING_PASSWORD, SETTING_DESCRIPTION, SETTING_SERVER})
                read_entry(s, slot);
            read_entry(s, SETTING_SERVERPORT, "Server Port");
            read_entry(s, SETTING_LOCALPORT, "Local Port");
            read_entry(s, SETTING_ENCRYPTION);
            if (!s->settings[SETTING_ENCRYPTION].given && !setting(*s, SETTING_ENCRYPTION)[0])
                set_setting(s, SETTING_ENCRYPTION, "Yes");
        } else if (!s->settings[SETTING_ENCRYPTION].given) {
            set_setting(s, SETTING_ENCRYPTION, "Yes");
        }
        const int ended = run_setup_dialog(DIALOG_DATA_SOURCE, s);
        if (ended == IDOK)
            result = write_data_source(window, s);
        else if (ended == IDCANCEL)
            post(ODBC_ERROR_USER_CANCELED, "The setup dialog was cancelled");
        else
            post(ODBC_ERROR_REQUEST_FAILED,
                 "The setup dialog could not be shown: no display, or GTK 3 is not installed");
    } else if (named) {
        result = write_data_source(nullptr, s);
    } else {
        post(ODBC_ERROR_INVALID_DSN, "No data source name (DSN) given");
    }
    heap_free(s);
    return result;
}
}  // namespace

bool write_data_source(void* window, DsnSettings* s) {
    const char* name = setting(*s, SETTING_DSN);
    if (!name[0]) return post(ODBC_ERROR_INVALID_DSN, "No data source name (DSN) given");
    const char* why = invalid_dsn_name(name);
    for (const WrittenKey& k : written_keys)
        if (!why) why = invalid_setting_value(setting(*s, k.slot));
    if (why) {
        char text[160];
        std::snprintf(text, sizeof text, REFUSED_TEXT, name, why);
        show_warning(window, REGISTER_FAILED_CAPTION, text);
        return post(ODBC_ERROR_INVALID_KEYWORD_VALUE, text);
    }

    SectionCopy kept;
    // A rename carries the former section's other keys (those no dialog shows) over to the new name.
    const bool renaming =
        s->settings[SETTING_DSN].given && !s->adding && strcasecmp(s->former_name, name) != 0;
    if (!copy_section(renaming ? s->former_name : name, &kept))
        return post(ODBC_ERROR_OUT_OF_MEM, "Out of memory");
    if (!installer_write_dsn(name, s->driver_description ? s->driver_description : "")) {
        char text[160];
        std::snprintf(text, sizeof text, REGISTER_FAILED_TEXT, name);
        show_warning(window, REGISTER_FAILED_CAPTION, text);
        return post(ODBC_ERROR_CREATE_DSN_FAILED, text);
    }
    bool written = restore_section(name, kept);
    for (const WrittenKey& k : written_keys) {
        if (!written) break;
        // The dialog was accepted, so every field counts; without it only what the list named.
        if ((!window || !k.in_dialog) && !s->settings[k.slot].given) continue;
        written = installer_write_string(name, setting_keys[k.slot], setting(*s, k.slot));
        // The section being written: a former name that differs is either removed below or,
        // when adding, another data source that is not ours to change.
        if (written && k.legacy) installer_write_string(name, k.legacy, nullptr);
    }
    if (!written)
        return post_named(ODBC_ERROR_WRITING_SYSINFO_FAILED, "Could not write the keys of %s", name);
    char password[SETTING_VALUE_SIZE];
    if (installer_get_string(name, setting_keys[SETTING_PASSWORD], password, sizeof password) > 0)
        installer_protect_user_ini();
    explicit_bzero(password, sizeof password);
    // A name edited in the dialog renames the data source; an added one never replaces another.
    if (renaming && !installer_remove_dsn(s->former_name))
        post_named(ODBC_ERROR_REMOVE_DSN_FAILED, "Could not remove the former data source %s",
                   s->former_name);
    return true;
}

QD_EXPORT BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
    return config_dsn(window, request, driver, attributes) ? 1 : 0;
}
