/*
 * Maps SQLite's codes and messages to SQLSTATEs, makes the database file ready once at start,
 * opens each session connection with the server's settings, and prepares the statements of
 * requests. prepare_database has to run before any open_connection: only its open may create the
 * file, and it sets WAL mode, which SQLite keeps in the file for every later connection.
 * prepare_once backs prepare_kept for statements reused across requests. prepare_one prepares a
 * request's text and refuses a second statement in it.
 */
#include "storage/database.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "base/log.h"

namespace qd {

namespace {

// Compares only strlen(prefix) bytes, so msg may be longer than prefix; both must be
// null-terminated.
bool starts_with(const char* msg, const char* prefix) {
    return strncmp(msg, prefix, strlen(prefix)) == 0;
}
}  // namespace

// With a connection, its latest message is used, which names the object (as in "no such table:
// t"); without one, only SQLite's generic text for rc. The primary code is tested first, then the
// wording in order: "index ... already exists" must be tested before the plain "already exists" to
// get 42S11 rather than 42S01.
SqlError sqlite_error(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // With extended codes on, the primary code is the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067,
    // and 2067 & 0xFF gives 19, SQLITE_CONSTRAINT.
    int primary = rc & 0xFF;
    SqlError e;
    e.message = msg;
    if (primary == SQLITE_CONSTRAINT)
        e.state = "23000";
    else if (starts_with(msg, "no such table") || starts_with(msg, "no such view"))
        e.state = "42S02";
    else if (starts_with(msg, "no such column") || strstr(msg, "has no column named"))
        e.state = "42S22";
    else if (strstr(msg, "already exists") && starts_with(msg, "index"))
        e.state = "42S11";
    else if (strstr(msg, "already exists"))
        e.state = "42S01";
    else if (starts_with(msg, "no such index"))
        e.state = "42S12";
    else if (strstr(msg, "syntax error") || starts_with(msg, "incomplete input") ||
             starts_with(msg, "unrecognized token") || starts_with(msg, "no such function") ||
             strstr(msg, "wrong number of arguments"))
        e.state = "42000";
    else
        e.state = "HY000";
    return e;
}

bool prepare_database(const std::string& path, bool sample) {
    // The sample is built only when the file is missing; an existing file is left as it is.
    if (sample && access(path.c_str(), F_OK) != 0) {
        std::string err;
        if (!create_sample(path, err)) {
            QD_LOG(Error, "cannot create the sample database %s: %s", path.c_str(), err.c_str());
            return false;
        }
        QD_LOG(Info, "created the sample database %s", path.c_str());
    }
    sqlite3* db = nullptr;
    // This is the only open that may create the file; session connections open it without
    // SQLITE_OPEN_CREATE.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        QD_LOG(Error, "cannot open the database %s: %s", path.c_str(), sqlite3_errstr(rc));
        sqlite3_close(db);
        return false;
    }
    std::string mode;
    sqlite3_exec(
        db, "PRAGMA journal_mode=WAL",
        [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) = v[0] ? v[0] : "";
            return 0;
        },
        &mode, nullptr);
    // Closed before the check: the mode is held by the file, not by this connection.
    sqlite3_close(db);
    if (mode != "wal") {
        QD_LOG(Error, "cannot put the database %s in WAL mode", path.c_str());
        return false;
    }
    return true;
}

sqlite3* open_connection(const DbSettings& settings, bool reader, SqlError& err) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's per-connection mutex, so a connection must not be used from two
    // threads at once. Without OPEN_CREATE a missing file fails here with 08004.
    int rc =
        sqlite3_open_v2(settings.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        err = {"08004", "Server rejected the connection: cannot open the database"};
        sqlite3_close(db);
        return nullptr;
    }
    // sqlite_error masks these finer codes back to the primary code.
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to 10 seconds before the statement gets SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // A stop must not wait for a statement that runs for minutes.
    if (settings.stopping)
        sqlite3_progress_handler(
            db, 100000,
            [](void* stopping) {
                // Called about every 100000 virtual machine steps; a nonzero return stops the
                // running statement with SQLITE_INTERRUPT.
                return static_cast<const std::atomic<bool>*>(stopping)->load(std::memory_order_relaxed) ? 1
                                                                                                        : 0;
            },
            const_cast<std::atomic<bool>*>(settings.stopping));
    std::string pragmas = "PRAGMA synchronous=" + settings.synchronous + ";";
    // Readers cannot write, and a cache_size of -1024 asks for about 1024 KiB of page cache.
    if (reader) pragmas += "PRAGMA query_only=1; PRAGMA cache_size=-1024;";
    sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    return db;
}

// On failure the slot is finalized and cleared, so the next prepare_kept call tries again instead
// of taking an empty slot for a ready statement.
int prepare_once(sqlite3* db, sqlite3_stmt*& slot, const char* sql) {
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(slot);
        slot = nullptr;
    }
    return rc;
}

// An empty string gives true.
bool only_blanks(const char* s) {
    for (; *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s)) && *s != ';') return false;
    return true;
}

bool prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt*& stmt, SqlError& err) {
    const char* tail = nullptr;
    stmt = nullptr;
    // The length counts the terminator, which SQLite accepts. tail is set just past the first
    // statement. Text of only blanks or comments gives SQLITE_OK with a null stmt, so callers must
    // check stmt.
    int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()) + 1, 0, &stmt, &tail);
    if (rc != SQLITE_OK) {
        err = sqlite_error(db, rc);
        return false;
    }
    // Anything but blanks and semicolons after the first statement is a second one, as in "SELECT
    // 1; SELECT 2".
    if (tail && !only_blanks(tail)) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        err = {"42000", "Syntax error: one statement per request"};
        return false;
    }
    return true;
}

}  // namespace qd
