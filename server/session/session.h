// One client session: the HELLO/START/CONNECT handshake, then the statement, fetch and
// catalog commands until DISCNCT or the connection ends.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/context.h"
#include "session/cursor.h"
#include "session/results.h"
#include "sql/single_table.h"
#include "sql/translate.h"
#include "storage/database.h"
#include "storage/result.h"
#include "storage/session_db.h"
#include "storage/shapes.h"
#include "storage/tracked.h"
#include "wire/channel.h"

namespace qd {

class Session {
  public:
    Session(ServerContext& ctx, std::unique_ptr<Conn> conn, uint64_t id);
    ~Session();
    void run();

  private:
    // Answers one request: a data-changing statement that arrived with others in autocommit mode
    // joins the batch's transaction, anything else ends it first.
    bool serve(const Frame& f);
    bool dispatch(const Frame& f);
    void reply_ok(const Frame& f, std::string_view data = {});
    void reply_err(const Frame& f, const SqlError& e);
    // Puts the reply built in reply_ behind those not yet written (written at once before log-in).
    void send(const Frame& f);
    // Writes the replies held so far in one write. False when the connection failed.
    bool flush();

    // A run of INSERT/UPDATE/DELETE executions in one transaction.
    enum Txn { BEGIN_RUN, COMMIT, ROLLBACK, TXN_COUNT };
    bool txn(Txn which, SqlError* err = nullptr);
    bool run_grouped(const Frame& f);
    // Commits the run; when that fails every statement of it is answered with the error instead.
    void end_group();
    // Replaces the replies held for the run's first `end` statements with the error; the replies
    // after them stay.
    void fail_group(size_t end, const SqlError& e);

    void cmd_hello(const Frame& f);
    bool cmd_start(const Frame& f);
    void cmd_connect(const Frame& f);
    void cmd_execute(const Frame& f, bool describe_only);
    void cmd_positioned(const Frame& f, bool update);
    void cmd_discard(const Frame& f);
    void cmd_getrow(const Frame& f, Move move);
    void cmd_catalog(const Frame& f);

    sqlite3* take_reader(SqlError& err);
    void close_all();
    // Runs a statement without columns and answers its row count; `keep`: a cached statement,
    // reset for its next use instead of finalized.
    void run_statement(const Frame& f, sqlite3_stmt* stmt, bool keep = false);
    bool open_tracked_query(const Frame& f, const std::string& sql, const SingleTable& st);
    void open_query(const Frame& f, const std::string& sql, sqlite3_stmt* probe);
    // Runs the prepared query and answers with its description; a result with rows is kept.
    void open_result(const Frame& f, sqlite3* run_db, sqlite3* reader, const Tracked& t, bool materialise);
    void describe(const Frame& f, sqlite3_stmt* stmt);
    void send_description(const Frame& f, Result& r, int id, bool keep);
    // Gives an open result the next free id (reader: its connection, or null) and describes it.
    void keep_result(const Frame& f, std::unique_ptr<Result> res, sqlite3* reader);
    // The result the frame addresses, or null after answering 24000.
    // `previous`: the statement id "********" names the result the request before opened.
    OpenResult* open_result_or_reply(const Frame& f, bool previous = false);
    void switch_conn(std::unique_ptr<Conn> next);
    int idle_ms() const;
    // Gives back the connection's place among those that have not logged in.
    void end_pending();
    // Waits out a failed log-in's delay; a stop of the server cuts it short.
    void wait_delay(std::chrono::milliseconds delay);

    ServerContext& ctx_;
    Channel chan_;
    uint64_t id_;
    std::string peer_;
    std::chrono::steady_clock::time_point login_deadline_;
    bool pending_ = true;  // holds a place in the login guard until logged in or ended
    int failed_logins_ = 0;
    bool logged_in_ = false;
    bool ended_ = false;
    SessionDb db_;
    OpenResults results_;
    Reply reply_;
    std::string out_;  // replies of the current batch, not written yet
    struct Grouped {
        char seq[8];
        size_t at;  // where its reply starts in out_
    };
    std::vector<Grouped> group_;  // the open run's statements; empty when none is open
    bool group_open_ = false;
    sqlite3_stmt* txn_[TXN_COUNT] = {};
    Translation tr_;  // of the current EXECUTE; kept for its buffers
    ShapedStatements shapes_;
};

}  // namespace qd
