// A session's SQLite connections: its own, opened at log-in, on which statements and explicit
// transactions run; the readers of its open results; and the rowid aliases asked of its schema.
#pragma once

#include <sqlite3.h>

#include "base/errors.h"
#include "storage/aliases.h"
#include "storage/database.h"
#include "storage/readers.h"

namespace qd {

class SessionDb {
  public:
    explicit SessionDb(const DbSettings& settings) : settings_(settings), readers_(settings) {}
    ~SessionDb() { close(); }
    SessionDb(const SessionDb&) = delete;
    SessionDb& operator=(const SessionDb&) = delete;

    bool open(SqlError& err);
    // Closes the readers and the connection; whatever was prepared on them must be finalized first.
    void close();
    sqlite3* handle() const { return db_; }
    // No explicit transaction open: queries then run on readers of their own.
    bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
    ReaderPool& readers() { return readers_; }
    RowidAliases& aliases() { return aliases_; }

  private:
    DbSettings settings_;
    sqlite3* db_ = nullptr;
    ReaderPool readers_;
    RowidAliases aliases_;
};

}  // namespace qd
