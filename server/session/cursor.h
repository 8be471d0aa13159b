// The cursor of an open result as the driver keeps it, which the server follows so that each
// GETROW answers the row the driver expects, its quirks with an unknown count included: a
// position, a row count (-1 unknown) and whether the description gave the count. The arithmetic
// is pure; the fetch looks the row up and applies the outcome.
#pragma once

#include <cstdint>

namespace qd {

// The GETROW commands: GETROWN, GETROWP, GETROWF, GETROWL, GETROWA, GETROWR and GETROWCT.
enum class Move { Next, Prior, First, Last, Absolute, Relative, Count };

// Whether the move takes a row offset from the request's data.
inline bool takes_offset(Move m) {
    return m == Move::Absolute || m == Move::Relative;
}
// Whether the move needs the result's row count.
inline bool takes_count(Move m) {
    return m == Move::Last || m == Move::Count;
}

struct DriverCursor {
    int64_t position = 0;  // 0: before the first row
    int64_t count = -1;    // the rows the driver knows of; -1: none yet
    bool count_unknown = true;
    int64_t rowid = 0;  // of the row the cursor is on
    bool on_row = false;

    // As the description of a result leaves it.
    static DriverCursor described(bool count_known, int64_t total);
    // The row a move asks for: `offset` for Absolute and Relative, `last` the result's row count
    // for Last.
    int64_t target(Move move, int64_t offset, int64_t last) const;
    // After GETROWCT answered the count n.
    DriverCursor counted(int64_t n) const;
    // After the move found no row at `target`: before the first row, or after the last the
    // driver knows of.
    DriverCursor missed(Move move, int64_t target) const;
    // After the move found the row `target` (Last: the count), whose rowid is `row_id`.
    DriverCursor landed(Move move, int64_t target, int64_t row_id) const;
};

}  // namespace qd
