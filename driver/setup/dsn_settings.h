// The settings of one data source as the setup calls pass them around: the slots of
// DsnSettings, their key names, and the attribute lists ("key=value\0...\0\0") that
// ConfigDSN and the file data-source path fill them from.
#pragma once
#include <cstdint>
#include <string_view>

enum SettingSlot : int {
    SETTING_DSN,
    SETTING_FILEDSN,
    SETTING_SAVEFILE,
    SETTING_DESCRIPTION,
    SETTING_DATABASE,
    SETTING_UID,
    SETTING_PASSWORD,
    SETTING_SERVER,
    SETTING_SERVERPORT,
    SETTING_LOCALPORT,
    SETTING_ENCRYPTION,
    // Not in the dialogs: kept when a list names them, so that a data source or a saved file
    // keeps its character set and its request window.
    SETTING_CHARSET,
    SETTING_TRIMTRAILINGBLANKS,
    SETTING_PIPELINE,
    SETTING_COUNT
};
inline constexpr int32_t SETTING_VALUE_SIZE = 256;  // 255 characters and a NUL
inline constexpr int32_t MAX_DSN_NAME = 31;         // what the data-source dialog accepts
// Keys longer than this match nothing.
inline constexpr int32_t MAX_SETTING_KEY = 18;

// Key names by slot, matched ignoring case.
extern const char* const setting_keys[SETTING_COUNT];

struct DsnSetting {
    int32_t given;  // the attribute list named the key
    char value[SETTING_VALUE_SIZE];
};

// One per dialog or ConfigDSN call, zero-filled by its owner.
struct DsnSettings {
    void* window;  // the caller's window: never dereferenced, non-null means a dialog may be shown
    const char* driver_description;
    DsnSetting settings[SETTING_COUNT];
    char former_name[MAX_DSN_NAME + 1];
    int32_t adding;    // ODBC_ADD_DSN
    int32_t file_dsn;  // the file data-source dialog
};

// Stores text (cut to 255 characters) as the slot's value.
void set_setting(DsnSettings* settings, int slot, std::string_view text);
inline const char* setting(const DsnSettings& settings, int slot) {
    return settings.settings[slot].value;
}

// The length of an attribute list up to and including its terminating empty entry
// (a list that starts with a NUL is one byte long).
int32_t attribute_list_length(const char* list);
// Fills the slots from the entries of list (length bytes; nothing past them is read). An entry
// without "=" ends the list; a key that is too long or unknown is skipped; a later entry for
// the same slot replaces the value; values are cut to 255 characters.
void parse_attribute_view(std::string_view list, DsnSettings* settings);
// The same for a list that the installer or an application passed: read up to its empty entry.
void parse_attributes(const char* list, DsnSettings* settings);

// Why a data-source name or value cannot go into odbc.ini; null when it can.
// A name longer than 31 characters would be cut into another one's name, and "[", "]",
// "=" and ";" would make odbc.ini read back differently; a line break in a value would add
// keys of its own.
const char* invalid_dsn_name(std::string_view name);
const char* invalid_setting_value(std::string_view value);

// Registers the data source named in slot 0 with the installer and writes its keys (all of
// them when a dialog was accepted over window, else those the list gave); true on success,
// otherwise the installer is told why.
bool write_data_source(void* window, DsnSettings* settings);
