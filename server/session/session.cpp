#include "session/session.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "codec/numbers.h"
#include "codec/text.h"
#include "net/sockets.h"
#include "sql/kind.h"
#include "sql/lexer.h"
#include "storage/catalog.h"
#include "storage/database.h"
#include "storage/tracked.h"
#include "wire/tokens.h"

namespace qd {

namespace {

constexpr int MAX_FAILED_LOGINS = 3;  // per session; the session is closed at the last
constexpr int CONNECT_BACK_MS = 10000;
constexpr int ACCEPT_MS = 30000;
const char* const SERVER_VERSION = "Kelo QD 6.1.0";
// Replies held for one write at most; past it they go out before the next request is answered.
constexpr size_t FLUSH_BYTES = 128 * 1024;

constexpr char MOVES[] = "NPFLAR";  // the letters of the GETROW commands, in the order of Move

bool is(const Frame& f, const char* cmd) {
    return memcmp(f.cmd, cmd, 8) == 0;
}

}  // namespace

Session::Session(ServerContext& ctx, std::unique_ptr<Conn> conn, uint64_t id)
    : ctx_(ctx),
      chan_(std::move(conn)),
      id_(id),
      peer_(chan_.conn().peer_ip()),
      login_deadline_(std::chrono::steady_clock::now() + ctx.config.login_timeout),
      db_({ctx.config.database, ctx.config.synchronous, &ctx.stopping}),
      results_(db_.readers()),
      shapes_(static_cast<size_t>(ctx.config.statement_cache)) {
    chan_.conn().set_deadline(login_deadline_);
    ctx_.registry.set(id_, chan_.conn().fd());
}

Session::~Session() {
    close_all();
    end_pending();
    ctx_.registry.remove(id_);
}

void Session::end_pending() {
    if (!pending_) return;
    pending_ = false;
    ctx_.logins.release(peer_);
}

void Session::wait_delay(std::chrono::milliseconds delay) {
    auto until = std::chrono::steady_clock::now() + delay;
    while (!ctx_.stopping) {
        int left = ms_until(until);
        if (left == 0) break;
        poll(nullptr, 0, std::min(left, 100));
    }
}

int Session::idle_ms() const {
    if (!logged_in_) return ms_until(login_deadline_);
    // A client that asked for keep-alives and then stays silent for three intervals is gone.
    return ctx_.config.keepalive > 0 ? (3 * ctx_.config.keepalive + 10) * 1000 : -1;
}

void Session::run() {
    QD_LOG(Debug, "session %llu: connection from %s", static_cast<unsigned long long>(id_),
           chan_.conn().peer_ip().c_str());
    if (ctx_.tls) {
        std::string why;
        if (!chan_.conn().start_tls(ctx_.tls, ms_until(login_deadline_), why)) {
            QD_LOG(Warn, "session %llu: TLS handshake with %s failed: %s",
                   static_cast<unsigned long long>(id_), chan_.conn().peer_ip().c_str(), why.c_str());
            return;
        }
    }
    Frame frame;
    int batch = 0;  // requests answered since the last write
    while (!ended_ && !ctx_.stopping) {
        // Where the requests received so far run out, the batch ends: its run of statements is
        // committed and its replies written, before any wait for more.
        if ((!out_.empty() || group_open_) && !chan_.frame_buffered(MAX_FRAME_DATA) &&
            !(chan_.conn().read_arrived() && chan_.frame_buffered(MAX_FRAME_DATA))) {
            end_group();
            if (!flush()) break;
            // A client that sent several requests at once keeps more in flight: its next ones are
            // on their way. One that alternates is not looked for.
            if (batch > 1) chan_.conn().poll_briefly(ctx_.config.poll_us);
            batch = 0;
        }
        std::string why;
        FrameStatus st = chan_.read_frame(frame, idle_ms(), MAX_FRAME_DATA, why);
        if (st != FrameStatus::Ok) {
            bool quiet = st == FrameStatus::Closed && !logged_in_;
            if (!logged_in_ && st != FrameStatus::Closed && ms_until(login_deadline_) == 0)
                QD_LOG(Info, "session %llu: no log-in from %s in time; connection closed",
                       static_cast<unsigned long long>(id_), peer_.c_str());
            else if (quiet)
                QD_LOG(Debug, "session %llu: %s", static_cast<unsigned long long>(id_), why.c_str());
            else if (st == FrameStatus::Malformed)
                QD_LOG(Warn, "session %llu: malformed request (%s); session ended",
                       static_cast<unsigned long long>(id_), why.c_str());
            else
                QD_LOG(Info, "session %llu: %s; session ended", static_cast<unsigned long long>(id_),
                       why.c_str());
            break;
        }
        if (!serve(frame)) break;
        ++batch;
        if (out_.size() >= FLUSH_BYTES) {
            end_group();
            if (!flush()) break;
        }
    }
    end_group();
    flush();
    if (logged_in_) QD_LOG(Info, "session %llu: closed", static_cast<unsigned long long>(id_));
}

bool Session::serve(const Frame& f) {
    results_.next_request();
    if (logged_in_ && is(f, "EXECUTE ") &&
        (group_open_ || (db_.autocommit() && chan_.frame_buffered(MAX_FRAME_DATA))) && changes_data(f.data))
        return run_grouped(f);
    end_group();
    return dispatch(f);
}

bool Session::txn(Txn which, SqlError* err) {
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
bool Session::run_grouped(const Frame& f) {
    // Taking the write lock up front: a deferred transaction could not upgrade once another
    // session has committed.
    if (!group_open_ && !txn(BEGIN_RUN)) return dispatch(f);  // on its own, as without a batch
    group_open_ = true;
    Grouped g;
    memcpy(g.seq, f.seq, 8);
    g.at = out_.size();
    group_.push_back(g);
    dispatch(f);
    if (db_.autocommit()) {
        // Its failure rolled back the whole transaction (OR ROLLBACK, a full disk): the run's
        // earlier statements went with it; its own error stands.
        group_open_ = false;
        fail_group(group_.size() - 1,
                   {"HY000", "General error: rolled back with a later statement of its batch that failed"});
        group_.clear();
    }
    return !ended_;
}

void Session::end_group() {
    if (!group_open_) return;
    group_open_ = false;
    SqlError err;
    if (!txn(COMMIT, &err)) {
        // A commit that fails (a deferred constraint, a full disk) may leave the transaction open.
        if (!db_.autocommit()) txn(ROLLBACK);
        fail_group(group_.size(), err);
    }
    group_.clear();
}

void Session::fail_group(size_t end, const SqlError& e) {
    if (group_.empty() || end == 0) return;
    std::string tail = end < group_.size() ? out_.substr(group_[end].at) : std::string();
    out_.resize(group_[0].at);
    Frame f;
    memcpy(f.cmd, "EXECUTE ", 8);
    for (size_t i = 0; i < end; ++i) {
        memcpy(f.seq, group_[i].seq, 8);
        reply_err(f, e);
    }
    out_ += tail;
}

bool Session::dispatch(const Frame& f) {
    if (is(f, "HELLO   ")) {
        cmd_hello(f);
    } else if (is(f, "START   ")) {
        return cmd_start(f);
    } else if (is(f, "CONNECT ")) {
        cmd_connect(f);
    } else if (is(f, "DISCNCT ")) {
        reply_ok(f);
        ended_ = true;
    } else if (!logged_in_) {
        reply_err(f, {"08003", "Connection does not exist: CONNECT first"});
    } else if (is(f, "EXECUTE ")) {
        cmd_execute(f, false);
    } else if (is(f, "EXECNONE")) {
        cmd_execute(f, true);
    } else if (is(f, "PSUPDATE")) {
        cmd_positioned(f, true);
    } else if (is(f, "PSDELETE")) {
        cmd_positioned(f, false);
    } else if (is(f, "DISCARD ")) {
        cmd_discard(f);
    } else if (is(f, "GETROWCT")) {
        cmd_getrow(f, Move::Count);
    } else if (memcmp(f.cmd, "GETROW", 6) == 0 && f.cmd[7] == ' ' && strchr("NPFLAR", f.cmd[6]) && f.cmd[6]) {
        cmd_getrow(f, static_cast<Move>(strchr(MOVES, f.cmd[6]) - MOVES));
    } else if (is(f, "CATALOG ")) {
        cmd_catalog(f);
    } else {
        reply_err(f, {"HYC00", "Optional feature not implemented: unknown command"});
    }
    return !ended_;
}

void Session::send(const Frame& f) {
    if (reply_.chars() > MAX_FRAME_DATA) {
        // Only a description could grow so long; the length field must never be cut.
        QD_LOG(Warn, "session %llu: a reply of %zu characters is over the limit",
               static_cast<unsigned long long>(id_), reply_.chars());
        reply_.start(f.seq, "ERRHY000");
        reply_.ascii("General error: the reply would be longer than " + std::to_string(MAX_FRAME_DATA) +
                     " characters");
    }
    reply_.finish();
    if (logged_in_) {
        out_ += reply_.bytes();
        return;
    }
    // Before the log-in each step of the client waits for the reply to the one before.
    if (!chan_.conn().send_all(reply_.bytes().data(), reply_.bytes().size())) {
        QD_LOG(Info, "session %llu: reply could not be sent; session ended",
               static_cast<unsigned long long>(id_));
        ended_ = true;
    }
}

bool Session::flush() {
    if (out_.empty()) return true;
    bool ok = chan_.conn().send_all(out_.data(), out_.size());
    if (out_.capacity() > 4 * FLUSH_BYTES)
        std::string().swap(out_);  // a long description or row does not stay held
    else
        out_.clear();
    if (!ok) {
        QD_LOG(Info, "session %llu: replies could not be sent; session ended",
               static_cast<unsigned long long>(id_));
        ended_ = true;
    }
    return ok;
}

void Session::reply_ok(const Frame& f, std::string_view data) {
    reply_.start(f.seq, "OK");
    reply_.latin1(data);
    send(f);
}

void Session::reply_err(const Frame& f, const SqlError& e) {
    std::string code = "ERR" + e.state.substr(0, 5);
    reply_.start(f.seq, code);
    reply_.latin1(utf8_to_latin1(e.message.data(), std::min<size_t>(e.message.size(), 2000)));
    send(f);
    QD_LOG(Debug, "session %llu: %s failed with SQLSTATE %s", static_cast<unsigned long long>(id_),
           log_safe(std::string(f.cmd, 8)).c_str(), log_safe(e.state).c_str());
}

void Session::cmd_hello(const Frame& f) {
    reply_ok(f, SERVER_VERSION);
}

void Session::switch_conn(std::unique_ptr<Conn> next) {
    next->set_deadline(login_deadline_);  // START comes before the log-in
    ctx_.registry.set(id_, next->fd());
    chan_.replace(std::move(next));
}

bool Session::cmd_start(const Frame& f) {
    auto tokens = parse_tokens(f.data);
    int64_t port = -1;
    if (logged_in_ || tokens.empty() || !parse_decimal(tokens[0], port) || port < 0 || port > 65535) {
        reply_err(f, {"08001", "Client unable to establish connection: invalid START request"});
        return !ended_;
    }
    std::string peer = chan_.conn().peer_ip();
    std::unique_ptr<Conn> next;
    if (port > 0) {
        std::string why;
        int fd = connect_to(peer, static_cast<int>(port),
                            std::min(CONNECT_BACK_MS, std::max(ms_until(login_deadline_), 1)), why);
        if (fd < 0) {
            reply_err(f, {"08001", "Client unable to establish connection: cannot connect back: " + why});
            return !ended_;
        }
        next = std::make_unique<Conn>(fd, peer);
        reply_ok(f);
    } else {
        int local = 0;
        std::string why;
        int listener = listen_on({ctx_.config.bind, 0, 4, false}, local, why);
        if (listener < 0) {
            reply_err(f, {"08001", "Client unable to establish connection: cannot listen"});
            return !ended_;
        }
        reply_ok(f, std::to_string(local));
        int fd = accept_from(listener, peer, std::min(ACCEPT_MS, ms_until(login_deadline_)), ctx_.stopping);
        close(listener);
        if (fd < 0) {
            QD_LOG(Info, "session %llu: no session connection arrived", static_cast<unsigned long long>(id_));
            return false;
        }
        next = std::make_unique<Conn>(fd, peer);
    }
    switch_conn(std::move(next));
    ended_ = false;
    if (ctx_.tls) {
        std::string why;
        if (!chan_.conn().start_tls(ctx_.tls, ms_until(login_deadline_), why)) {
            QD_LOG(Warn, "session %llu: TLS handshake on the session connection failed: %s",
                   static_cast<unsigned long long>(id_), why.c_str());
            return false;
        }
    }
    QD_LOG(Debug, "session %llu: session connection %s (user %s)", static_cast<unsigned long long>(id_),
           port > 0 ? "opened back to the client" : "accepted",
           tokens.size() > 1 ? log_safe(tokens[1]).c_str() : "");
    return true;
}

void Session::cmd_connect(const Frame& f) {
    auto tokens = parse_tokens(f.data);
    if (tokens.size() < 2) {
        reply_err(f, {"08001", "Client unable to establish connection: invalid CONNECT request"});
        return;
    }
    if (logged_in_) {
        reply_err(f, {"08002", "Connection name in use"});
        return;
    }
    if (!ctx_.users.check(tokens[0], tokens[1])) {
        ++failed_logins_;
        // Guessing is slowed per address, not per session: a client could open sessions at will.
        auto delay = ctx_.logins.failed(peer_);
        QD_LOG(Warn,
               "session %llu: login refused for user %s from %s (%d in this session), answered after %lld ms",
               static_cast<unsigned long long>(id_), log_safe(tokens[0]).c_str(), peer_.c_str(),
               failed_logins_, static_cast<long long>(delay.count()));
        wait_delay(delay);
        reply_err(f, {"28000", "Login refused: user name or password not accepted"});
        if (failed_logins_ >= MAX_FAILED_LOGINS) {
            QD_LOG(Info, "session %llu: %d failed log-ins; session closed",
                   static_cast<unsigned long long>(id_), failed_logins_);
            ended_ = true;
        }
        return;
    }
    SqlError err;
    if (!db_.open(err)) {
        QD_LOG(Error, "session %llu: cannot open the database", static_cast<unsigned long long>(id_));
        reply_err(f, err);
        return;
    }
    logged_in_ = true;
    chan_.conn().clear_deadline();
    ctx_.logins.succeeded(peer_);
    end_pending();
    char data[17];
    snprintf(data, sizeof data, "%8llu", static_cast<unsigned long long>(id_ % 100000000));
    std::string reply(data, 8);
    if (ctx_.config.keepalive > 0) {
        snprintf(data, sizeof data, "%8d", ctx_.config.keepalive);
        reply.append(data, 8);
    }
    QD_LOG(Info, "session %llu: user %s logged in from %s%s", static_cast<unsigned long long>(id_),
           log_safe(tokens[0]).c_str(), chan_.conn().peer_ip().c_str(), chan_.conn().tls() ? " (TLS)" : "");
    reply_ok(f, reply);
}

sqlite3* Session::take_reader(SqlError& err) {
    if (results_.full()) {
        err = {"HY000", "Too many open results in this session"};
        return nullptr;
    }
    return db_.readers().take(err);
}

void Session::close_all() {
    results_.close_all();
    if (shapes_.hits() + shapes_.misses() > 0)
        QD_LOG(Debug, "session %llu: statement cache %llu hits, %llu misses",
               static_cast<unsigned long long>(id_), static_cast<unsigned long long>(shapes_.hits()),
               static_cast<unsigned long long>(shapes_.misses()));
    shapes_.clear();
    for (sqlite3_stmt*& t : txn_) {
        sqlite3_finalize(t);
        t = nullptr;
    }
    db_.close();
}

void Session::cmd_execute(const Frame& f, bool describe_only) {
    Translation& tr = tr_;
    translate_sql(f.data, tr);
    if (!tr.ok) {
        reply_err(f, {tr.state, tr.message});
        return;
    }
    if (!describe_only) {
        if (sqlite3_stmt* shaped = shapes_.bound(db_.handle(), tr)) {
            run_statement(f, shaped, true);
            return;
        }
    }
    if (!describe_only) {
        SingleTable st = find_single_table(tr.sql);
        if (st.ok && open_tracked_query(f, tr.sql, st)) return;
    }
    sqlite3_stmt* stmt = nullptr;
    SqlError err;
    if (!prepare_one(db_.handle(), tr.sql, stmt, err)) {
        reply_err(f, err);
        return;
    }
    if (!stmt) {  // nothing but blanks and comments
        reply_ok(f, describe_only ? "NONE R 0 0" : "0");
        return;
    }
    if (describe_only)
        describe(f, stmt);
    else if (sqlite3_column_count(stmt) == 0)
        run_statement(f, stmt);
    else
        open_query(f, tr.sql, stmt);
}

void Session::run_statement(const Frame& f, sqlite3_stmt* stmt, bool keep) {
    sqlite3_int64 before = sqlite3_total_changes64(db_.handle());
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    SqlError err;
    if (rc != SQLITE_DONE) err = sqlite_error(db_.handle(), rc);  // before a reset or finalize can touch it
    sqlite3_int64 changes =
        sqlite3_total_changes64(db_.handle()) != before ? sqlite3_changes64(db_.handle()) : 0;
    if (keep) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    if (rc != SQLITE_DONE) {
        reply_err(f, err);
        return;
    }
    char count[24];
    auto end = std::to_chars(count, count + sizeof count, static_cast<long long>(changes)).ptr;
    reply_ok(f, std::string_view(count, static_cast<size_t>(end - count)));
}

void Session::describe(const Frame& f, sqlite3_stmt* stmt) {
    if (sqlite3_column_count(stmt) == 0) {
        sqlite3_finalize(stmt);
        reply_ok(f, "NONE R 0 0");
        return;
    }
    Result r(db_.handle(), stmt, -1);  // owns the statement, which never runs
    r.describe_only();
    reply_.start(f.seq, "SET");
    reply_.latin1("NONE R * " + std::to_string(r.columns().size()) + " " + describe_columns(r.columns()));
    send(f);
}

// Rows of a single-table query are tracked by rowid, for PSUPDATE and PSDELETE: the query is
// prepared once, with its rowid, where it runs. What this cannot take (an error, a table the reader
// cannot see, a statement that writes) goes the usual way, which would fail to track it alike.
bool Session::open_tracked_query(const Frame& f, const std::string& sql, const SingleTable& st) {
    SqlError err;
    sqlite3* reader = nullptr;
    if (db_.autocommit()) {
        reader = take_reader(err);
        if (!reader) return false;
    }
    sqlite3* run_db = reader ? reader : db_.handle();
    Tracked t;
    std::string rowid = db_.aliases().alias(db_.handle(), st.table);
    if (rowid.empty() || !prepare_tracked(run_db, sql, st, rowid, t) || !sqlite3_stmt_readonly(t.stmt)) {
        sqlite3_finalize(t.stmt);
        db_.readers().give_back(reader);
        return false;
    }
    open_result(f, run_db, reader, t, false);
    return true;
}

// A query the tracked path did not take: its rows carry no rowid, so it is described read-only.
void Session::open_query(const Frame& f, const std::string& sql, sqlite3_stmt* probe) {
    SqlError err;
    sqlite3* run_db = db_.handle();
    sqlite3* reader = nullptr;
    Tracked t;
    bool materialise = false;
    if (!sqlite3_stmt_readonly(probe)) {
        t.stmt = probe;  // e.g. INSERT ... RETURNING: it must finish to commit
        probe = nullptr;
        materialise = true;
    } else {
        bool autocommit = db_.autocommit();
        if (autocommit) {
            reader = take_reader(err);
            if (!reader) {
                sqlite3_finalize(probe);
                reply_err(f, err);
                return;
            }
            run_db = reader;
        }
        if (run_db != db_.handle()) {
            if (sqlite3_prepare_v2(run_db, sql.c_str(), -1, &t.stmt, nullptr) != SQLITE_OK) {
                // Not visible to another connection (a TEMP table, an attached file): run it here.
                sqlite3_finalize(t.stmt);
                t.stmt = nullptr;
                db_.readers().give_back(reader);
                reader = nullptr;
                run_db = db_.handle();
                materialise = true;
            }
        }
        if (!t.stmt) {
            t.stmt = probe;
            probe = nullptr;
        }
        if (probe) sqlite3_finalize(probe);
    }
    open_result(f, run_db, reader, t, materialise);
}

void Session::open_result(const Frame& f, sqlite3* run_db, sqlite3* reader, const Tracked& t,
                          bool materialise) {
    SqlError err;
    auto res = std::make_unique<Result>(run_db, t.stmt, t.hidden);
    res->table = t.table;
    res->rowid_name = t.rowid;
    if (!res->open(materialise, err)) {
        res.reset();
        db_.readers().give_back(reader);
        reply_err(f, err);
        return;
    }
    if (res->count_known() && res->total() == 0) {
        send_description(f, *res, -1, false);
        res.reset();
        db_.readers().give_back(reader);
        return;
    }
    keep_result(f, std::move(res), reader);
}

void Session::keep_result(const Frame& f, std::unique_ptr<Result> res, sqlite3* reader) {
    OpenResult& o = results_.keep(std::move(res), reader);
    send_description(f, *o.result, o.id, true);
}

void Session::send_description(const Frame& f, Result& r, int id, bool keep) {
    std::string d = keep ? std::to_string(id) : "NONE";
    d += r.updatable() ? " W " : " R ";
    d += r.count_known() ? std::to_string(r.total()) : "*";
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on " " + std::string.
    d += ' ';
    d += std::to_string(r.columns().size());
    d += ' ';
    d += describe_columns(r.columns());
    reply_.start(f.seq, keep ? "SET" : "NONE");
    reply_.latin1(d);
    send(f);
}

OpenResult* Session::open_result_or_reply(const Frame& f, bool previous) {
    OpenResult* o = results_.find(f.stmt, previous);
    if (!o) reply_err(f, {"24000", "Invalid cursor state: no open result with this statement id"});
    return o;
}

void Session::cmd_discard(const Frame& f) {
    if (OpenResult* o = results_.find(f.stmt)) results_.close(o->id);
    reply_ok(f);
}

void Session::cmd_getrow(const Frame& f, Move move) {
    OpenResult* o = open_result_or_reply(f, true);
    if (!o) return;
    Result& r = *o->result;
    SqlError err;
    int64_t offset = 0, last = 0;
    if (takes_offset(move) && !parse_decimal(f.data, offset)) {
        reply_err(f, {"HY107", "Row value out of range"});
        return;
    }
    if (takes_count(move) && r.count(last, err) == Result::Got::Error) {
        reply_err(f, err);
        return;
    }
    if (move == Move::Count) {
        o->cursor = o->cursor.counted(last);
        reply_ok(f, std::to_string(last));
        return;
    }
    const int64_t target = o->cursor.target(move, offset, last);
    const RowSlot* slot = nullptr;
    Result::Got got = r.row(target, slot, err);
    if (got == Result::Got::Error) {
        reply_err(f, err);
        return;
    }
    if (got == Result::Got::None) {
        o->cursor = o->cursor.missed(move, target);
        reply_.start(f.seq, "SQL20000");
        send(f);
        return;
    }
    o->cursor = o->cursor.landed(move, target, slot->rowid);
    // Query rows are held to the row-width limit, catalog rows are not: a row over the frame limit
    // is refused as send refuses any reply over it.
    if (slot->data.chars() > MAX_FRAME_DATA) [[unlikely]] {
        reply_err(f, {"HY000", "General error: the reply would be longer than " +
                                   std::to_string(MAX_FRAME_DATA) + " characters"});
        return;
    }
    // The row goes behind the held replies in one copy.
    append_reply(out_, f.seq, "OK", slot->data.bytes(), slot->data.chars());
}

void Session::cmd_positioned(const Frame& f, bool update) {
    OpenResult* o = open_result_or_reply(f);
    if (!o) return;
    const Result* r = o->result.get();
    if (!o->cursor.on_row) {
        reply_err(f, {"24000", "Invalid cursor state: the cursor is not on a row"});
        return;
    }
    if (!r->updatable()) {
        reply_err(
            f, {"42000", "Positioned update or delete needs a query over one table whose rows have a rowid"});
        return;
    }
    std::string where = " WHERE " + r->rowid_name + " = " + std::to_string(o->cursor.rowid);
    std::string sql;
    if (update) {
        Translation tr = translate_sql(f.data);
        if (!tr.ok) {
            reply_err(f, {tr.state, tr.message});
            return;
        }
        std::string why;
        if (!positioned_update_ok(tr.sql, r->table, why)) {
            reply_err(f, {"42000", why});
            return;
        }
        sql = tr.sql + where;
    } else {
        sql = "DELETE FROM main." + quote_identifier(r->table) + where;
    }
    sqlite3_stmt* stmt = nullptr;
    SqlError err;
    if (!prepare_one(db_.handle(), sql, stmt, err)) {
        reply_err(f, err);
        return;
    }
    run_statement(f, stmt);
}

void Session::cmd_catalog(const Frame& f) {
    auto args = parse_tokens(f.data);
    CatalogTable table;
    SqlError err;
    if (!catalog_query(db_.handle(), args, table, err)) {
        reply_err(f, err);
        return;
    }
    auto res = catalog_result(table);
    if (res->total() == 0) {
        send_description(f, *res, -1, false);
        return;
    }
    keep_result(f, std::move(res), nullptr);
}

}  // namespace qd
