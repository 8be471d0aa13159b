/*
 * Keeps a session's open results in a map by id and hands out ids by counting upward and wrapping.
 * It resolves the 8-character statement id field of a request to a result, remembering the last
 * field it parsed. Closing a result destroys it before its reader connection goes back to the
 * pool.
 */
#include "session/results.h"

#include <cstring>
#include <string_view>

#include "codec/numbers.h"

namespace qd {

namespace {
constexpr size_t MAX_OPEN_RESULTS = 256;
}  // namespace

const SqlError& no_open_result() {
    static const SqlError e{"24000", "Invalid cursor state: no open result with this statement id"};
    return e;
}

OpenResult& OpenResults::keep(std::unique_ptr<Result> res, sqlite3* reader) {
    do {
        // Ids run from 1 to 99999999 and wrap after the top, skipping ids still open: after
        // 99999999 comes 1, or 2 when 1 is still open.
        next_id_ = next_id_ >= 99999999 ? 1 : next_id_ + 1;
    } while (open_.count(next_id_));
    OpenResult& o = open_[next_id_];
    o.id = next_id_;
    o.cursor = DriverCursor::described(res->count_known(), res->total());
    o.result = std::move(res);
    o.reader = reader;
    // Recorded so that the next request can name this result with "********".
    opened_ = o.id;
    return o;
}

OpenResult* OpenResults::find(const char* field, bool previous) {
    int64_t value = 0;
    if (previous && memcmp(field, "********", 8) == 0)
        value = previous_;  // 0, which no result has, when that request opened none
    else if (known_ && memcmp(field, field_, 8) == 0)
        value = value_;
    else if (parse_decimal(std::string_view(field, 8), value)) {
        memcpy(field_, field, 8);
        value_ = value;
        known_ = true;
    } else {
        return nullptr;
    }
    auto it = open_.find(static_cast<int>(value));
    return it == open_.end() ? nullptr : &it->second;
}

void OpenResults::close(int id) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    sqlite3* reader = it->second.reader;
    // The result is destroyed before its reader is given back to the pool.
    it->second.result.reset();
    readers_.give_back(reader);
    open_.erase(it);
}

void OpenResults::close_all() {
    while (!open_.empty()) close(open_.begin()->first);
}

bool OpenResults::full() const {
    return open_.size() >= MAX_OPEN_RESULTS;
}

}  // namespace qd
