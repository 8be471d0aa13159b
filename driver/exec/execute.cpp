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
#include "exec/text_scan.h"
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

void keep_only_prepared(StmtHandle& s) {
    s.state &= STMT_PREPARED;
}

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
[[gnu::noinline]] void prepare_read_ahead(StmtHandle& s, bool plain_execute, const char* text,
                                          int32_t length) {
    stmt_forget_read_ahead(&s);
    if (plain_execute && reads_as_query(text, length)) request_first_row(&s);
}

// One request of an execution: the rewritten text of one parameter set and the command that
// carries it. An execution is built, sent and collected in these three steps per set.
struct SetRequest {
    const char* command;
    const char* statement_id;
    const char* text;
    int32_t length;
    StatementKind kind;
};

// Step 1: the text with the markers replaced by the current APD's values, classified, and a
// positioned UPDATE or DELETE addressed to its cursor; by the text's plan where the sets of an
// array have one. 0, or -1 with a record on the statement.
[[gnu::always_inline]] inline int build_request(StmtHandle& s, SetRequest* r,
                                                const TextPlan* plan = nullptr) {
    r->command = "EXECUTE ";
    r->statement_id = NO_STATEMENT_ID;
    r->text = s.sql_text;
    r->length = s.sql_length;
    if (plan) {
        if (text_plan_rewrite(&s, *plan, &s.diagnostics, &r->text, &r->length) < 0) return -1;
    } else if (rewrite_sql_text(&s, &s.diagnostics, &r->text, &r->length, true) < 0) {
        return -1;
    }
    r->kind = plan && plan->kind_fixed ? plan->kind : classify_statement(r->text, r->length);
    if (r->kind == KIND_UPDATE || r->kind == KIND_DELETE) {
        PositionedCommand positioned;
        const int found = recognise_positioned(&s, &s.diagnostics, r->text, r->length, r->kind, &positioned);
        if (found < 0) return -1;
        if (found > 0) {
            // The command acts on the row the server's cursor is on: the application's row.
            if (read_ahead_restore(positioned.target, &s.diagnostics) < 0) return -1;
            r->command = positioned.command;
            r->statement_id = positioned.target->server_statement_id;
            r->length = positioned.text_length;
        }
    }
    return 0;
}

// Step 2: sends the request and reads its reply into the exchange area.
[[gnu::always_inline]] inline int16_t send_request(StmtHandle& s, const SetRequest& r, int32_t* delivered) {
    if (s.connection->pipeline > 1) [[unlikely]]
        prepare_read_ahead(s, r.statement_id == NO_STATEMENT_ID, r.text, r.length);
    const int16_t reply = server_exchange_area(s.connection, r.statement_id, r.command, r.text, r.length,
                                               &s.diagnostics, delivered);
    // Anything but a result set may have changed data, a failed statement included.
    if (s.connection->autocommit == SQL_AUTOCOMMIT_OFF && reply != REPLY_SET && reply != REPLY_NONE)
        s.connection->changed_since_end_tran = true;
    return reply;
}

bool counts_rows(StatementKind kind) {
    return kind != KIND_CREATE && kind != KIND_ALTER && kind != KIND_DROP;
}

// Step 3 for a statement that changes data: the count of an OK reply, read for the kinds that
// have one (counts_rows). SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (a truncation warning) or SQL_ERROR.
SQLRETURN collect_count(StmtHandle& s, StatementKind kind, int16_t reply, int32_t delivered, int32_t* count) {
    *count = 0;
    SQLRETURN result = SQL_SUCCESS;
    switch (reply) {
        case REPLY_OKTRUNC:
            diag_add(&s.diagnostics, diag::truncated, "Numeric or character truncation");
            result = SQL_SUCCESS_WITH_INFO;
            [[fallthrough]];
        case REPLY_OK:
            if (counts_rows(kind)) *count = parse_count_text(s.connection->exchange_area, delivered);
            return result;
        default:
            return SQL_ERROR;
    }
}

SQLRETURN execute_parameter_array(StmtHandle& s);

SQLRETURN execute_locked(StmtHandle& s) {
    if (s.current_apd->array_size > 1) return execute_parameter_array(s);
    SQLRETURN pass = data_at_exec_pass(s);
    if (pass != SQL_SUCCESS) return pass;

    SetRequest request;
    if (build_request(s, &request) < 0) return SQL_ERROR;
    int32_t delivered = 0;
    const int16_t reply = send_request(s, request, &delivered);
    SQLRETURN result = SQL_SUCCESS;
    if (reply == REPLY_NONE || reply == REPLY_SET) {
        if (parse_column_description(&s, &s.diagnostics, s.connection->exchange_area, delivered, 0) < 0) {
            release_open_result(&s);  // the server must keep nothing open
            return SQL_ERROR;
        }
    } else {
        int32_t count;
        result = collect_count(s, request.kind, reply, delivered, &count);
        if (result == SQL_ERROR) return SQL_ERROR;
        if (counts_rows(request.kind)) {
            s.row_count = count;
            s.diagnostics.row_count = count;
            if (count == 0 && !odbc2_application(s)) result = SQL_NO_DATA;
        }
    }
    s.state |= STMT_EXECUTED;
    return result;
}

// A query run once per set would leave one result per set, of which an application could
// read only the last: a parameter array is for statements that change data. (A WITH may lead
// an INSERT; a result it brings is refused when it arrives.)
bool starts_query(const StmtHandle& s) {
    int32_t start = 0, n = 0;
    if (!next_token(s.sql_text, s.sql_length, &start, &n)) return false;
    const char* t = s.sql_text + start;
    if (t[0] == '(') return true;
    if (n < 6 || !exec_detail::equals_nocase(t, "SELECT", 6)) return false;
    return n == 6 || !(exec_detail::is_ascii_letter(t[6]) || (t[6] >= '0' && t[6] <= '9') || t[6] == '_');
}

void refuse_query_array(DiagArea* diag) {
    diag_add(diag, diag::not_implemented, "parameter arrays with a query");
}

// The records a set added to the statement's area name the set (1-based).
void number_records(DiagArea& area, int32_t first, SQLULEN set) {
    for (int32_t k = first; k < area.record_count; ++k)
        area.records[k].row_number = set + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(set + 1);
}

// Step 3 of one set: its status from the reply, and the rows it changed added to *total.
SQLUSMALLINT set_outcome(StmtHandle& s, StatementKind kind, int16_t reply, int32_t delivered,
                         int64_t* total) {
    if (reply == REPLY_NONE || reply == REPLY_SET) {
        // Whatever made the server answer with rows, nothing of them can reach the application.
        parse_column_description(&s, nullptr, s.connection->exchange_area, delivered, 0);
        release_open_result(&s);
        s.state &= STMT_PREPARED;
        refuse_query_array(&s.diagnostics);
        return SQL_PARAM_ERROR;
    }
    int32_t count;
    const SQLRETURN rc = collect_count(s, kind, reply, delivered, &count);
    if (rc == SQL_ERROR) return SQL_PARAM_ERROR;
    if (count > 0) *total += count;
    return rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS;
}

// One parameter set of an array, seen through the current APD: its length checks, then the
// three steps. Its status, and the rows it changed added to *total.
SQLUSMALLINT run_parameter_set(StmtHandle& s, const TextPlan* plan, StatementKind* kind, int64_t* total) {
    if (parameter_lengths(s, &s.diagnostics) != 0) return SQL_PARAM_ERROR;
    SetRequest request;
    if (build_request(s, &request, plan) < 0) return SQL_PARAM_ERROR;
    *kind = request.kind;
    int32_t delivered = 0;
    const int16_t reply = send_request(s, request, &delivered);
    return set_outcome(s, request.kind, reply, delivered, total);
}

// While a set runs the statement reads its parameters through the set's view; the APD is
// put back however the walk ends. The text's plan, where it has one, serves every set.
struct SetViewScope {
    StmtHandle& s;
    DescHandle* apd;
    ParameterSetView view{};
    bool open = false;
    TextPlan text{};
    bool planned = false;
    explicit SetViewScope(StmtHandle& stmt) : s(stmt), apd(stmt.current_apd) {}
    ~SetViewScope() {
        s.current_apd = apd;
        if (open) parameter_set_view_close(&view);
        if (planned) text_plan_close(&text);
    }
    const TextPlan* plan() const { return planned ? &text : nullptr; }
    void enter(SQLULEN set) {
        parameter_set_view_at(&view, set);
        s.current_apd = &view.desc;
    }
    void leave() { s.current_apd = apd; }
    // The markers' parameters are looked up in the view's records, which every set shares.
    void resolve() {
        s.current_apd = &view.desc;
        text_plan_resolve(&s, &text);
        leave();
    }
};

// The sets on a pipelined connection: each set's request is built and posted while the
// replies of earlier ones are still on their way, up to the pipeline's depth, and every
// reply is taken in order (the server may then commit a run of them together).
// 0, or -1 with a record when there was no memory for the sets in flight (nothing was sent).
int run_sets_pipelined(StmtHandle& s, SetViewScope& scope, StatementKind* kind, int64_t* total, SQLULEN* ran,
                       SQLULEN* failed, bool* warned) {
    const DescHandle* apd = scope.apd;
    const SQLULEN sets = apd->array_size;
    const SQLUSMALLINT* operation = apd->array_status_ptr;
    SQLUSMALLINT* status = s.ipd->array_status_ptr;
    SQLULEN* processed = s.ipd->rows_processed_ptr;
    ConnHandle* conn = s.connection;
    // The sets in flight, oldest first, with what their replies need: no more than the pipeline
    // holds, in a ring taken once for the execution.
    struct InFlight {
        SQLULEN set;
        StatementKind kind;
    };
    struct Ring {
        InFlight* entries;
        int32_t depth, first = 0, count = 0;
        ~Ring() { heap_free(entries); }
    } flight{nullptr, std::clamp<int32_t>(conn->pipeline, 1, MAX_PIPELINE)};
    flight.entries =
        static_cast<InFlight*>(heap_alloc(flight.depth * static_cast<int32_t>(sizeof(InFlight)), false));
    if (!flight.entries) {
        diag_add(&s.diagnostics, diag::no_memory);
        return -1;
    }
    stmt_forget_read_ahead(&s);
    SQLULEN done = 0;  // sets processed, as the application last saw it
    auto finish = [&](SQLULEN set, SQLUSMALLINT outcome) {
        ++*ran;
        *failed += outcome == SQL_PARAM_ERROR;
        *warned |= outcome == SQL_PARAM_SUCCESS_WITH_INFO;
        if (status) status[set] = outcome;
        if (set + 1 > done) store_unaligned(processed, done = set + 1);
    };
    auto collect_one = [&] {
        const InFlight f = flight.entries[flight.first];
        flight.first = flight.first + 1 == flight.depth ? 0 : flight.first + 1;
        --flight.count;
        const int32_t first = s.diagnostics.record_count;
        int32_t delivered = 0;
        const int16_t reply = server_collect_area(conn, &s.diagnostics, &delivered);
        if (conn->autocommit == SQL_AUTOCOMMIT_OFF && reply != REPLY_SET && reply != REPLY_NONE)
            conn->changed_since_end_tran = true;
        finish(f.set, set_outcome(s, f.kind, reply, delivered, total));
        number_records(s.diagnostics, first, f.set);
    };
    // A set that fails before it is sent: the sets still in flight come before it, so their
    // records are taken first and its own follow, in set order as the one-at-a-time walk gives.
    auto fail_unsent = [&](SQLULEN set, int32_t first) {
        DiagArea& area = s.diagnostics;
        DiagRecord own[DIAG_MAX_RECORDS];
        const int32_t n = area.record_count - first;
        std::copy(area.records + first, area.records + area.record_count, own);
        area.record_count = first;
        while (flight.count > 0) collect_one();
        const int32_t at = area.record_count;
        for (int32_t k = 0; k < n && area.record_count < DIAG_MAX_RECORDS; ++k)
            area.records[area.record_count++] = own[k];
        number_records(area, at, set);
        finish(set, SQL_PARAM_ERROR);
    };
    for (SQLULEN i = 0; i < sets; ++i) {
        if (conn->connection_dead == SQL_CD_TRUE) break;  // the rest stay unused
        if (operation && operation[i] == SQL_PARAM_IGNORE) continue;
        // The set's text is built in the exchange area, where collected replies land: room is
        // made before it is built. With the pipeline full, the replies that have already
        // arrived are taken with the one waited for, so that as many posts follow and leave in
        // one send. Waiting for more than one reply would hold the posts back while a server
        // that delays its small writes waits for them.
        if ((server_post_room(conn) <= 0 || flight.count == flight.depth) && flight.count > 0) {
            collect_one();
            while (flight.count > 0 && server_reply_arrived(conn)) collect_one();
        }
        while ((server_post_room(conn) <= 0 || flight.count == flight.depth) && flight.count > 0)
            collect_one();
        const int32_t first = s.diagnostics.record_count;
        scope.enter(i);
        SetRequest request;
        const bool built =
            parameter_lengths(s, &s.diagnostics) == 0 && build_request(s, &request, scope.plan()) == 0;
        scope.leave();
        if (!built) {
            fail_unsent(i, first);
            continue;
        }
        *kind = request.kind;
        if (server_post(conn, request.statement_id, request.command, request.text, request.length,
                        &s.diagnostics) < 0) {
            fail_unsent(i, first);
            continue;
        }
        const int32_t at = flight.first + flight.count;
        flight.entries[at < flight.depth ? at : at - flight.depth] = {i, request.kind};
        ++flight.count;
    }
    while (flight.count > 0) collect_one();
    // Ignored sets after the last one run still count as processed.
    if (sets > 0 && conn->connection_dead != SQL_CD_TRUE) store_unaligned(processed, sets);
    return 0;
}

// Every set of the current APD's array in order, each its own request; the sets marked
// SQL_PARAM_IGNORE are skipped. A failing set is marked in the status array, its records
// carry its number, and the others still run; only a lost connection stops the walk.
SQLRETURN execute_parameter_array(StmtHandle& s) {
    const DescHandle* apd = s.current_apd;
    const SQLULEN sets = apd->array_size;
    const SQLUSMALLINT* operation = apd->array_status_ptr;
    SQLUSMALLINT* status = s.ipd->array_status_ptr;
    SQLULEN* processed = s.ipd->rows_processed_ptr;
    s.state &= ~STMT_NEED_DATA;
    store_unaligned<SQLULEN>(processed, 0);
    if (status)
        for (SQLULEN i = 0; i < sets; ++i) status[i] = SQL_PARAM_UNUSED;
    if (starts_query(s)) {
        refuse_query_array(&s.diagnostics);
        return SQL_ERROR;
    }
    SetViewScope scope(s);
    if (parameter_set_view_open(s, &scope.view) < 0) return SQL_ERROR;
    scope.open = true;
    // The values of one set are sent together: a set cannot wait for data in the middle of
    // the others.
    for (SQLULEN i = 0; i < sets; ++i) {
        if (operation && operation[i] == SQL_PARAM_IGNORE) continue;
        if (parameter_set_asks(&scope.view, i) > 0) {
            diag_add(&s.diagnostics, diag::not_implemented, "data at execution in a parameter array");
            return SQL_ERROR;
        }
    }

    scope.planned = text_plan_open(&s, &scope.text) == 0;
    if (scope.planned) scope.resolve();

    StatementKind kind = KIND_OTHER;
    int64_t total = 0;
    SQLULEN ran = 0, failed = 0;
    bool warned = false;
    if (s.connection->pipeline > 1) {
        if (run_sets_pipelined(s, scope, &kind, &total, &ran, &failed, &warned) < 0) return SQL_ERROR;
    } else {
        for (SQLULEN i = 0; i < sets; ++i) {
            SQLUSMALLINT outcome = SQL_PARAM_UNUSED;
            if (!operation || operation[i] != SQL_PARAM_IGNORE) {
                const int32_t first = s.diagnostics.record_count;
                scope.enter(i);
                outcome = run_parameter_set(s, scope.plan(), &kind, &total);
                scope.leave();
                number_records(s.diagnostics, first, i);
                ++ran;
                failed += outcome == SQL_PARAM_ERROR;
                warned |= outcome == SQL_PARAM_SUCCESS_WITH_INFO;
            }
            if (status) status[i] = outcome;
            store_unaligned<SQLULEN>(processed, i + 1);
            if (s.connection->connection_dead == SQL_CD_TRUE) break;  // the rest stay unused
        }
    }

    if (ran > 0 && failed == ran) return SQL_ERROR;
    const bool counted = counts_rows(kind);
    s.row_count = counted ? static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)) : -1;
    s.diagnostics.row_count = counted ? s.row_count : 0;
    s.state |= STMT_EXECUTED;
    if (failed > 0 || warned) return SQL_SUCCESS_WITH_INFO;
    return counted && total == 0 && !odbc2_application(s) ? SQL_NO_DATA : SQL_SUCCESS;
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
