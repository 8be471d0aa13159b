// Cursor names: SQLSetCursorName, SQLGetCursorName, generated names and the lookup used
// by positioned statements.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/text_scan.h"

using namespace exec_detail;

namespace {
// This is the longest name an application may set. Generated names are 24 characters and are never
// checked against this limit.
constexpr int32_t MAX_USER_CURSOR_NAME = 18;
constexpr int32_t FAULT_STATEMENT_LIST = 3;  // native error of the HY000 for a damaged list

// The length is bounded by CURSOR_NAME_SIZE - 1, so an unterminated array is not read past its
// end.
int32_t stored_length(const StmtHandle* s) {
    return static_cast<int32_t>(strnlen(s->cursor_name, CURSOR_NAME_SIZE - 1));
}

// "SQL_CUR_" and the handle's value in 16 upper-case hex digits: unique while the handle lives.
void generate_cursor_name(StmtHandle* s) {
    std::snprintf(s->cursor_name, CURSOR_NAME_SIZE, "SQL_CUR_%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(s)));
}

SQLRETURN set_cursor_name(StmtHandle& s, const SQLCHAR* name, SQLSMALLINT name_length) {
    DiagArea* diag = &s.diagnostics;
    // A name may be changed only in state 0 or STMT_PREPARED; any other state gives an invalid
    // cursor state error.
    if (s.state != 0 && s.state != STMT_PREPARED) {
        diag_add(diag, diag::invalid_cursor_state);
        return SQL_ERROR;
    }
    if (!name && name_length != 0) {
        diag_add(diag, diag::null_pointer);
        return SQL_ERROR;
    }
    const char* text = reinterpret_cast<const char*>(name);
    int32_t length;
    if (name_length == SQL_NTS) {
        // Scanning at most 19 bytes is enough to spot an overlong name. A 25-character name gives
        // 19, which fails the limit below.
        length = static_cast<int32_t>(strnlen(text, MAX_USER_CURSOR_NAME + 1));
    } else if (name_length < 0) {
        diag_add(diag, diag::invalid_string_length);
        return SQL_ERROR;
    } else {
        // The stored name ends at a NUL, so that is where the name ends.
        length = static_cast<int32_t>(strnlen(text ? text : "", static_cast<size_t>(name_length)));
    }
    // An empty name clears the stored name, and the next SQLGetCursorName then generates one.
    if (length == 0) {
        s.cursor_name[0] = '\0';
        return SQL_SUCCESS;
    }
    if (length > MAX_USER_CURSOR_NAME) {
        diag_add(diag, diag::invalid_cursor_name, "user-defined cursor name is too long");
        return SQL_ERROR;
    }
    // The SQL_CUR prefix, in any letter case, is kept for generated names, so a user name cannot
    // collide with them.
    if (length >= 7 && equals_nocase(text, "SQL_CUR", 7)) {
        diag_add(diag, diag::invalid_cursor_name, "user-defined cursor name can not begin with 'SQL_CUR'");
        return SQL_ERROR;
    }
    // The statement itself is skipped, so setting a statement's current name again succeeds.
    if (find_cursor(s.connection, &s, text, length)) {
        diag_add(diag, diag::duplicate_cursor_name);
        return SQL_ERROR;
    }
    std::memcpy(s.cursor_name, text, static_cast<size_t>(length));
    s.cursor_name[length] = '\0';
    return SQL_SUCCESS;
}

SQLRETURN get_cursor_name(StmtHandle& s, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                          SQLSMALLINT* name_length) {
    if (buffer && buffer_length < 0) {
        diag_add(&s.diagnostics, diag::invalid_string_length);
        return SQL_ERROR;
    }
    // A name is generated on the first read and then kept, so repeated calls return the same name.
    if (s.cursor_name[0] == '\0') generate_cursor_name(&s);
    const int32_t n = stored_length(&s);
    // The full length is reported even when the buffer is too small; truncation only adds a
    // diagnostic.
    store_length(name_length, n);
    if (buffer &&
        copy_text_out(std::string_view(s.cursor_name, static_cast<size_t>(n)), buffer, buffer_length))
        diag_add(&s.diagnostics, diag::truncated);
    return SQL_SUCCESS;
}
}  // namespace

StmtHandle* find_cursor(ConnHandle* conn, const StmtHandle* except, const char* name, int32_t length) {
    // A name CURSOR_NAME_SIZE or more long can match no stored name, so it finds nothing, as do
    // empty or null input.
    if (!conn || !name || length <= 0 || length >= CURSOR_NAME_SIZE) return nullptr;
    int32_t steps = 0;
    for (StmtHandle* s = conn->statements; s; s = s->next) {
        // A walk longer than the number of live blocks can only be a cycle.
        if (s->tag != TAG_STMT || s->connection != conn || ++steps > heap_live_blocks())
            throw InternalFault{FAULT_STATEMENT_LIST};
        if (s == except) continue;
        // Matching ignores letter case but needs equal lengths, so CUR1 does not match CUR10.
        if (stored_length(s) == length && equals_nocase(s->cursor_name, name, length)) return s;
    }
    return nullptr;
}

QD_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT name_length) {
    return odbc_entry<StmtHandle>(handle, "SQLSetCursorName", 0,
                                  [&](StmtHandle& s) { return set_cursor_name(s, name, name_length); });
}

QD_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                                             SQLSMALLINT* name_length) {
    return odbc_entry<StmtHandle>(handle, "SQLGetCursorName", 0, [&](StmtHandle& s) {
        return get_cursor_name(s, buffer, buffer_length, name_length);
    });
}
