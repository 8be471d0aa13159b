/*
 * Carries a session from its first connection to a log-in: optional TLS, HELLO, and START, which
 * swaps in a second connection that is either dialed back to the peer or accepted on a new
 * listener. CONNECT checks the user, opens the database and turns on held replies. One deadline,
 * set at construction from the configured log-in timeout, bounds the connections and waits until
 * the log-in clears it. Refused log-ins are delayed by the per-address guard and end the session
 * at the third. The guard place that the connection holds is released on log-in or on destruction.
 */
#include "session/handshake.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/log.h"
#include "codec/numbers.h"
#include "net/sockets.h"
#include "wire/tokens.h"

namespace qd {

namespace {

constexpr int MAX_FAILED_LOGINS = 3;  // per session; the session is closed at the last
// Caps for dialing back and for waiting for the client to connect in; each is further cut to the
// time left before the log-in deadline.
constexpr int CONNECT_BACK_MS = 10000;
constexpr int ACCEPT_MS = 30000;
const char* const SERVER_VERSION = "Kelo QD 6.1.0";

unsigned long long as_ull(uint64_t id) {
    return static_cast<unsigned long long>(id);
}

}  // namespace

Handshake::Handshake(ServerContext& ctx, uint64_t id, Channel& channel, Outbox& out, SessionDb& db)
    : ctx_(ctx),
      id_(id),
      channel_(channel),
      out_(out),
      db_(db),
      peer_(channel.conn().peer_ip()),
      deadline_(std::chrono::steady_clock::now() + ctx.config.login_timeout) {
    // The first connection works under the log-in deadline from the start.
    channel_.conn().set_deadline(deadline_);
}

bool Handshake::secure() {
    // Without a TLS context the first connection stays plain and this succeeds.
    return !ctx_.tls || start_tls(false);
}

bool Handshake::start_tls(bool session_connection) {
    std::string why;
    if (channel_.conn().start_tls(ctx_.tls, ms_until(deadline_), why)) return true;
    if (session_connection)
        QD_LOG(Warn, "session %llu: TLS handshake on the session connection failed: %s", as_ull(id_),
               why.c_str());
    else
        QD_LOG(Warn, "session %llu: TLS handshake with %s failed: %s", as_ull(id_), peer_.c_str(),
               why.c_str());
    return false;
}

void Handshake::end_pending() {
    if (!pending_) return;
    pending_ = false;
    ctx_.logins.release(peer_);
}

// Sleeps in polls of at most 100 ms so that a server stop is noticed quickly; a 250 ms delay, for
// example, is polls of 100, 100 and 50 ms.
void Handshake::wait_delay(std::chrono::milliseconds delay) {
    auto until = std::chrono::steady_clock::now() + delay;
    while (!ctx_.stopping) {
        int left = ms_until(until);
        if (left == 0) break;
        poll(nullptr, 0, std::min(left, 100));
    }
}

int Handshake::idle_ms() const {
    if (!logged_in_) return ms_until(deadline_);
    // A client that asked for keep-alives and then stays silent for three intervals is gone.
    return ctx_.config.keepalive > 0 ? (3 * ctx_.config.keepalive + 10) * 1000 : -1;
}

bool Handshake::out_of_time() const {
    return ms_until(deadline_) == 0;
}

void Handshake::hello(const Frame& f) {
    out_.ok(f, SERVER_VERSION);
}

void Handshake::switch_conn(std::unique_ptr<Conn> next) {
    next->set_deadline(deadline_);  // START comes before the log-in
    // The registry is pointed at the descriptor the session will now read.
    ctx_.registry.set(id_, next->fd());
    channel_.replace(std::move(next));
}

bool Handshake::start(const Frame& f) {
    auto tokens = parse_tokens(f.data);
    int64_t port = -1;
    // A START after log-in, an empty request or a port outside 0..65535 is answered with 08001,
    // and the session goes on.
    if (logged_in_ || tokens.empty() || !parse_decimal(tokens[0], port) || port < 0 || port > 65535) {
        out_.err(f, {"08001", "Client unable to establish connection: invalid START request"});
        return true;
    }
    std::unique_ptr<Conn> next;
    // Port 0 makes the server listen; any other port is dialed on the peer's address.
    bool go = port > 0 ? connect_back(f, static_cast<int>(port), next) : accept_back(f, next);
    // When there is no new connection, go tells whether the session continues: a failed dial keeps
    // it, while an accept that got nothing ends it.
    if (!next) return go;
    switch_conn(std::move(next));
    // The reply to START went out on the old connection; mend clears any failure of that write so
    // the session goes on over the new one.
    out_.mend();
    // With TLS, the session connection must complete its own handshake or the session ends.
    if (ctx_.tls && !start_tls(true)) return false;
    QD_LOG(Debug, "session %llu: session connection %s (user %s)", as_ull(id_),
           port > 0 ? "opened back to the client" : "accepted",
           tokens.size() > 1 ? log_safe(tokens[1]).c_str() : "");
    return true;
}

bool Handshake::connect_back(const Frame& f, int port, std::unique_ptr<Conn>& next) {
    std::string why;
    // The dial gets the smaller of 10 s and the time left, but never less than 1 ms, even once the
    // deadline has passed.
    int fd = connect_to(peer_, port, std::min(CONNECT_BACK_MS, std::max(ms_until(deadline_), 1)), why);
    if (fd < 0) {
        out_.err(f, {"08001", "Client unable to establish connection: cannot connect back: " + why});
        return true;
    }
    next = std::make_unique<Conn>(fd, peer_);
    out_.ok(f);
    return true;
}

bool Handshake::accept_back(const Frame& f, std::unique_ptr<Conn>& next) {
    int local = 0;
    std::string why;
    int listener = listen_on({ctx_.config.bind, 0, 4, false}, local, why);
    if (listener < 0) {
        out_.err(f, {"08001", "Client unable to establish connection: cannot listen"});
        return true;
    }
    // The OK reply carries the local port the listener got, and it is sent before the accept
    // starts waiting.
    out_.ok(f, std::to_string(local));
    int fd = accept_from(listener, peer_, std::min(ACCEPT_MS, ms_until(deadline_)), ctx_.stopping);
    // The listener serves only this one accept and is closed whether or not it succeeded.
    close(listener);
    if (fd < 0) {
        QD_LOG(Info, "session %llu: no session connection arrived", as_ull(id_));
        return false;
    }
    next = std::make_unique<Conn>(fd, peer_);
    return true;
}

bool Handshake::connect(const Frame& f) {
    auto tokens = parse_tokens(f.data);
    if (tokens.size() < 2) {
        out_.err(f, {"08001", "Client unable to establish connection: invalid CONNECT request"});
        return true;
    }
    if (logged_in_) {
        out_.err(f, {"08002", "Connection name in use"});
        return true;
    }
    if (!ctx_.users.check(tokens[0], tokens[1])) return refuse(f, tokens[0]);
    SqlError err;
    // When the database does not open, its error is answered, the user stays logged out and
    // CONNECT may be sent again.
    if (!db_.open(err)) {
        QD_LOG(Error, "session %llu: cannot open the database", as_ull(id_));
        out_.err(f, err);
        return true;
    }
    logged_in_as(f, tokens[0]);
    return true;
}

bool Handshake::refuse(const Frame& f, const std::string& user) {
    ++failed_logins_;
    // Guessing is slowed per address, not per session: a client could open sessions at will.
    auto delay = ctx_.logins.failed(peer_);
    QD_LOG(Warn,
           "session %llu: login refused for user %s from %s (%d in this session), answered after %lld ms",
           as_ull(id_), log_safe(user).c_str(), peer_.c_str(), failed_logins_,
           static_cast<long long>(delay.count()));
    // The reply waits out the delay, so each wrong guess costs the client that time.
    wait_delay(delay);
    out_.err(f, {"28000", "Login refused: user name or password not accepted"});
    // With MAX_FAILED_LOGINS at 3, the first and second refusals keep the session and the third
    // ends it.
    if (failed_logins_ < MAX_FAILED_LOGINS) return true;
    QD_LOG(Info, "session %llu: %d failed log-ins; session closed", as_ull(id_), failed_logins_);
    return false;
}

void Handshake::logged_in_as(const Frame& f, const std::string& user) {
    logged_in_ = true;
    // From here on, replies are held for batch writes and the connection's log-in deadline no
    // longer applies.
    out_.hold();
    channel_.conn().clear_deadline();
    ctx_.logins.succeeded(peer_);
    end_pending();
    char data[17];
    // The session id is sent as its last eight decimal digits, right-aligned: id 123456789 is sent
    // as "23456789", and id 42 as six spaces followed by "42".
    snprintf(data, sizeof data, "%8llu", as_ull(id_ % 100000000));
    std::string reply(data, 8);
    // When keep-alives are on, their interval follows as a second field of 8 characters.
    if (ctx_.config.keepalive > 0) {
        snprintf(data, sizeof data, "%8d", ctx_.config.keepalive);
        reply.append(data, 8);
    }
    QD_LOG(Info, "session %llu: user %s logged in from %s%s", as_ull(id_), log_safe(user).c_str(),
           channel_.conn().peer_ip().c_str(), channel_.conn().tls() ? " (TLS)" : "");
    out_.ok(f, reply);
}

}  // namespace qd
