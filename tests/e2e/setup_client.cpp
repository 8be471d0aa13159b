// The setup calls as an application makes them, through unixODBC:
//
//   setup_client configure [--window] add|config|remove DRIVER [KEY=VALUE]...
//       SQLConfigDataSource; prints TRUE or FALSE and the installer's errors.
//       Exit status 0 for TRUE, 1 for FALSE.
//   setup_client savefile [--window] CONNECTION-STRING
//       SQLDriverConnect; prints the return code, the output string and the diagnostics.
//       Exit status 0 on success, 3 for SQL_NO_DATA, 1 otherwise.
//
// --window passes a window handle that is not null: the driver may show its dialog.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
int window_stand_in;

void print_installer_errors() {
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[512] = "";
        WORD length = 0;
        if (!SQL_SUCCEEDED(SQLInstallerError(i, &code, message, sizeof message, &length))) break;
        std::printf("installer error %u: %s\n", static_cast<unsigned>(code), message);
    }
}

int configure(HWND window, int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string request = argv[0];
    const WORD code = request == "add"      ? ODBC_ADD_DSN
                      : request == "config" ? ODBC_CONFIG_DSN
                      : request == "remove" ? ODBC_REMOVE_DSN
                                            : 0;
    if (!code) return 2;
    std::string list;
    for (int i = 2; i < argc; ++i) list += std::string(argv[i]) + '\0';
    list += '\0';
    const BOOL ok = SQLConfigDataSource(window, code, argv[1], list.c_str());
    std::printf("%s\n", ok ? "TRUE" : "FALSE");
    if (!ok) print_installer_errors();
    return ok ? 0 : 1;
}

int savefile(HWND window, const char* text) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR out[2048] = "";
    SQLSMALLINT length = 0;
    std::string in = text;
    const SQLRETURN rc = SQLDriverConnect(dbc, window, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out,
                                          sizeof out, &length, SQL_DRIVER_NOPROMPT);
    std::printf("rc %d\nout %s\n", rc, SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(out) : "");
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, message, sizeof message, &n)))
            break;
        std::printf("diag %s %d %s\n", state, static_cast<int>(native), message);
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return SQL_SUCCEEDED(rc) ? 0 : rc == SQL_NO_DATA ? 3 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: setup_client configure|savefile [--window] ...\n");
        return 2;
    }
    const std::string command = argv[1];
    int first = 2;
    HWND window = nullptr;
    if (std::strcmp(argv[first], "--window") == 0) {
        window = reinterpret_cast<HWND>(&window_stand_in);
        ++first;
    }
    std::fflush(stdout);
    int status = 2;
    if (command == "configure")
        status = configure(window, argc - first, argv + first);
    else if (command == "savefile" && first < argc)
        status = savefile(window, argv[first]);
    std::fflush(stdout);
    return status;
}
