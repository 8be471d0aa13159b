// Small helpers for the end-to-end client: every ODBC call is checked, and a failure prints the
// call, the place and the diagnostics, then ends the program with status 1.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

// One diagnostic record: the five-character SQLSTATE and its message text.
struct Diag {
    std::string state;
    std::string text;
};

// Reads the diagnostic records of a handle from record 1 upward and stops at the first call that
// does not succeed, normally SQL_NO_DATA past the last record. With no records the vector is
// empty. A message longer than the 1024-byte buffer is cut to fit, since only the buffer's
// contents are kept.
inline std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, text[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        // SQLGetDiagRec wrote NUL-terminated bytes, so both buffers convert directly to
        // std::string.
        out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)});
    }
    return out;
}

// Prints the place and the message, then ends the process with status 1, so callers never continue
// after it.
[[noreturn]] inline void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what.c_str());
    std::exit(1);
}

inline void print_diags(SQLSMALLINT type, SQLHANDLE h) {
    for (auto& d : diagnostics(type, h)) std::fprintf(stderr, "  [%s] %s\n", d.state.c_str(), d.text.c_str());
}

// SQL_SUCCESS_WITH_INFO counts as success here. On failure the return code and the call's text go
// to stderr before exit status 1. A null handle skips the diagnostics, because there is no handle
// to read them from.
inline void check_rc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* call, const char* file,
                     int line) {
    if (SQL_SUCCEEDED(rc)) return;
    std::fprintf(stderr, "%s:%d: %s returned %d\n", file, line, call, rc);
    if (h) print_diags(type, h);
    std::exit(1);
}

}  // namespace e2e

// The call must succeed (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO).
#define OK_STMT(s, call) e2e::check_rc((call), SQL_HANDLE_STMT, (s), #call, __FILE__, __LINE__)
// #call turns the checked expression into the text of the message, so a failure names the call
// exactly as written.
#define OK_DBC(c, call) e2e::check_rc((call), SQL_HANDLE_DBC, (c), #call, __FILE__, __LINE__)
#define OK_ENV(e, call) e2e::check_rc((call), SQL_HANDLE_ENV, (e), #call, __FILE__, __LINE__)
// The do/while(0) wrapper makes the macro act as one statement, so it stays correct after an
// unbraced if.
#define EXPECT(cond, what)                                             \
    do {                                                               \
        if (!(cond)) e2e::fail(__FILE__, __LINE__, std::string(what)); \
    } while (0)
// Each argument is evaluated once, into a_ and e_, so an expression with side effects runs only
// once, and the message shows both values in quotes.
#define EXPECT_EQ_STR(actual, expected, what)                                               \
    do {                                                                                    \
        std::string a_ = (actual), e_ = (expected);                                         \
        if (a_ != e_)                                                                       \
            e2e::fail(__FILE__, __LINE__,                                                   \
                      std::string(what) + ": got \"" + a_ + "\", expected \"" + e_ + "\""); \
    } while (0)
// Both sides are widened to long long, so values of different integer types, such as SQLSMALLINT
// and int, compare by value.
#define EXPECT_EQ_INT(actual, expected, what)                                                            \
    do {                                                                                                 \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                                  \
        if (a_ != e_)                                                                                    \
            e2e::fail(                                                                                   \
                __FILE__, __LINE__,                                                                      \
                std::string(what) + ": got " + std::to_string(a_) + ", expected " + std::to_string(e_)); \
    } while (0)
