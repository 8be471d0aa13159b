/*
 * Computes a cursor's next state as a driver would see it, each method returning a changed copy.
 * target picks the row a move aims at, and missed or landed record the move's outcome.
 */
#include "session/cursor.h"

#include <algorithm>

namespace qd {

DriverCursor DriverCursor::described(bool count_known, int64_t total) {
    DriverCursor c;
    c.count_unknown = !count_known;
    c.count = count_known ? total : -1;
    return c;
}

int64_t DriverCursor::target(Move move, int64_t offset, int64_t last) const {
    switch (move) {
        case Move::Next:
            return position + 1;
        case Move::Prior:
            return position - 1;
        case Move::First:
            return 1;
        case Move::Last:
        case Move::Count:
            return last;
        case Move::Absolute:
            return offset;
        case Move::Relative:
            return position + offset;
    }
    return 0;
}

DriverCursor DriverCursor::counted(int64_t n) const {
    DriverCursor c = *this;
    c.count = c.position = n;  // what the driver does with the count
    return c;
}

DriverCursor DriverCursor::missed(Move move, int64_t target) const {
    DriverCursor c = *this;
    int64_t t = move == Move::Last ? (count_unknown ? 1 : count) : target;
    // A miss before the first row parks at 0, and a miss past the end parks at count+1: with 10
    // rows, Absolute 15 leaves position 11.
    c.position = t < 1 ? 0 : count + 1;
    c.on_row = false;
    return c;
}

DriverCursor DriverCursor::landed(Move move, int64_t target, int64_t row_id) const {
    DriverCursor c = *this;
    if (move == Move::Last) {
        c.position = c.count = target;
    } else {
        // With a known count of 10, a target of 15 lands on row 10; with an unknown count, the
        // count grows to 15.
        int64_t t = std::max<int64_t>(target, 1);
        if (t > c.count) {
            if (c.count_unknown)
                c.count = t;
            else
                t = c.count;
        }
        c.position = t;
    }
    c.rowid = row_id;
    c.on_row = true;
    return c;
}

}  // namespace qd
