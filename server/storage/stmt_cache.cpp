/*
 * Keeps prepared statements keyed by shape text in a list ordered by use, with a hash index whose
 * keys view the list's own strings. find moves a hit to the front; add evicts from the back.
 */
#include "storage/stmt_cache.h"

namespace qd {

sqlite3_stmt* StatementCache::find(std::string_view shape) {
    auto it = index_.find(shape);
    if (it == index_.end()) {
        ++misses;
        return nullptr;
    }
    ++hits;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->stmt;
}

void StatementCache::add(std::string_view shape, sqlite3_stmt* stmt) {
    // With a capacity of zero nothing is kept, and the statement, already owned by the cache, is
    // finalized at once.
    if (capacity_ == 0) {
        sqlite3_finalize(stmt);
        return;
    }
    if (entries_.size() >= capacity_) {
        Entry& last = entries_.back();
        // The index key views last.shape, so the key is erased before the node holding that string
        // is popped.
        index_.erase(last.shape);
        sqlite3_finalize(last.stmt);
        entries_.pop_back();
    }
    entries_.push_front({std::string(shape), stmt});
    index_.emplace(entries_.front().shape, entries_.begin());
}

void StatementCache::clear() {
    index_.clear();
    for (Entry& e : entries_) sqlite3_finalize(e.stmt);
    entries_.clear();
}

}  // namespace qd
