// The statement cache of a session: INSERT, UPDATE, DELETE and REPLACE statements prepared once
// per shape, the translated text with its literals taken out (sql/shape.h), the literals bound as
// values at each execution. The least recently used statement goes first when it is full.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sql/shape.h"
#include "sql/translate.h"

namespace qd {

class ShapedStatements {
  public:
    explicit ShapedStatements(size_t capacity) : capacity_(capacity) {}
    ~ShapedStatements() { clear(); }
    ShapedStatements(const ShapedStatements&) = delete;
    ShapedStatements& operator=(const ShapedStatements&) = delete;

    // The kept statement of `tr`'s shape with its values bound (they point into `tr`, which must
    // stay until the statement is reset), prepared on db the first time. Null when the statement
    // is to run as written: it has no shape, or its shape does not prepare as one statement
    // without columns.
    sqlite3_stmt* bound(sqlite3* db, const Translation& tr);
    // Finalizes every statement (before db closes).
    void clear();

    uint64_t hits() const { return hits_; }
    uint64_t misses() const { return misses_; }

  private:
    // Puts the shape of tr into shape_; false when it has none the cache may keep.
    bool shape(const Translation& tr);
    sqlite3_stmt* prepared(sqlite3* db);
    bool bind(sqlite3* db, sqlite3_stmt* stmt);
    bool read_real(sqlite3* db, std::string_view literal, double& out);
    // The kept statement of this shape, now the most recently used; null when there is none.
    sqlite3_stmt* find(std::string_view shape);
    // Keeps `stmt`, finalizing the least recently used one when full.
    void add(std::string_view shape, sqlite3_stmt* stmt);

    struct Entry {
        std::string shape;
        sqlite3_stmt* stmt;
    };
    size_t capacity_;
    std::list<Entry> entries_;  // most recently used first; nodes stay put, so keys may view them
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    Shape shape_;
    ShapeTemplate last_;                   // of the last statement shaped the long way
    sqlite3_stmt* real_reader_ = nullptr;  // "SELECT ?1", for read_real
};

}  // namespace qd
