/*
 * Holds a query's result and serves its rows by number as fixed-width text. A result built from a
 * statement is used in order: the constructor names the columns, open or describe_only settles
 * sizes and layout, and row and count then step the statement on demand. Only the last window_
 * rows stay in a ring. Asking for an earlier row resets the statement and steps again from the
 * start, relying on the reader's transaction for the same rows. A materialised result, or one
 * built from ready rows, keeps every row and has no statement.
 */
#include "storage/result.h"

#include <cstring>

#include "storage/database.h"
#include "storage/fields.h"

namespace qd {

namespace {
constexpr size_t WINDOW_BYTES = 8u << 20;
constexpr size_t MIN_WINDOW = 2;  // rows of megabytes: the window is for scrolling back, not a cache
constexpr size_t MAX_WINDOW = 4096;
constexpr int64_t READ_AHEAD = 1000;
constexpr int MAX_ROW_WIDTH = static_cast<int>(MAX_FRAME_DATA);

}  // namespace

Result::Result(sqlite3* db, sqlite3_stmt* stmt, int hidden_rowid)
    : db_(db), stmt_(stmt), hidden_(hidden_rowid) {
    build_columns();
}

// Rows given up front: all are kept, the count is known, and there is no statement, so row never
// steps.
Result::Result(std::vector<ColumnInfo> cols, std::vector<RowSlot> rows)
    : cols_(std::move(cols)), ring_(std::move(rows)), unbounded_(true) {
    stepped_ = total_ = static_cast<int64_t>(ring_.size());
    total_known_ = true;
    for (const auto& c : cols_) row_width_ += c.width;
}

Result::~Result() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void Result::build_columns() {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        // With the hidden rowid skipped, index k in cols_ trails the statement's index i after
        // that column.
        if (i == hidden_) continue;
        ColumnInfo c;
        const char* name = sqlite3_column_name(stmt_, i);
        c.name = name ? name : "";
        c.type = type_from_decl(sqlite3_column_decltype(stmt_, i));
        const char* origin = sqlite3_column_origin_name(stmt_, i);
        const char* tab = sqlite3_column_table_name(stmt_, i);
        if (origin) c.base_column = origin;
        if (tab) c.base_table = tab;
        cols_.push_back(std::move(c));
    }
}

void Result::layout() {
    row_width_ = 0;
    for (auto& c : cols_) {
        c.width = field_width(c.type);
        row_width_ += c.width;
    }
    if (!unbounded_) {
        // Each kept row is estimated at twice its width plus 64 bytes. Width 100 gives 264, so 8
        // MiB / 264 = 31775, capped at 4096 slots; width 100000 gives 41, raised to 2.
        size_t per_row = static_cast<size_t>(row_width_) * 2 + 64;
        // The ring grows to the window as rows arrive: a one-row lookup must not build (and
        // then destroy) thousands of empty slots.
        window_ = std::min(MAX_WINDOW, std::max(MIN_WINDOW, WINDOW_BYTES / per_row));
        ring_.clear();
        ring_.reserve(std::min<size_t>(window_, 16));
    }
}

// Settles open columns without running the statement: an unknown kind becomes Text, and the size
// becomes 255.
void Result::describe_only() {
    for (auto& c : cols_) {
        if (c.type.sized) continue;
        if (c.type.kind == Kind::Unknown) c.type.kind = Kind::Text;
        c.type.size = 255;
        c.type.sized = true;
    }
    layout();
}

// Runs the statement once to settle the sizes that the declarations leave open; the count comes free.
bool Result::scan(SqlError& err) {
    std::vector<ColumnScan> scans(cols_.size());
    std::vector<int> stmt_col(cols_.size());
    // Maps each visible column to its statement column, skipping the hidden rowid.
    for (int i = 0, k = 0; i < sqlite3_column_count(stmt_); ++i)
        if (i != hidden_) stmt_col[static_cast<size_t>(k++)] = i;
    int64_t rows = 0;
    for (;;) {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            err = sqlite_error(db_, rc);
            return false;
        }
        ++rows;
        for (size_t k = 0; k < cols_.size(); ++k)
            if (!cols_[k].type.sized) scans[k].observe(stmt_, stmt_col[k]);
    }
    for (size_t k = 0; k < cols_.size(); ++k)
        if (!cols_[k].type.sized) scans[k].apply(cols_[k].type);
    // Rewinds, so that open reads the rows again from the first one.
    sqlite3_reset(stmt_);
    total_known_ = true;
    total_ = rows;
    return true;
}

bool Result::open(bool materialise, SqlError& err) {
    bool need_scan = false;
    for (const auto& c : cols_) need_scan |= !c.type.sized;
    if (need_scan && !scan(err)) return false;
    // Set before layout, which sizes the ring only for a bounded result.
    unbounded_ = materialise;
    layout();
    if (row_width_ > MAX_ROW_WIDTH) {
        err = {"HY000", "Rows of this result are too wide to send"};
        return false;
    }
    // Reads ahead every row when materialising, after which the statement is finalized; otherwise
    // it reads min(1000, window_) rows.
    int64_t ahead = materialise ? INT64_MAX : std::min<int64_t>(READ_AHEAD, static_cast<int64_t>(window_));
    for (int64_t i = 0; i < ahead; ++i) {
        Step s = step(true, err);
        if (s == Step::Error) return false;
        if (s == Step::Done) break;
    }
    if (materialise) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    return true;
}

// With a window of 4 and 10 rows stepped, rows 7 to 10 are held.
bool Result::in_window(int64_t n) const {
    if (n < 1 || n > stepped_) return false;
    return unbounded_ || n > stepped_ - static_cast<int64_t>(window_);
}

RowSlot& Result::slot_for(int64_t n) {
    if (unbounded_) {
        if (ring_.size() < static_cast<size_t>(n)) ring_.resize(static_cast<size_t>(n));
        return ring_[static_cast<size_t>(n - 1)];
    }
    // Row n lives in slot (n-1) % window_: with a window of 4, rows 1 and 5 share slot 0. The ring
    // grows only as far as the slots used.
    const auto at = static_cast<size_t>((n - 1) % static_cast<int64_t>(window_));
    if (at >= ring_.size()) ring_.resize(at + 1);
    return ring_[at];
}

Result::Step Result::step(bool keep, SqlError& err) {
    // Stepping stops at a known total, so a statement restarted after the count still ends there.
    if (!stmt_ || (total_known_ && stepped_ >= total_)) return Step::Done;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        total_known_ = true;
        total_ = stepped_;
        return Step::Done;
    }
    if (rc != SQLITE_ROW) {
        err = sqlite_error(db_, rc);
        return Step::Error;
    }
    ++stepped_;
    // Rows stepped only to reach a later one are counted but not formatted.
    if (!keep) return Step::Row;
    RowSlot& slot = slot_for(stepped_);
    slot.number = stepped_;
    slot.bad = false;
    slot.data.reset();
    slot.data.reserve(static_cast<size_t>(row_width_));  // a new slot grows once, not by doubling
    slot.rowid = hidden_ >= 0 ? sqlite3_column_int64(stmt_, hidden_) : 0;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0, k = 0; i < n; ++i) {
        if (i == hidden_) continue;
        // A field that does not fit marks the slot bad and keeps its error; the row still counts,
        // and the error is given when that row is asked for.
        if (!put_field(stmt_, i, cols_[static_cast<size_t>(k++)], slot.data, slot.err)) {
            slot.bad = true;
            break;
        }
    }
    return Step::Row;
}

void Result::restart() {
    sqlite3_reset(stmt_);
    stepped_ = 0;
    // Cleared numbers make every held slot read as absent until its row is stepped again.
    for (auto& s : ring_) s.number = 0;
}

Result::Got Result::row(int64_t n, const RowSlot*& out, SqlError& err) {
    if (n < 1 || (total_known_ && n > total_)) return Got::None;
    if (!in_window(n)) {
        if (!stmt_) return Got::None;
        // A row already passed but no longer in the window needs a start from row 1.
        if (n <= stepped_) restart();
        int64_t window = unbounded_ ? INT64_MAX : static_cast<int64_t>(window_);
        while (stepped_ < n) {
            // Only rows within the window's reach of n are formatted: with a window of 4, going
            // from row 0 to n 10 keeps rows 7 to 10.
            Step s = step(n - stepped_ <= window, err);
            if (s == Step::Error) return Got::Error;
            if (s == Step::Done) return Got::None;
        }
    }
    const RowSlot& slot = slot_for(n);
    // A slot reused by a later row, or cleared by restart, does not match n.
    if (slot.number != n) return Got::None;
    if (slot.bad) {
        err = slot.err;
        return Got::Error;
    }
    out = &slot;
    return Got::Row;
}

// Steps to the end, keeping rows, so the last window of rows is held afterwards; Got::Row means
// the count is set.
Result::Got Result::count(int64_t& n, SqlError& err) {
    while (!total_known_) {
        Step s = step(true, err);
        if (s == Step::Error) return Got::Error;
    }
    n = total_;
    return Got::Row;
}

}  // namespace qd
