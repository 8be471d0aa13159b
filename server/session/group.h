// Statements committed together: in autocommit mode, a run of INSERT, UPDATE and DELETE executions
// received in one batch shares one transaction, so that a batch costs one commit, not one per
// statement. The replies of the run are held until its commit has succeeded.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "base/errors.h"
#include "session/outbox.h"
#include "storage/session_db.h"
#include "wire/frame.h"

namespace qd {

class GroupCommit {
  public:
    GroupCommit(Outbox& out, SessionDb& db) : out_(out), db_(db) {}
    ~GroupCommit() { close(); }
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    bool open() const { return open_; }
    // The statement of `f` joins the run, which BEGIN IMMEDIATE opens when none is open. False
    // when it cannot open: the statement then runs alone, as without a batch.
    bool join(const Frame& f);
    // After a statement of the run: when its failure rolled back the whole transaction (OR
    // ROLLBACK, a full disk), the run's earlier statements went with it and the run ends.
    void ran() {
        if (db_.autocommit()) rolled_back();
    }
    // Commits the run; when that fails every statement of it is answered with the error instead.
    void end();
    // Finalizes what was prepared (before the session's connection closes).
    void close();

  private:
    void rolled_back();
    enum Txn { BEGIN_RUN, COMMIT, ROLLBACK, TXN_COUNT };
    bool txn(Txn which, SqlError* err = nullptr);
    // Replaces the replies held for the run's first `end` statements with the error; the replies
    // after them stay.
    void fail(size_t end, const SqlError& e);

    struct Grouped {
        char seq[8];
        size_t at;  // where its reply starts among the held ones
    };
    Outbox& out_;
    SessionDb& db_;
    std::vector<Grouped> run_;  // the open run's statements; empty when none is open
    bool open_ = false;
    sqlite3_stmt* txn_[TXN_COUNT] = {};
};

}  // namespace qd
