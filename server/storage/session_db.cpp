/*
 * Opens the session's own connection from its settings, and closes the readers and the connection
 * after forgetting the aliases.
 */
#include "storage/session_db.h"

namespace qd {

bool SessionDb::open(SqlError& err) {
    db_ = open_connection(settings_, false, err);
    return db_ != nullptr;
}

void SessionDb::close() {
    aliases_.clear();
    readers_.close();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

}  // namespace qd
