// The SQLite side of the server: the database file made ready once at start (WAL mode, the sample),
// each connection of a session opened with the server's settings, SQLite's errors as SQLSTATEs,
// and the one statement of a request prepared.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string>

#include "base/errors.h"

namespace qd {

struct DbSettings {
    std::string path;
    std::string synchronous = "NORMAL";           // PRAGMA synchronous
    const std::atomic<bool>* stopping = nullptr;  // set: running statements are interrupted
};

// Creates the sample database when asked and the file is missing, and puts the file in WAL mode.
// False with the reason logged.
bool prepare_database(const std::string& path, bool sample);

// Creates the sample database (a few tables covering every type) at `path`.
bool create_sample(const std::string& path, std::string& err);

// A connection of a session: the session's own, or a reader (query only, a small cache).
sqlite3* open_connection(const DbSettings& settings, bool reader, SqlError& err);

SqlError sqlite_error(sqlite3* db, int rc);

// A statement prepared once into `slot` and kept for the next requests ("BEGIN", a PRAGMA): on
// the first call prepared on db, later calls find it there. SQLITE_OK when it is ready; otherwise
// SQLite's code, with the slot left empty.
inline int prepare_kept(sqlite3* db, sqlite3_stmt*& slot, const char* sql);
// The first call's prepare (persistent).
int prepare_once(sqlite3* db, sqlite3_stmt*& slot, const char* sql);
inline int prepare_kept(sqlite3* db, sqlite3_stmt*& slot, const char* sql) {
    return slot ? SQLITE_OK : prepare_once(db, slot, sql);
}

// Whether what follows a statement is only blanks and semicolons.
bool only_blanks(const char* tail);

// Prepares the one statement of `sql`; a second one is refused (42000). A text of blanks and
// comments gives no statement (null) and true.
bool prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt*& stmt, SqlError& err);

}  // namespace qd
