// The statement commands of a session: EXECUTE (a statement with a row count, or a query whose
// result is kept open), EXECNONE (a description without running), PSUPDATE and PSDELETE (on the
// row a cursor is on) and CATALOG.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "session/outbox.h"
#include "session/results.h"
#include "sql/single_table.h"
#include "sql/translate.h"
#include "storage/result.h"
#include "storage/session_db.h"
#include "storage/shapes.h"
#include "storage/tracked.h"
#include "wire/frame.h"

namespace qd {

class Statements {
  public:
    Statements(Outbox& out, SessionDb& db, OpenResults& results, size_t cache_capacity)
        : out_(out), db_(db), results_(results), shapes_(cache_capacity) {}

    void execute(const Frame& f);
    void describe(const Frame& f);
    void positioned(const Frame& f, bool update);
    void catalog(const Frame& f);
    // Finalizes the kept statements (before the session's connection closes).
    void close(uint64_t session_id);

  private:
    // Runs a statement without columns and answers its row count; `keep`: a cached statement,
    // reset for its next use instead of finalized.
    void run_statement(const Frame& f, sqlite3_stmt* stmt, bool keep = false);
    bool open_tracked_query(const Frame& f, const SingleTable& st);
    void open_query(const Frame& f, sqlite3_stmt* probe);
    // Runs the prepared query (on `reader`, or on the session's connection when null) and answers
    // with its description; a result with rows is kept.
    void open_result(const Frame& f, sqlite3* reader, const Tracked& t, bool materialise);
    // A reader for one more open result.
    sqlite3* take_reader(SqlError& err);
    // Keeps a result with rows under a new id and describes it; a result without rows is only
    // described, with the id NONE.
    void answer_result(const Frame& f, std::unique_ptr<Result> res, sqlite3* reader);
    void send_description(const Frame& f, const Result& r, int id);

    Outbox& out_;
    SessionDb& db_;
    OpenResults& results_;
    Translation tr_;  // of the current EXECUTE; kept for its buffers
    ShapedStatements shapes_;
};

}  // namespace qd
