/*
 * Hands out reader connections to queries and takes them back, keeping at most four idle ones.
 * take reuses the most recently returned idle reader or opens a new one, then begins its
 * transaction. give_back rolls back any transaction still open before it keeps or closes the
 * reader. BEGIN and ROLLBACK are kept per reader in txn_ and finalized when that reader closes.
 */
#include "storage/readers.h"

namespace qd {

namespace {
constexpr size_t IDLE_READERS = 4;
}  // namespace

sqlite3* ReaderPool::take(SqlError& err) {
    sqlite3* r = nullptr;
    if (!idle_.empty()) {
        r = idle_.back();
        idle_.pop_back();
    } else {
        r = open_connection(settings_, true, err);
        if (!r) return nullptr;
    }
    txn(r, BEGIN);
    return r;
}

void ReaderPool::txn(sqlite3* r, Txn which) {
    static const char* const text[2] = {"BEGIN", "ROLLBACK"};
    sqlite3_stmt*& stmt = txn_[r][which];
    // When the kept statement cannot be prepared, the same text runs through sqlite3_exec instead;
    // neither result is checked.
    if (prepare_kept(r, stmt, text[which]) != SQLITE_OK) {
        sqlite3_exec(r, text[which], nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
}

void ReaderPool::close_reader(sqlite3* r) {
    if (auto it = txn_.find(r); it != txn_.end()) {
        for (sqlite3_stmt* stmt : it->second) sqlite3_finalize(stmt);
        txn_.erase(it);
    }
    sqlite3_close_v2(r);
}

void ReaderPool::give_back(sqlite3* r) {
    if (!r) return;
    // A reader already in autocommit has no transaction to end.
    if (!sqlite3_get_autocommit(r)) txn(r, ROLLBACK);
    if (idle_.size() < IDLE_READERS)
        idle_.push_back(r);
    else
        close_reader(r);
}

void ReaderPool::close() {
    for (sqlite3* r : idle_) close_reader(r);
    idle_.clear();
}

}  // namespace qd
