// The installer interface: unixODBC's libodbcinst, linked directly.
#include <fcntl.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setup/setup.h"

int32_t installer_get_string(const char* section, const char* key, char* buffer, int32_t size,
                             const char* file) {
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    int n = SQLGetPrivateProfileString(section, key, "", buffer, size, file);
    buffer[size - 1] = '\0';
    if (n <= 0) return 0;
    // The count the library reports is not always what it stored: measure.
    return static_cast<int32_t>(strnlen(buffer, size));
}

bool installer_write_string(const char* section, const char* key, const char* value, const char* file) {
    return SQLWritePrivateProfileString(section, key, value, file);
}

bool installer_write_dsn(const char* dsn, const char* driver_description) {
    return SQLWriteDSNToIni(dsn, driver_description);
}

bool installer_remove_dsn(const char* dsn) {
    return SQLRemoveDSNFromIni(dsn);
}

bool installer_read_file_dsn(const char* file, const char* key, char (&buffer)[256]) {
    buffer[0] = '\0';
    bool ok = SQLReadFileDSN(file, "ODBC", key, buffer, sizeof buffer, nullptr);
    buffer[sizeof buffer - 1] = '\0';
    return ok && buffer[0];
}

int32_t default_password(char (&buffer)[MAX_PASSWORD + 1]) {
    int32_t n = installer_get_string(DRIVER_SETTINGS_SECTION, DEFAULT_PASSWORD_KEY, buffer, sizeof buffer,
                                     "ODBCINST.INI");
    if (n > 0) return n;
    std::memcpy(buffer, SHIPPED_DEFAULT_PASSWORD, sizeof SHIPPED_DEFAULT_PASSWORD);
    return static_cast<int32_t>(sizeof SHIPPED_DEFAULT_PASSWORD - 1);
}

int32_t installer_get_keys(const char* section, char* buffer, int32_t size) {
    if (!buffer || size < 2) return 0;
    std::memset(buffer, 0, size);
    int n = SQLGetPrivateProfileString(section, nullptr, "", buffer, size, "ODBC.INI");
    buffer[size - 2] = buffer[size - 1] = '\0';
    return n > 0 ? (n < size - 1 ? n : size - 2) : 0;
}

void installer_post_error(int32_t code, const char* message) {
    SQLPostInstallerError(code, message);
}

// unixODBC keeps a user's data sources in $ODBCINI, else ~/.odbc.ini. Once that file holds a
// password it is made unreadable to others, as ssh treats its keys; the system file is shared
// by design and stays as it is.
void installer_protect_user_ini() {
    UWORD mode = ODBC_BOTH_DSN;
    if (SQLGetConfigMode(&mode) && mode == ODBC_SYSTEM_DSN) return;
    char path[4096];
    const char* named = std::getenv("ODBCINI");
    const char* home = std::getenv("HOME");
    int n = -1;
    if (named && named[0])
        n = std::snprintf(path, sizeof path, "%s", named);
    else if (home && home[0])
        n = std::snprintf(path, sizeof path, "%s/.odbc.ini", home);
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077))
        fchmod(fd, st.st_mode & 0700);
    close(fd);
}
