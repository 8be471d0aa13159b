// Block cursors: SQLFetch, SQLFetchScroll and SQLExtendedFetch with rowsets of more than one
// row, and SQLSetPos(SQL_POSITION) within the rowset. Each row comes through the one-row step
// (into the row buffer, then into element i of the bound arrays).
#include "results/rowset.h"

#include <algorithm>
#include <cstring>

#include "catalog/catalog.h"
#include "core/core.h"
#include "protocol/protocol.h"
#include "results/results.h"

namespace {
constexpr int64_t AFTER_END = INT64_MAX;
// Offsets beyond any result's rows behave alike; bounding them keeps the arithmetic exact.
constexpr int64_t OFFSET_BOUND = int64_t{1} << 40;

// The result's row count, asked of the server when it is not known yet (which leaves the
// server's cursor on the last row). -1 when it cannot be had.
int64_t known_row_count(StmtHandle& s) {
    if (!(s.state & STMT_COUNT_UNKNOWN) || catalog_rows_local(s)) return s.row_count;
    if (!(s.state & STMT_OPEN_RESULT)) return std::max(s.row_count, 0);
    char reply[65];
    int32_t reply_length = sizeof reply;
    int32_t count = -1;
    if (server_exchange(s.connection, s.server_statement_id, "GETROWCT", nullptr, 0, nullptr, reply,
                        &reply_length) != REPLY_OK ||
        reply_length <= 0 ||
        parse_decimal_field(reply, std::min<int32_t>(reply_length, sizeof reply), &count) < 0 || count < 0) {
        diag_add(&s.diagnostics, diag::general_error, "the server did not give the row count");
        return -1;
    }
    s.row_count = count;
    s.row_position = count;
    return count;
}

struct Placement {
    int64_t first;  // first row of the new rowset: 0 before the result, AFTER_END after it
    bool clipped;   // a rowset that would start before row 1 starts at 1 (01S06)
};

// Where the new rowset starts, by ODBC's rules for block cursors. current is the first row of
// the current rowset (0 before the result, AFTER_END after it), step its size. false when the
// row count was needed and could not be had.
bool place_rowset(StmtHandle& s, SQLSMALLINT orientation, int64_t offset, int64_t current, int64_t step,
                  int64_t size, Placement* p) {
    *p = {0, false};
    auto count = [&]() { return known_row_count(s); };
    // A start past the known end is after the end; with the count unknown the server decides.
    auto forward = [&](int64_t first) {
        p->first = (!(s.state & STMT_COUNT_UNKNOWN) && first > s.row_count) ? AFTER_END : first;
        return true;
    };
    auto absolute = [&](int64_t n) {
        if (n > 0) return forward(n);
        if (n == 0) return true;
        const int64_t rows = count();
        if (rows < 0) return false;
        if (-n <= rows)
            p->first = rows + n + 1;
        else if (-n <= size)
            *p = {1, true};
        return true;
    };
    switch (orientation) {
        case SQL_FETCH_NEXT:
            if (current == AFTER_END)
                p->first = AFTER_END;
            else
                return forward(current == 0 ? 1 : current + step);
            return true;
        case SQL_FETCH_FIRST:
            p->first = 1;
            return true;
        case SQL_FETCH_LAST: {
            const int64_t rows = count();
            if (rows < 0) return false;
            p->first = rows >= size ? rows - size + 1 : 1;
            return true;
        }
        case SQL_FETCH_PRIOR:
            if (current == 0 || current == 1) return true;
            if (current == AFTER_END) {
                const int64_t rows = count();
                if (rows < 0) return false;
                p->first = rows >= size ? rows - size + 1 : 1;
            } else if (current <= size) {
                *p = {1, true};
            } else {
                p->first = current - size;
            }
            return true;
        case SQL_FETCH_ABSOLUTE:
            return absolute(offset);
        case SQL_FETCH_RELATIVE:
            if ((current == 0 && offset > 0) || (current == AFTER_END && offset < 0)) return absolute(offset);
            if (current == 0) return true;
            if (current == AFTER_END) {
                p->first = AFTER_END;
                return true;
            }
            if (current + offset >= 1) return forward(current + offset);
            if (current > 1 && -offset <= size) *p = {1, true};
            return true;
        default:
            return false;
    }
}

void set_statuses(const StmtHandle& s, SQLULEN from, SQLULEN to, SQLUSMALLINT status) {
    if (SQLUSMALLINT* statuses = s.ird->array_status_ptr)
        for (SQLULEN i = from; i < to; ++i) statuses[i] = status;
}
}  // namespace

SQLRETURN fetch_rowset(StmtHandle& s, SQLSMALLINT orientation, SQLLEN offset) {
    if (!(s.state & STMT_HAS_RESULT)) {
        if (s.state & STMT_EXECUTED)
            diag_add(&s.diagnostics, diag::invalid_cursor_state, "No result set");
        else
            diag_add(&s.diagnostics, diag::sequence_error, "Statement has not been executed");
        return SQL_ERROR;
    }
    if (s.row_count == 0) return SQL_NO_DATA;
    s.state &= ~STMT_ON_ROW;
    switch (orientation) {
        case SQL_FETCH_NEXT:
        case SQL_FETCH_FIRST:
        case SQL_FETCH_LAST:
        case SQL_FETCH_PRIOR:
        case SQL_FETCH_ABSOLUTE:
        case SQL_FETCH_RELATIVE:
            break;
        default:
            diag_add(&s.diagnostics, diag::not_implemented);
            return SQL_ERROR;
    }
    const SQLULEN size = std::clamp<SQLULEN>(s.current_ard->array_size, 1, MAX_ARRAY_SIZE);
    set_statuses(s, 0, size, SQL_ROW_NOROW);

    // The current rowset: the block cursor's own while the last fetch was a rowset, else the
    // one row a one-row fetch left the cursor on.
    int64_t current = s.row_position;
    int64_t step = 1;
    if (s.rowset_active) {
        current = s.rowset_start;
        step = static_cast<int64_t>(s.rowset_step);
    } else if (current > 0 && s.row_count >= 0 && current > s.row_count) {
        current = AFTER_END;
    }
    Placement place;
    if (!place_rowset(s, orientation, std::clamp<int64_t>(offset, -OFFSET_BOUND, OFFSET_BOUND), current, step,
                      static_cast<int64_t>(size), &place))
        return SQL_ERROR;
    // The server's cursor follows every request: a rowset that lies outside the result is
    // still asked for, so that it ends before or after the rows as a one-row fetch would.
    int64_t first = place.first;
    if (first == AFTER_END) first = int64_t{std::max(s.row_count, 0)} + 1;
    first = std::min<int64_t>(first, INT32_MAX);

    SQLULEN rows = 0, failed = 0;
    bool info = false;
    // Where the server's cursor stands: a forward rowset goes on from there with GETROWN.
    const int64_t server_at = s.cursor_parked_at ? s.cursor_parked_at : s.row_position;
    s.cursor_parked_at = 0;
    s.row_buffer_parked = false;
    RowsetBinding binding;
    rowset_binding_open(&s, size, &binding);
    for (SQLULEN i = 0; i < size; ++i) {
        const int64_t target = first + static_cast<int64_t>(i);
        const bool next = i > 0 || (target >= 1 && target == server_at + 1);
        const int got = target > INT32_MAX ? 0
                        : i > 0            ? fetch_following_row(s, target)
                                           : fetch_row_into_buffer(s, target, next);
        if (got < 0) {
            s.rowset_active = false;
            return SQL_ERROR;
        }
        if (got == 0) {
            // The server's cursor went past the rows after the last one delivered.
            if (rows > 0) s.cursor_parked_at = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
            break;
        }
        s.row_position = static_cast<int32_t>(target);
        if ((s.state & STMT_COUNT_UNKNOWN) && target > s.row_count)
            s.row_count = static_cast<int32_t>(target);
        ++rows;
        const SQLRETURN rc = convert_rowset_row(&s, binding, i);
        SQLUSMALLINT status = SQL_ROW_SUCCESS;
        if (rc == SQL_ERROR) {
            status = SQL_ROW_ERROR;
            ++failed;
        } else if (rc == SQL_SUCCESS_WITH_INFO) {
            status = SQL_ROW_SUCCESS_WITH_INFO;
            info = true;
        }
        set_statuses(s, i, i + 1, status);
    }

    if (rows == 0) {
        // The server has answered the first request with no row and stands where it says.
        s.row_position = first < 1 ? 0 : s.row_count + 1;
        s.row_number = 0;
        s.rowset_active = false;
        store_unaligned<SQLULEN>(s.ird->rows_processed_ptr, 0);
        return SQL_NO_DATA;
    }
    // Positioned statements, SQLGetData and SQL_ATTR_ROW_NUMBER address the rowset's first
    // row; the server's cursor and the row buffer stay on the last one until something needs
    // them there (rowset_unpark, read_ahead_restore).
    if (rows > 1) {
        if (!s.cursor_parked_at)
            s.cursor_parked_at = static_cast<int32_t>(first + static_cast<int64_t>(rows) - 1);
        s.row_buffer_parked = true;
    }
    s.row_position = s.row_number = static_cast<int32_t>(first);
    s.rowset_start = first;
    s.rowset_step = size;
    s.rowset_rows = rows;
    s.rowset_active = size > 1;
    store_unaligned<SQLULEN>(s.ird->rows_processed_ptr, rows);
    s.state |= STMT_ON_ROW;
    s.getdata_column = 0;
    if (failed == rows) return SQL_ERROR;
    if (place.clipped) diag_add(&s.diagnostics, diag::fetch_before_start);
    return failed || info || place.clipped ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

namespace {
SQLRETURN set_pos(StmtHandle& s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
    switch (operation) {
        case SQL_POSITION:
            break;
        case SQL_REFRESH:
        case SQL_UPDATE:
        case SQL_DELETE:
        case SQL_ADD:
            diag_add(&s.diagnostics, diag::not_implemented, "only SQL_POSITION is supported");
            return SQL_ERROR;
        default:
            diag_add(&s.diagnostics, diag::invalid_attribute_option);
            return SQL_ERROR;
    }
    switch (lock) {
        case SQL_LOCK_NO_CHANGE:
            break;
        case SQL_LOCK_EXCLUSIVE:
        case SQL_LOCK_UNLOCK:
            diag_add(&s.diagnostics, diag::not_implemented);
            return SQL_ERROR;
        default:
            diag_add(&s.diagnostics, diag::invalid_attribute_option);
            return SQL_ERROR;
    }
    if (!(s.state & STMT_HAS_RESULT)) {
        diag_add(&s.diagnostics, diag::sequence_error, "Statement has not been executed");
        return SQL_ERROR;
    }
    if (!(s.state & STMT_ON_ROW)) {
        diag_add(&s.diagnostics, diag::invalid_cursor_state, "Statement has not been fetched");
        return SQL_ERROR;
    }
    // After a one-row fetch the rowset is that row.
    const int64_t start = s.rowset_active ? s.rowset_start : s.row_number;
    const SQLULEN rows = s.rowset_active ? s.rowset_rows : 1;
    if (row == 0) {
        diag_add(&s.diagnostics, diag::invalid_cursor_position, "SQL_POSITION needs a single row");
        return SQL_ERROR;
    }
    if (row > rows) {
        diag_add(&s.diagnostics, diag::row_out_of_range);
        return SQL_ERROR;
    }
    const int64_t target = start + static_cast<int64_t>(row) - 1;
    if (target != s.row_position || s.row_buffer_parked) {
        // The row is fetched again: SQLGetData reads it and positioned statements act on it.
        s.cursor_parked_at = 0;  // the absolute fetch moves the server's cursor anyway
        const int got = fetch_row_into_buffer(s, target, false);
        if (got <= 0) {
            s.state &= ~STMT_ON_ROW;
            if (got == 0) diag_add(&s.diagnostics, diag::invalid_cursor_position, "the row is gone");
            return SQL_ERROR;
        }
        s.row_position = static_cast<int32_t>(target);
        s.row_buffer_parked = false;
    }
    s.row_number = static_cast<int32_t>(target);
    s.getdata_column = 0;
    return SQL_SUCCESS;
}
}  // namespace

int rowset_unpark(StmtHandle& s) {
    if (!s.row_buffer_parked) return 0;
    s.cursor_parked_at = 0;  // the absolute fetch moves the server's cursor anyway
    s.row_buffer_parked = false;
    const int got = fetch_row_into_buffer(s, s.row_position, false);
    if (got > 0) return 0;
    if (got == 0) diag_add(&s.diagnostics, diag::invalid_cursor_position, "the rowset's first row is gone");
    s.state &= ~STMT_ON_ROW;
    return -1;
}

QD_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                      SQLUSMALLINT lock) {
    return odbc_entry<StmtHandle>(h, "SQLSetPos", 0,
                                  [&](StmtHandle& s) { return set_pos(s, row, operation, lock); });
}
