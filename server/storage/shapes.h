// INSERT, UPDATE, DELETE and REPLACE statements prepared once per session and shape: the
// translated text with its literals taken out (sql/shape.h), the literals bound as values at each
// execution. The least recently used statement goes first.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "sql/shape.h"
#include "sql/translate.h"
#include "storage/stmt_cache.h"

namespace qd {

class ShapedStatements {
  public:
    explicit ShapedStatements(size_t capacity) : cache_(capacity) {}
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

    uint64_t hits() const { return cache_.hits; }
    uint64_t misses() const { return cache_.misses; }

  private:
    // Puts the shape of tr into shape_; false when it has none the cache may keep.
    bool shape(const Translation& tr);
    sqlite3_stmt* prepared(sqlite3* db);
    bool bind(sqlite3* db, sqlite3_stmt* stmt);
    bool read_real(sqlite3* db, std::string_view literal, double& out);

    StatementCache cache_;
    Shape shape_;
    ShapeTemplate last_;                   // of the last statement shaped the long way
    sqlite3_stmt* real_reader_ = nullptr;  // "SELECT ?1", for read_real
};

}  // namespace qd
