// The SQLite connections on which a session's queries run, each open result on one of its own
// inside a read transaction, so that an open cursor never holds back the session's own commits
// or other writers. A few idle ones are kept for the next queries.
#pragma once

#include <sqlite3.h>

#include <array>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "storage/database.h"

namespace qd {

class ReaderPool {
  public:
    explicit ReaderPool(DbSettings settings) : settings_(std::move(settings)) {}
    ~ReaderPool() { close(); }
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // A reader in a read transaction of its own: a stable snapshot when the query is run again to
    // scroll back. Null with `err` when none can be opened.
    sqlite3* take(SqlError& err);
    // Ends the reader's transaction and keeps it idle, or closes it. Null: nothing.
    void give_back(sqlite3* reader);
    void close();

  private:
    enum Txn { BEGIN, ROLLBACK };
    void txn(sqlite3* reader, Txn which);
    void close_reader(sqlite3* reader);

    DbSettings settings_;
    std::vector<sqlite3*> idle_;
    // BEGIN and ROLLBACK per reader, prepared once: parsing them costs as much as a short query's
    // own statement.
    std::unordered_map<sqlite3*, std::array<sqlite3_stmt*, 2>> txn_;
};

}  // namespace qd
