#include "storage/aliases.h"

#include <strings.h>

#include "storage/database.h"

namespace qd {

namespace {

// Cap on remembered tables; reaching it empties the whole map rather than dropping one entry.
constexpr size_t MAX_ALIASES = 256;

// The first of rowid, _rowid_ and oid that no column of the table takes; empty when all are.
std::string free_alias(sqlite3* db, const std::string& table) {
    // taken[i] pairs with names[i]; strcasecmp ignores ASCII case, so a column "OID" takes oid.
    // With columns rowid and oid the result is "_rowid_".
    bool taken[3] = {false, false, false};
    static const char* const names[] = {"rowid", "_rowid_", "oid"};
    sqlite3_stmt* s = nullptr;
    // A failed prepare also yields empty, the same answer as when all three names are columns.
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &s, nullptr) != SQLITE_OK)
        return {};
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        for (int i = 0; i < 3; ++i)
            if (name && strcasecmp(name, names[i]) == 0) taken[i] = true;
    }
    sqlite3_finalize(s);
    for (int i = 0; i < 3; ++i)
        if (!taken[i]) return names[i];
    return {};
}

}  // namespace

bool RowidAliases::schema_versions(sqlite3* db, int64_t (&out)[2]) {
    static const char* const text[2] = {"PRAGMA main.schema_version", "PRAGMA temp.schema_version"};
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt*& stmt = version_stmts_[i];
        if (prepare_kept(db, stmt, text[i]) != SQLITE_OK) return false;
        const bool ok = sqlite3_step(stmt) == SQLITE_ROW;
        if (ok) out[i] = sqlite3_column_int64(stmt, 0);
        // Reset after each step so the kept statement can run again on the next call; on failure
        // `out` may be half written, and alias() then treats the schema as unversioned.
        sqlite3_reset(stmt);
        if (!ok) return false;
    }
    return true;
}

std::string RowidAliases::alias(sqlite3* db, const std::string& table) {
    std::string key = table;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    int64_t versions[2] = {-1, -1};
    // An unqualified name may also be found in an attached database, whose changes neither version
    // shows: with one attached, nothing is remembered.
    const bool versioned = sqlite3_db_name(db, 2) == nullptr && schema_versions(db, versions);
    if (!versioned || versions[0] != versions_[0] || versions[1] != versions_[1]) {
        by_table_.clear();
        // Storing -1 when unversioned makes the next versioned call mismatch and start from an
        // empty map.
        versions_[0] = versioned ? versions[0] : -1;
        versions_[1] = versioned ? versions[1] : -1;
    } else if (auto it = by_table_.find(key); it != by_table_.end()) {
        return it->second;
    }
    // Computed on every miss, but stored only when the versions vouch for it.
    std::string alias = free_alias(db, table);
    if (versioned) {
        if (by_table_.size() >= MAX_ALIASES) by_table_.clear();
        by_table_.emplace(std::move(key), alias);
    }
    return alias;
}

void RowidAliases::clear() {
    for (sqlite3_stmt*& v : version_stmts_) {
        sqlite3_finalize(v);
        v = nullptr;
    }
    // -1 forces the next alias() call to empty the cache and read the versions anew.
    versions_[0] = versions_[1] = -1;
    by_table_.clear();
}

}  // namespace qd
