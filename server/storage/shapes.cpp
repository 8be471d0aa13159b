#include "storage/shapes.h"

#include "storage/database.h"

namespace qd {

namespace {
constexpr size_t MAX_SHAPE = 8192;  // longer statements are not kept in the statement cache
}  // namespace

sqlite3_stmt* ShapedStatements::bound(sqlite3* db, const Translation& tr) {
    if (capacity_ == 0 || !shape(tr)) return nullptr;
    sqlite3_stmt* stmt = prepared(db);
    if (!stmt) return nullptr;
    if (!bind(db, stmt)) {
        sqlite3_clear_bindings(stmt);
        return nullptr;
    }
    return stmt;
}

bool ShapedStatements::shape(const Translation& tr) {
    if (match_shape(last_, tr, shape_)) return true;
    if (!statement_shape(tr, shape_) || shape_.sql.size() > MAX_SHAPE) return false;
    last_.keep(shape_);
    return true;
}

sqlite3_stmt* ShapedStatements::prepared(sqlite3* db) {
    sqlite3_stmt* stmt = find(shape_.sql);
    if (stmt) return stmt;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, shape_.sql.c_str(), static_cast<int>(shape_.sql.size()) + 1,
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    // Whatever does not prepare cleanly runs as written, which then answers as it always has.
    if (rc != SQLITE_OK || !stmt || (tail && !only_blanks(tail)) || sqlite3_column_count(stmt) != 0 ||
        sqlite3_bind_parameter_count(stmt) != static_cast<int>(shape_.values.size())) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    add(shape_.sql, stmt);
    return stmt;
}

bool ShapedStatements::bind(sqlite3* db, sqlite3_stmt* stmt) {
    int i = 0;
    for (const ShapeValue& v : shape_.values) {
        int rc = SQLITE_OK;
        ++i;
        switch (v.kind) {
            case ShapeValue::Text:
                // Static: the value lives in the translation until the statement is reset.
                rc = sqlite3_bind_text(stmt, i, v.text.empty() ? "" : v.text.data(),
                                       static_cast<int>(v.text.size()), SQLITE_STATIC);
                break;
            case ShapeValue::Integer:
                rc = sqlite3_bind_int64(stmt, i, v.integer);
                break;
            case ShapeValue::Real: {
                double value = v.real;
                if (!v.exact && !read_real(db, v.text, value)) return false;
                rc = sqlite3_bind_double(stmt, i, value);
                break;
            }
        }
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// A decimal that is not exactly a double is read by SQLite itself: its reading of a literal and
// of a text value are the same routine, and another correct one may differ in the last bit.
bool ShapedStatements::read_real(sqlite3* db, std::string_view literal, double& out) {
    if (prepare_kept(db, real_reader_, "SELECT ?1") != SQLITE_OK) return false;
    bool ok = sqlite3_bind_text(real_reader_, 1, literal.data(), static_cast<int>(literal.size()),
                                SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(real_reader_) == SQLITE_ROW;
    if (ok) out = sqlite3_column_double(real_reader_, 0);
    sqlite3_reset(real_reader_);
    sqlite3_clear_bindings(real_reader_);
    return ok;
}

sqlite3_stmt* ShapedStatements::find(std::string_view shape) {
    auto it = index_.find(shape);
    if (it == index_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->stmt;
}

void ShapedStatements::add(std::string_view shape, sqlite3_stmt* stmt) {
    if (entries_.size() >= capacity_) {
        Entry& last = entries_.back();
        index_.erase(last.shape);
        sqlite3_finalize(last.stmt);
        entries_.pop_back();
    }
    entries_.push_front({std::string(shape), stmt});
    index_.emplace(entries_.front().shape, entries_.begin());
}

void ShapedStatements::clear() {
    index_.clear();
    for (Entry& e : entries_) sqlite3_finalize(e.stmt);
    entries_.clear();
    sqlite3_finalize(real_reader_);
    real_reader_ = nullptr;
}

}  // namespace qd
