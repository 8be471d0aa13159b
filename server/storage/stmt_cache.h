// A session's prepared statements by shape (statement_shape), least recently used first out.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qd {

class StatementCache {
  public:
    explicit StatementCache(size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    size_t capacity() const { return capacity_; }
    size_t size() const { return entries_.size(); }
    // The statement of this shape, now the most recently used; null when there is none.
    sqlite3_stmt* find(std::string_view shape);
    // Keeps `stmt` (owned from now on), finalizing the least recently used one when full.
    void add(std::string_view shape, sqlite3_stmt* stmt);
    void clear();

    uint64_t hits = 0;
    uint64_t misses = 0;

  private:
    struct Entry {
        std::string shape;
        sqlite3_stmt* stmt;
    };
    size_t capacity_;
    std::list<Entry> entries_;  // most recently used first; nodes stay put, so keys may view them
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace qd
