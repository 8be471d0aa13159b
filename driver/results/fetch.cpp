// SQLFetch, SQLFetchScroll and the fetch routine: one GETROW request per call, the row
// kept in the statement's row buffer, bound columns converted outside the lock. Rowsets of
// more than one row are built from the same one-row step in rowset.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "core/core.h"
#include "core/unicode.h"
#include "protocol/protocol.h"
#include "results/results.h"
#include "results/rowset.h"

namespace {
struct Move {
    const char* command;
    int64_t target;
};

// The command and target row of an orientation; false for one the driver lacks.
[[gnu::always_inline]] inline bool choose_move(const StmtHandle& s, SQLSMALLINT orientation, SQLLEN offset,
                                               Move* m) {
    switch (orientation) {
        case SQL_FETCH_NEXT:
            *m = {"GETROWN ", int64_t{s.row_position} + 1};
            return true;
        case SQL_FETCH_FIRST:
            *m = {"GETROWF ", 1};
            return true;
        case SQL_FETCH_LAST:
            *m = {"GETROWL ", (s.state & STMT_COUNT_UNKNOWN) ? 1 : int64_t{s.row_count}};
            return true;
        case SQL_FETCH_PRIOR:
            *m = {"GETROWP ", int64_t{s.row_position} - 1};
            return true;
        case SQL_FETCH_ABSOLUTE:
            *m = {"GETROWA ", int64_t{offset}};
            return true;
        case SQL_FETCH_RELATIVE:
            *m = {"GETROWR ", int64_t{s.row_position} + offset};
            return true;
        default:
            return false;
    }
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void set_row_status(StmtHandle& s, SQLUSMALLINT status) {
    if (SQLUSMALLINT* statuses = s.ird->array_status_ptr) {
        SQLULEN n = s.current_ard->array_size;
        for (SQLULEN i = 0; i < n; ++i) statuses[i] = status;
    }
}

// A fetch that ends without a row leaves the cursor off any row and every status entry
// SQL_ROW_NOROW. Both are written on these exits only (nothing on the way reads them), so that
// a fetched row costs one update of each.
[[gnu::cold, gnu::noinline]] SQLRETURN end_without_row(StmtHandle& s, SQLRETURN rc) {
    s.state &= ~STMT_ON_ROW;
    set_row_status(s, SQL_ROW_NOROW);
    return rc;
}

SQLRETURN no_row(StmtHandle& s, int64_t target) {
    s.row_position = target < 1 ? 0 : clamp32(int64_t{s.row_count} + 1);
    s.row_number = 0;
    store_unaligned<SQLULEN>(s.ird->rows_processed_ptr, 0);
    return end_without_row(s, SQL_NO_DATA);
}

// Copies a row into the statement's row buffer. 1, or -1 when memory ran out.
[[gnu::always_inline]] inline int keep_row(StmtHandle& s, const char* row, int32_t length,
                                           int32_t characters) {
    if (!s.row_buffer || s.row_capacity < length) {
        int32_t capacity = std::max(length, 64);
        char* grown = s.row_buffer ? static_cast<char*>(heap_realloc(s.row_buffer, capacity, false))
                                   : static_cast<char*>(heap_alloc(capacity, false));
        if (!grown) {
            diag_add(&s.diagnostics, diag::no_memory);
            return -1;
        }
        s.row_buffer = grown;
        s.row_capacity = capacity;
    }
    std::memcpy(s.row_buffer, row, length);
    s.row_length = length;
    // As many bytes as characters: plain ASCII, whose fields lie where the description says.
    s.row_multibyte = false;
    if (length != characters) locate_multibyte_fields(&s);
    return 1;
}

// On a pipelined connection: the next row from those read ahead (1, 0 or -1 as below), or
// GO_TO_SERVER once any other move has the server's cursor back on the application's row.
constexpr int GO_TO_SERVER = 2;
[[gnu::noinline]] int load_read_ahead_row(StmtHandle& s, SQLSMALLINT orientation) {
    if (orientation == SQL_FETCH_NEXT) {
        const char* row;
        int32_t length = 0, characters = 0;
        const int got = read_ahead_next(&s, &s.diagnostics, &row, &length, &characters);
        return got <= 0 ? got : keep_row(s, row, length, characters);
    }
    // A move to a fixed place leaves the rows read ahead behind; one relative to the application's
    // row first puts the server's cursor back on it.
    if (orientation == SQL_FETCH_FIRST || orientation == SQL_FETCH_LAST ||
        orientation == SQL_FETCH_ABSOLUTE) {
        s.cursor_parked_at = 0;
        stmt_forget_read_ahead(&s);
        return GO_TO_SERVER;
    }
    return read_ahead_restore(&s, &s.diagnostics) < 0 ? -1 : GO_TO_SERVER;
}

// Brings the target row into the row buffer. 1 = a row, 0 = no row there, -1 = error.
[[gnu::always_inline]] inline int load_server_row(StmtHandle& s, const Move& m, SQLSMALLINT orientation,
                                                  SQLLEN offset) {
    if (s.connection->pipeline > 1) [[unlikely]] {
        const int got = load_read_ahead_row(s, orientation);
        if (got != GO_TO_SERVER) return got;
    }
    char data[24] = {};
    int32_t length = 0, characters = 0;
    int32_t data_length = 0;
    if (orientation == SQL_FETCH_ABSOLUTE || orientation == SQL_FETCH_RELATIVE)
        data_length = std::snprintf(data, sizeof data, "%lld", static_cast<long long>(offset));
    int16_t reply = server_exchange_area(s.connection, s.server_statement_id, m.command, data, data_length,
                                         &s.diagnostics, &length, &characters);
    if (reply == REPLY_SQL20000) return 0;
    if (reply != REPLY_OK) return -1;
    return keep_row(s, s.connection->exchange_area, length, characters);
}

// Asks the server how many rows the result has, once the cursor was sent to the end.
void fetch_last_count(StmtHandle& s) {
    char reply[65];
    int32_t reply_length = sizeof reply;
    int32_t count = -1;
    if (server_exchange(s.connection, s.server_statement_id, "GETROWCT", nullptr, 0, nullptr, reply,
                        &reply_length) == REPLY_OK &&
        reply_length > 0) {
        parse_decimal_field(reply, std::min<int32_t>(reply_length, sizeof reply), &count);
        s.row_count = count;
        s.row_position = s.row_number = count;
        return;
    }
    s.row_count = -1;
    s.row_position = s.row_number = 0;
}
}  // namespace

namespace {
// Brings the target row into the row buffer from wherever the result's rows are.
// 1 = a row, 0 = no row there, -1 = error.
[[gnu::always_inline]] inline int load_row(StmtHandle& s, const Move& m, SQLSMALLINT orientation,
                                           SQLLEN offset) {
    if (catalog_rows_local(s)) {
        s.row_multibyte = false;
        return catalog_load_row(s, m.target) ? 1 : 0;
    }
    // A result the server no longer holds (or never opened) has no rows to ask for.
    if (!(s.state & STMT_OPEN_RESULT)) return 0;
    return load_server_row(s, m, orientation, offset);
}

// Inlined into SQLFetch too, where the orientation is a constant and its choices fold away.
[[gnu::always_inline]] inline SQLRETURN fetch_in_place(StmtHandle& s, SQLSMALLINT orientation,
                                                       SQLLEN offset) {
    // Several rows per call, or the step after such a call, take the rowset loop; a caller that
    // keeps one row stays on this path.
    if (s.current_ard->array_size != 1 || s.rowset_active) [[unlikely]]
        return fetch_rowset(s, orientation, offset);
    if (!(s.state & STMT_HAS_RESULT)) {
        if (s.state & STMT_EXECUTED)
            diag_add(&s.diagnostics, diag::invalid_cursor_state, "No result set");
        else
            diag_add(&s.diagnostics, diag::sequence_error, "Statement has not been executed");
        return SQL_ERROR;
    }
    if (s.row_count == 0) return SQL_NO_DATA;

    Move m;
    if (!choose_move(s, orientation, offset, &m)) {
        s.state &= ~STMT_ON_ROW;
        diag_add(&s.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }

    int got = load_row(s, m, orientation, offset);
    if (got < 0) return end_without_row(s, SQL_ERROR);
    if (got == 0) return no_row(s, m.target);

    SQLRETURN result = convert_bound_columns(&s);
    if (result == SQL_ERROR) return end_without_row(s, SQL_ERROR);

    if (orientation != SQL_FETCH_LAST) {
        int64_t target = std::max<int64_t>(m.target, 1);
        if (target > s.row_count) {
            if (s.state & STMT_COUNT_UNKNOWN)
                s.row_count = clamp32(target);
            else
                target = s.row_count;
        }
        s.row_position = s.row_number = clamp32(target);
    } else if (!(s.state & STMT_COUNT_UNKNOWN)) {
        s.row_position = s.row_number = s.row_count;
    } else {
        fetch_last_count(s);
    }
    store_unaligned<SQLULEN>(s.ird->rows_processed_ptr, 1);
    set_row_status(s, SQL_ROW_SUCCESS);
    s.state |= STMT_ON_ROW;
    s.getdata_column = 0;
    return result;
}
}  // namespace

void locate_multibyte_fields(StmtHandle* stmt) {
    const auto* row = reinterpret_cast<const unsigned char*>(stmt->row_buffer);
    const size_t length = static_cast<size_t>(std::max<int32_t>(stmt->row_length, 0));
    // Columns usually follow each other: the walk goes on from the last field's end and
    // starts over only for one that lies before it.
    size_t at_char = 0, at_byte = 0;
    for (DescRecord* r = stmt->ird ? stmt->ird->first_record : nullptr; r; r = r->next) {
        const size_t offset = r->row_offset > 0 ? static_cast<size_t>(r->row_offset) : 0;
        const size_t width = r->row_width > 0 ? static_cast<size_t>(r->row_width) : 0;
        if (offset < at_char) at_char = at_byte = 0;
        at_byte += utf8_wire_skip(row + at_byte, length - at_byte, offset - at_char);
        const size_t end = at_byte + utf8_wire_skip(row + at_byte, length - at_byte, width);
        r->row_byte_offset = static_cast<int32_t>(at_byte);
        r->row_byte_width = static_cast<int32_t>(end - at_byte);
        at_char = offset + width;
        at_byte = end;
    }
    stmt->row_multibyte = true;
}

int fetch_row_into_buffer(StmtHandle& s, int64_t target, bool next) {
    const Move m{next ? "GETROWN " : "GETROWA ", target};
    const SQLSMALLINT orientation = next ? SQL_FETCH_NEXT : SQL_FETCH_ABSOLUTE;
    return load_row(s, m, orientation, static_cast<SQLLEN>(target));
}

int fetch_following_row(StmtHandle& s, int64_t target) {
    // The rows of a pipelined forward result come from those read ahead, as load_row would
    // take them, without its choice of path per row.
    if (s.connection->pipeline > 1 && (s.state & STMT_OPEN_RESULT) && !catalog_rows_local(s)) [[likely]] {
        const char* row;
        int32_t length = 0, characters = 0;
        const int got = read_ahead_next(&s, &s.diagnostics, &row, &length, &characters);
        return got <= 0 ? got : keep_row(s, row, length, characters);
    }
    return fetch_row_into_buffer(s, target, true);
}

SQLRETURN fetch_scroll(StmtHandle& s, SQLSMALLINT orientation, SQLLEN offset) {
    return fetch_in_place(s, orientation, offset);
}

QD_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    return odbc_entry<StmtHandle>(h, "SQLFetch", 0,
                                  [](StmtHandle& s) { return fetch_in_place(s, SQL_FETCH_NEXT, 0); });
}

QD_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
    return odbc_entry<StmtHandle>(h, "SQLFetchScroll", 0,
                                  [&](StmtHandle& s) { return fetch_scroll(s, orientation, offset); });
}

// ODBC 2's fetch, on the same path: the call's own row count and row status array, and the
// statement's SQL_ROWSET_SIZE, stand in for the descriptors' for its duration.
QD_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN offset,
                                             SQLULEN* row_count, SQLUSMALLINT* row_status) {
    return odbc_entry<StmtHandle>(h, "SQLExtendedFetch", 0, [&](StmtHandle& s) {
        struct Swap {
            DescHandle& ird;
            DescHandle& ard;
            SQLULEN* count;
            SQLUSMALLINT* status;
            SQLULEN size;
            void exchange() {
                std::swap(ird.rows_processed_ptr, count);
                std::swap(ird.array_status_ptr, status);
                std::swap(ard.array_size, size);
            }
            ~Swap() { exchange(); }
        } swap{*s.ird, *s.current_ard, row_count, row_status, s.rowset_size};
        swap.exchange();
        return fetch_scroll(s, static_cast<SQLSMALLINT>(orientation), offset);
    });
}
