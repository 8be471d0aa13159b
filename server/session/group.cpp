#include "session/group.h"

#include <cstring>

#include "storage/database.h"
#include "wire/commands.h"

namespace qd {

bool GroupCommit::txn(Txn which, SqlError* err) {
    static const char* const text[TXN_COUNT] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
    sqlite3_stmt*& stmt = txn_[which];
    int rc = prepare_kept(db_.handle(), stmt, text[which]);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && err) *err = sqlite_error(db_.handle(), rc);
    if (stmt) sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

// A statement of the run fails as it fails alone: SQLite undoes a failed statement within the
// transaction as it would undo its own (and keeps what OR FAIL keeps), so what a statement leaves
// does not depend on whether it arrived with others.
bool GroupCommit::join(const Frame& f) {
    // Taking the write lock up front: a deferred transaction could not upgrade once another
    // session has committed.
    if (!open_ && !txn(BEGIN_RUN)) return false;
    open_ = true;
    Grouped g;
    memcpy(g.seq, f.seq, 8);
    g.at = out_.mark();
    run_.push_back(g);
    return true;
}

void GroupCommit::rolled_back() {
    // Its own error stands.
    open_ = false;
    fail(run_.size() - 1,
         {"HY000", "General error: rolled back with a later statement of its batch that failed"});
    run_.clear();
}

void GroupCommit::end() {
    if (!open_) return;
    open_ = false;
    SqlError err;
    if (!txn(COMMIT, &err)) {
        // A commit that fails (a deferred constraint, a full disk) may leave the transaction open.
        if (!db_.autocommit()) txn(ROLLBACK);
        fail(run_.size(), err);
    }
    run_.clear();
}

void GroupCommit::fail(size_t end, const SqlError& e) {
    if (run_.empty() || end == 0) return;
    std::string tail = end < run_.size() ? out_.cut(run_[end].at) : std::string();
    out_.cut(run_[0].at);
    Frame f;
    memcpy(f.cmd, command_word(Command::Execute), 8);
    for (size_t i = 0; i < end; ++i) {
        memcpy(f.seq, run_[i].seq, 8);
        out_.err(f, e);
    }
    out_.put_back(tail);
}

void GroupCommit::close() {
    for (sqlite3_stmt*& t : txn_) {
        sqlite3_finalize(t);
        t = nullptr;
    }
}

}  // namespace qd
