// Data-source configuration: the installer interface, the driver's own settings and
// connection strings.
#pragma once
#include <cstdint>

#include "core/unicode.h"
#include "protocol/protocol.h"

// The installer calls the driver makes, through unixODBC's libodbcinst.
// Reads key of section from file ("ODBC.INI" or "ODBCINST.INI") into buffer (NUL-terminated,
// cut to fit); the count of characters stored, 0 = no value.
int32_t installer_get_string(const char* section, const char* key, char* buffer, int32_t size,
                             const char* file = "ODBC.INI");
// Writes (a null value removes the key); true on success.
bool installer_write_string(const char* section, const char* key, const char* value,
                            const char* file = "ODBC.INI");
bool installer_write_dsn(const char* dsn, const char* driver_description);
bool installer_remove_dsn(const char* dsn);
// Reads key of section "ODBC" from a file data source into a 256-byte buffer; true when stored.
bool installer_read_file_dsn(const char* file, const char* key, char (&buffer)[256]);
// The key names of a section of ODBC.INI, each with its NUL, into buffer; the length used.
// Only whole names are stored: a result near size means there may be more.
int32_t installer_get_keys(const char* section, char* buffer, int32_t size);
// Tells the installer why a setup request failed (an ODBC_ERROR_* code and a message).
void installer_post_error(int32_t code, const char* message);
// Makes the user's odbc.ini readable by its owner only (it holds a password).
void installer_protect_user_ini();

// The password sent when none is given: the DefaultPassword key of the driver's section
// in the installer's ODBCINST.INI, else the shipped value.
inline constexpr char DRIVER_SETTINGS_SECTION[] = "QD6ODBC";
inline constexpr char DEFAULT_PASSWORD_KEY[] = "DefaultPassword";
inline constexpr char SHIPPED_DEFAULT_PASSWORD[] = "KESTRELZ";
inline constexpr int32_t MAX_PASSWORD = 63;
// Stores the default password (NUL-terminated) and returns its length.
int32_t default_password(char (&buffer)[MAX_PASSWORD + 1]);

// Connection strings: "KEY=value;" segments, keys matched ignoring case.
enum ConnKey : int {
    KEY_DSN,
    KEY_UID,
    KEY_PWD,
    KEY_DATABASE,
    KEY_SERVER,
    KEY_SERVERPORT,
    KEY_LOCALPORT,
    KEY_ENCRYPTION,
    KEY_DRIVER,
    KEY_FILEDSN,
    KEY_SAVEFILE,
    KEY_CHARSET,
    KEY_TRIMTRAILINGBLANKS,
    KEY_PIPELINE,
    KEY_COUNT
};
struct ConnStringEntry {
    const char* key;  // the key as the application wrote it (null when not given)
    int32_t key_length;
    const char* value;
    int32_t value_length;
};
struct ParsedConnString {
    ConnStringEntry entries[KEY_COUNT];
};
// Parses text (length characters; nothing is read past them). An empty value is ignored;
// a later segment with the same key wins; unknown segments are skipped.
void parse_connection_string(const char* text, int32_t length, ParsedConnString* out);

// The connection parameters of SQLConnect and SQLDriverConnect. A value need not be
// NUL-terminated; a length of 0 means not given.
enum ConnectSlot : int {
    SLOT_DSN,
    SLOT_PWD,
    SLOT_UID,
    SLOT_DATABASE,
    SLOT_SERVER,
    SLOT_SERVERPORT,
    SLOT_LOCALPORT,
    SLOT_ENCRYPTION,
    SLOT_CHARSET,
    SLOT_TRIMTRAILINGBLANKS,
    SLOT_PIPELINE,
    SLOT_COUNT
};
struct ConnectParams {
    const char* value[SLOT_COUNT];
    int32_t length[SLOT_COUNT];
};
inline constexpr char DEFAULT_DSN[] = "DEFAULT";
inline constexpr char DEFAULT_USER[] = "DEFAULTUSER";

// The settings of one connect with the storage they point into; the values read from the
// data source and the default password are wiped when it goes.
struct ResolvedConnect {
    ConnectSettings settings;
    char pwd[64];
    char uid[64];
    char database[256];
    char server[256];
    char serverport[31];
    char localport[31];
    char encryption[15];
    char charset[15];
    char trim[15];
    char pipeline[15];
    char fallback_password[MAX_PASSWORD + 1];
    AppCharset app_charset;  // Charset: the character set of the application's SQL_C_CHAR text
    bool trim_trailing_blanks;
    ResolvedConnect() = default;
    ResolvedConnect(const ResolvedConnect&) = delete;
    ResolvedConnect& operator=(const ResolvedConnect&) = delete;
    ~ResolvedConnect();
};
// Turns the caller's values, the data source's entries in ODBC.INI (for what the caller
// left empty) and the default password into the settings of a connect: the server's host
// and port are parsed here, once. May set the DSN slot to DEFAULT_DSN and the UID slot to
// DEFAULT_USER. 0, or -1 with a record in diag.
int resolve_connect_settings(ConnectParams* params, ResolvedConnect* out, DiagArea* diag);
// What a connection keeps of its resolved settings once it is connected: the text settings.
void keep_text_settings(ConnHandle* conn, const ResolvedConnect& resolved);
