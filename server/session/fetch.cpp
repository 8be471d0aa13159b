/*
 * Implements GETROW and DISCARD over the session's open results. getrow finds the result and reads
 * an offset or the row count as the move needs. It then asks the cursor for the target row, looks
 * that row up, and replaces the cursor with the outcome before replying.
 */
#include "session/fetch.h"

#include <string>

#include "codec/numbers.h"
#include "storage/result.h"

namespace qd {

void Fetch::getrow(const Frame& f, Move move) {
    OpenResult* o = results_.find(f.stmt, true);
    if (!o) {
        out_.err(f, no_open_result());
        return;
    }
    Result& r = *o->result;
    SqlError err;
    int64_t offset = 0, last = 0;
    // For Absolute and Relative, a data field that does not parse as a decimal is answered with
    // HY107.
    if (takes_offset(move) && !parse_decimal(f.data, offset)) {
        out_.err(f, {"HY107", "Row value out of range"});
        return;
    }
    if (takes_count(move) && r.count(last, err) == Result::Got::Error) {
        out_.err(f, err);
        return;
    }
    // GETROWCT only records and answers the count; it never looks up a row.
    if (move == Move::Count) {
        o->cursor = o->cursor.counted(last);
        out_.ok(f, std::to_string(last));
        return;
    }
    const int64_t target = o->cursor.target(move, offset, last);
    const RowSlot* slot = nullptr;
    Result::Got got = r.row(target, slot, err);
    if (got == Result::Got::Error) {
        out_.err(f, err);
    } else if (got == Result::Got::None) {
        // No row there: the cursor moves off the result and the reply is the code SQL20000 with no
        // data.
        o->cursor = o->cursor.missed(move, target);
        out_.start(f, "SQL20000");
        out_.send(f);
    } else {
        o->cursor = o->cursor.landed(move, target, slot->rowid);
        out_.row(f, slot->data);
    }
}

void Fetch::discard(const Frame& f) {
    // find is called without previous, so "********" is not taken as the prior request's result;
    // OK is answered either way.
    if (OpenResult* o = results_.find(f.stmt)) results_.close(o->id);
    out_.ok(f);
}

}  // namespace qd
