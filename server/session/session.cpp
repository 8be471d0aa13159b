/*
 * Runs one client session. The constructor wires up the channel, outbox, database, open results,
 * handshake, statements, fetch and group commit, which all share one connection. run reads frames
 * until a stop, a read failure or a command that ends the session. Replies are held in the outbox
 * and written in batches when no further complete frame is waiting. A run of data-changing
 * executions shares one transaction, which is committed just before each write.
 */
#include "session/session.h"

#include "base/log.h"
#include "codec/reply.h"
#include "sql/kind.h"

namespace qd {

namespace {

unsigned long long as_ull(uint64_t id) {
    return static_cast<unsigned long long>(id);
}

}  // namespace

Session::Session(ServerContext& ctx, std::unique_ptr<Conn> conn, uint64_t id)
    : ctx_(ctx),
      id_(id),
      channel_(std::move(conn)),
      out_(channel_, id),
      db_({ctx.config.database, ctx.config.synchronous, &ctx.stopping}),
      results_(db_.readers()),
      login_(ctx, id, channel_, out_, db_),
      statements_(out_, db_, results_, static_cast<size_t>(ctx.config.statement_cache)),
      fetch_(out_, results_),
      group_(out_, db_),
      parts_{out_, login_, statements_, fetch_} {
    // The registry maps the session id to the descriptor of its current connection; START updates
    // it.
    ctx_.registry.set(id_, channel_.conn().fd());
}

Session::~Session() {
    // Everything prepared on the session's connections goes before they close.
    results_.close_all();
    statements_.close(id_);
    group_.close();
    db_.close();
    ctx_.registry.remove(id_);
}

void Session::run() {
    QD_LOG(Debug, "session %llu: connection from %s", as_ull(id_), login_.peer().c_str());
    // A failed TLS handshake ends the session before any request is read.
    if (!login_.secure()) return;
    Frame frame;
    int batch = 0;  // requests answered since the last write
    while (!ctx_.stopping) {
        if (batch_ended()) {
            if (!write_batch()) break;
            // A client that sent several requests at once keeps more in flight: its next ones are
            // on their way. One that alternates is not looked for.
            if (batch > 1) channel_.conn().poll_briefly(ctx_.config.poll_us);
            batch = 0;
        }
        std::string why;
        // Before the log-in, the read waits only until the log-in deadline; after it, as idle_ms
        // gives.
        FrameStatus st = channel_.read_frame(frame, login_.idle_ms(), MAX_FRAME_DATA, why);
        if (st != FrameStatus::Ok) {
            log_read_failure(st, why);
            break;
        }
        if (!serve(frame)) break;
        ++batch;
        // A batch that reaches the outbox's flush size is written at once, without waiting for the
        // batch to end.
        if (out_.full() && !write_batch()) break;
    }
    // Commits any open run and writes what is held, including a last reply such as Disconnect's
    // OK.
    write_batch();
    if (login_.logged_in()) QD_LOG(Info, "session %llu: closed", as_ull(id_));
}

// Its run of statements is committed and its replies written before any wait for more.
bool Session::batch_ended() {
    // A batch ends when there are replies to write or a run to commit, and no complete frame is
    // buffered, even after checking whether more input has arrived.
    return (!out_.empty() || group_.open()) && !channel_.frame_buffered(MAX_FRAME_DATA) &&
           !(channel_.conn().read_arrived() && channel_.frame_buffered(MAX_FRAME_DATA));
}

bool Session::write_batch() {
    group_.end();
    return out_.flush();
}

void Session::log_read_failure(FrameStatus st, const std::string& why) const {
    bool quiet = st == FrameStatus::Closed && !login_.logged_in();
    if (!login_.logged_in() && st != FrameStatus::Closed && login_.out_of_time())
        QD_LOG(Info, "session %llu: no log-in from %s in time; connection closed", as_ull(id_),
               login_.peer().c_str());
    else if (quiet)
        QD_LOG(Debug, "session %llu: %s", as_ull(id_), why.c_str());
    else if (st == FrameStatus::Malformed)
        QD_LOG(Warn, "session %llu: malformed request (%s); session ended", as_ull(id_), why.c_str());
    else
        QD_LOG(Info, "session %llu: %s; session ended", as_ull(id_), why.c_str());
}

bool Session::serve(const Frame& f) {
    // The result opened by the last request moves to the previous slot before this request may
    // open another.
    results_.next_request();
    const Command command = command_of(f.cmd);
    // An EXECUTE whose SQL changes data joins a run when one is open, or when in autocommit with
    // another frame already buffered; a statement with nothing queued behind it runs alone.
    if (command == Command::Execute && login_.logged_in() &&
        (group_.open() || (db_.autocommit() && channel_.frame_buffered(MAX_FRAME_DATA))) &&
        changes_data(f.data)) {
        if (group_.join(f)) {
            bool go = dispatch(parts_, command, f);
            // Ends the run when this statement's failure rolled the transaction back.
            group_.ran();
            return go && !out_.broken();
        }
    } else {
        // Any other request commits the open run first, so that no other command runs inside its
        // transaction.
        group_.end();
    }
    // Also reached when a run could not open, in which case the statement runs alone.
    return dispatch(parts_, command, f) && !out_.broken();
}

}  // namespace qd
