// SQLPrepare, SQLExecute, SQLExecDirect and the other calls that run statements on the
// server or close them (SQLCloseCursor, SQLFreeStmt), with exec_execute and
// exec_columninfo behind them.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/core.h"
#include "core/decimal.h"
#include "desc/desc.h"
#include "exec/exec.h"
#include "protocol/protocol.h"

namespace {
// Row count text of an execution reply, read as every decimal the driver receives; the
// digits count even when words follow them ("12 rows").
int32_t parse_count_text(const char* text, int32_t length) {
    int32_t value = 0;
    read_decimal(text, length, &value);
    return value;
}

int32_t resolve_text_length(const SQLCHAR* text, SQLINTEGER length) {
    if (!text) return 0;
    if (length == SQL_NTS) return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text)));
    return length < 0 ? -1 : length;
}

void keep_only_prepared(StmtHandle& s) { s.state &= STMT_PREPARED; }

// Whether the text reads as a query (SELECT or WITH first): its first row may then travel
// with the EXECUTE. A wrong guess costs one refused request, never a wrong result.
bool reads_as_query(const char* text, int32_t length) {
    int32_t i = 0;
    while (i < length &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '('))
        ++i;
    auto word = [&](const char* w, int32_t n) {
        return length - i > n && strncasecmp(text + i, w, n) == 0 &&
               !std::isalnum(static_cast<unsigned char>(text[i + n])) && text[i + n] != '_';
    };
    return word("SELECT", 6) || word("WITH", 4);
}

// On a pipelined connection: rows read ahead for an earlier execution are dropped, and a
// query asks for its first row together with its EXECUTE.
[[gnu::noinline]] void prepare_read_ahead(StmtHandle& s, bool plain_execute, const char* text, int32_t length) {
    stmt_forget_read_ahead(&s);
    if (plain_execute && reads_as_query(text, length)) request_first_row(&s);
}

SQLRETURN execute_locked(StmtHandle& s) {
    // Only one set of values is ever sent: refuse more before any data is asked for.
    if (check_parameter_set_size(&s, &s.diagnostics) < 0) return SQL_ERROR;
    SQLRETURN pass = data_at_exec_pass(s);
    if (pass != SQL_SUCCESS) return pass;

    const char* text = s.sql_text;
    int32_t length = s.sql_length;
    if (rewrite_sql_text(&s, &s.diagnostics, &text, &length, true) < 0) return SQL_ERROR;

    const StatementKind kind = classify_statement(text, length);
    const char* command = "EXECUTE ";
    const char* statement_id = NO_STATEMENT_ID;
    PositionedCommand positioned;
    if (kind == KIND_UPDATE || kind == KIND_DELETE) {
        int found = recognise_positioned(&s, &s.diagnostics, text, length, kind, &positioned);
        if (found < 0) return SQL_ERROR;
        if (found > 0) {
            // The command acts on the row the server's cursor is on: the application's row.
            if (read_ahead_restore(positioned.target, &s.diagnostics) < 0) return SQL_ERROR;
            command = positioned.command;
            statement_id = positioned.target->server_statement_id;
            length = positioned.text_length;
        }
    }

    if (s.connection->pipeline > 1) [[unlikely]]
        prepare_read_ahead(s, statement_id == NO_STATEMENT_ID, text, length);
    int32_t delivered = 0;
    int16_t reply =
        server_exchange_area(s.connection, statement_id, command, text, length, &s.diagnostics, &delivered);
    const char* area = s.connection->exchange_area;
    // Anything but a result set may have changed data, a failed statement included.
    if (s.connection->autocommit == SQL_AUTOCOMMIT_OFF && reply != REPLY_SET && reply != REPLY_NONE)
        s.connection->changed_since_end_tran = true;
    SQLRETURN result = SQL_SUCCESS;
    switch (reply) {
        case REPLY_OKTRUNC:
            diag_add(&s.diagnostics, diag::truncated, "Numeric or character truncation");
            [[fallthrough]];
        case REPLY_OK:
            if (kind == KIND_CREATE || kind == KIND_ALTER || kind == KIND_DROP) break;
            s.row_count = parse_count_text(area, delivered);
            s.diagnostics.row_count = s.row_count;
            if (s.row_count == 0 && !odbc2_application(s)) result = SQL_NO_DATA;
            break;
        case REPLY_NONE:
        case REPLY_SET:
            if (parse_column_description(&s, &s.diagnostics, area, delivered, 0) < 0) {
                release_open_result(&s);  // the server must keep nothing open
                return SQL_ERROR;
            }
            break;
        default:
            return SQL_ERROR;
    }
    s.state |= STMT_EXECUTED;
    return result;
}
}  // namespace

SQLRETURN exec_execute(StmtHandle* s) {
    return execute_locked(*s);
}

int exec_columninfo(StmtHandle* s, DiagArea* diag) {
    const char* text = s->sql_text;
    int32_t length = s->sql_length;
    if (rewrite_sql_text(s, diag, &text, &length, false) < 0) return -1;
    int32_t reply_length = 0;
    int16_t reply =
        server_exchange_area(s->connection, NO_STATEMENT_ID, "EXECNONE", text, length, diag, &reply_length);
    if (reply != REPLY_OK && reply != REPLY_SET) return -1;
    int rc = parse_column_description(s, diag, s->connection->exchange_area, reply_length, 0);
    release_open_result(s);
    if (rc < 0) keep_only_prepared(*s);
    return rc;
}

QD_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER text_length) {
    return odbc_entry<StmtHandle>(h, "SQLPrepare", 0, [&](StmtHandle& s) -> SQLRETURN {
        if (release_open_result(&s) < 0) return SQL_ERROR;
        s.state = 0;
        s.row_count = -1;
        s.ipd->count = 0;
        s.parameter_count = 0;
        int32_t length = resolve_text_length(text, text_length);
        if (length < 0) {
            diag_add(&s.diagnostics, diag::invalid_string_length);
            return SQL_ERROR;
        }
        if (store_sql_text(&s, reinterpret_cast<const char*>(text), length) < 0) return SQL_ERROR;
        s.state |= STMT_PREPARED;
        int16_t markers = 0;
        for (int32_t i = 0; i < s.sql_length; ++i)
            if (s.sql_text[i] == '?' && markers < INT16_MAX) ++markers;
        s.parameter_count = markers;
        return SQL_SUCCESS;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER text_length) {
    return odbc_entry<StmtHandle>(h, "SQLExecDirect", 0, [&](StmtHandle& s) -> SQLRETURN {
        {
            if (release_open_result(&s) < 0) return SQL_ERROR;
            s.state = 0;
            s.row_count = -1;
            int32_t length = resolve_text_length(text, text_length);
            if (length < 0) {
                diag_add(&s.diagnostics, diag::invalid_string_length);
                return SQL_ERROR;
            }
            if (store_sql_text(&s, reinterpret_cast<const char*>(text), length) < 0) return SQL_ERROR;
        }
        return exec_execute(&s);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    return odbc_entry<StmtHandle>(h, "SQLExecute", 0, [](StmtHandle& s) -> SQLRETURN {
        {
            if (release_open_result(&s) < 0) return SQL_ERROR;
        }
        keep_only_prepared(s);
        if (!(s.state & STMT_PREPARED)) {
            diag_add(&s.diagnostics, diag::invalid_cursor_state, "statement not prepared");
            return SQL_ERROR;
        }
        s.row_count = -1;
        return exec_execute(&s);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
    return odbc_entry<StmtHandle>(h, "SQLNumResultCols", 0, [&](StmtHandle& s) -> SQLRETURN {
        if (!(s.state & STMT_HAS_RESULT)) {
            if (s.state & STMT_EXECUTED) {
                store_length(count, 0);
                return SQL_SUCCESS;
            }
            if (!(s.state & STMT_PREPARED)) {
                diag_add(&s.diagnostics, diag::sequence_error, "Statement has not been executed or prepared");
                return SQL_ERROR;
            }
            if (exec_columninfo(&s, &s.diagnostics) < 0) return SQL_ERROR;
        }
        store_length(count, s.ird->count);
        return SQL_SUCCESS;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
    return odbc_entry<StmtHandle>(h, "SQLNumParams", 0, [&](StmtHandle& s) {
        store_length(count, s.parameter_count);
        return SQL_SUCCESS;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
    return odbc_entry<StmtHandle>(h, "SQLRowCount", 0, [&](StmtHandle& s) {
        store_length(count, s.row_count);
        return SQL_SUCCESS;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
    return odbc_entry<StmtHandle>(h, "SQLMoreResults", 0, [](StmtHandle& s) -> SQLRETURN {
        SQLRETURN result = SQL_NO_DATA;
        if ((s.state & STMT_HAS_RESULT) && release_open_result(&s, &s.diagnostics) < 0) result = SQL_ERROR;
        keep_only_prepared(s);
        s.row_count = -1;
        return result;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
    return odbc_entry<StmtHandle>(h, "SQLCloseCursor", 0, [](StmtHandle& s) -> SQLRETURN {
        SQLRETURN result = SQL_SUCCESS;
        if (!(s.state & STMT_HAS_RESULT)) {
            diag_add(&s.diagnostics, diag::invalid_cursor_state);
            result = SQL_ERROR;
        }
        if (release_open_result(&s, &s.diagnostics) < 0) result = SQL_ERROR;
        keep_only_prepared(s);
        s.row_count = -1;
        return result;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    return odbc_entry<StmtHandle>(handle, "SQLFreeStmt", 0, [&](StmtHandle& s) {
        switch (option) {
            case SQL_CLOSE: {
                bool discarded = stmt_discard_open_result(s);
                s.state &= STMT_PREPARED;
                s.row_count = -1;
                return discarded ? SQL_SUCCESS : SQL_ERROR;
            }
            case SQL_UNBIND:
                desc_unbind(s.current_ard, 0);
                return SQL_SUCCESS;
            case SQL_RESET_PARAMS:
                desc_unbind(s.current_apd, 0);
                s.ipd->count = 0;
                return SQL_SUCCESS;
            default:
                return SQL_SUCCESS;
        }
    });
}
