// Data-source settings and the attribute lists that carry them.
#include "setup/dsn_settings.h"

#include <strings.h>

#include <cstring>

// The index of each key is its SettingSlot, which slot_of returns.
const char* const setting_keys[SETTING_COUNT] = {"DSN",
                                                 "FileDSN",
                                                 "SaveFile",
                                                 "Description",
                                                 "Database",
                                                 "UID",
                                                 "Password",
                                                 "Server",
                                                 "ServerPort",
                                                 "LocalPort",
                                                 "Encryption",
                                                 "Charset",
                                                 "TrimTrailingBlanks",
                                                 "Pipeline"};

void set_setting(DsnSettings* settings, int slot, std::string_view text) {
    // Text is cut to 255 characters: 300 characters store 255 and a NUL. memmove lets text overlap
    // the value it replaces.
    const size_t n = text.size() < SETTING_VALUE_SIZE - 1 ? text.size() : SETTING_VALUE_SIZE - 1;
    char* value = settings->settings[slot].value;
    if (n) std::memmove(value, text.data(), n);
    value[n] = '\0';
}

int32_t attribute_list_length(const char* list) {
    if (!list) return 0;
    int32_t n = 0;
    while (list[n] != '\0') n += static_cast<int32_t>(std::strlen(list + n)) + 1;
    return n + 1;
}

namespace {
int slot_of(std::string_view key) {
    // Equal length and a caseless match are both needed, so "uid" finds UID but "uidx" does not.
    if (key.size() > MAX_SETTING_KEY) return -1;
    for (int slot = 0; slot < SETTING_COUNT; ++slot)
        if (std::strlen(setting_keys[slot]) == key.size() &&
            strncasecmp(setting_keys[slot], key.data(), key.size()) == 0)
            return slot;
    return -1;
}
}  // namespace

void parse_attribute_view(std::string_view list, DsnSettings* settings) {
    while (!list.empty() && list.front() != '\0') {
        const size_t end = list.find('\0');
        const std::string_view entry = list.substr(0, end);
        const size_t equals = entry.find('=');
        // An entry without "=" ends the whole list; later entries are not read.
        if (equals == std::string_view::npos) return;
        const int slot = slot_of(entry.substr(0, equals));
        if (slot >= 0) {
            // Marked given even when the value is empty.
            settings->settings[slot].given = 1;
            set_setting(settings, slot, entry.substr(equals + 1));
        }
        // A last entry with no NUL inside the view is still stored, then the parse stops.
        if (end == std::string_view::npos) return;
        list.remove_prefix(end + 1);
    }
}

void parse_attributes(const char* list, DsnSettings* settings) {
    // The view includes the terminating NUL, which ends the loop.
    if (list) parse_attribute_view(std::string_view(list, attribute_list_length(list)), settings);
}

const char* invalid_dsn_name(std::string_view name) {
    // Checks run in order (length, then the four characters, then line breaks), and the first that
    // fails gives the reason.
    if (name.size() > static_cast<size_t>(MAX_DSN_NAME)) return "Data source name longer than 31 characters";
    if (name.find_first_of("[]=;") != std::string_view::npos)
        return "Data source name contains one of the characters [ ] = ;";
    return invalid_setting_value(name);
}

const char* invalid_setting_value(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return "Value contains a line break";
    return nullptr;
}
