// A session's way to its log-in: TLS, HELLO, START (the session connection, opened back to the
// client or accepted from it) and CONNECT, all within the log-in time of the first connection;
// the connection's place among those of its address that have not logged in; and the waits
// after failed log-ins. What a client and the server agree on before the log-in belongs here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/conn.h"
#include "session/context.h"
#include "session/outbox.h"
#include "storage/session_db.h"
#include "wire/channel.h"
#include "wire/frame.h"

namespace qd {

class Handshake {
  public:
    Handshake(ServerContext& ctx, uint64_t id, Channel& channel, Outbox& out, SessionDb& db);
    ~Handshake() { end_pending(); }
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    // The TLS handshake on the first connection, when the server speaks TLS. False when it failed.
    bool secure();
    void hello(const Frame& f);
    // False when the session is to end: its session connection did not come, or its TLS failed.
    bool start(const Frame& f);
    // Logs the user in and opens the session's database. False when the session is to end: its
    // last allowed failed log-in.
    bool connect(const Frame& f);

    bool logged_in() const { return logged_in_; }
    // How long the session waits for its next request (negative: no limit).
    int idle_ms() const;
    // Whether the log-in time has run out.
    bool out_of_time() const;
    const std::string& peer() const { return peer_; }

  private:
    // The session connection of a START with port > 0, opened back to the client; false when the
    // session is to end. `next` stays empty when there is none.
    bool connect_back(const Frame& f, int port, std::unique_ptr<Conn>& next);
    // The same for port 0: the client connects to a port the reply names.
    bool accept_back(const Frame& f, std::unique_ptr<Conn>& next);
    void switch_conn(std::unique_ptr<Conn> next);
    bool start_tls(bool session_connection);
    // A log-in refused: answered after the address's delay. False at the last allowed one.
    bool refuse(const Frame& f, const std::string& user);
    void logged_in_as(const Frame& f, const std::string& user);
    // Gives back the connection's place among those that have not logged in.
    void end_pending();
    // Waits out a failed log-in's delay; a stop of the server cuts it short.
    void wait_delay(std::chrono::milliseconds delay);

    ServerContext& ctx_;
    uint64_t id_;
    Channel& channel_;
    Outbox& out_;
    SessionDb& db_;
    std::string peer_;
    std::chrono::steady_clock::time_point deadline_;
    bool pending_ = true;  // holds a place in the login guard until logged in or ended
    int failed_logins_ = 0;
    bool logged_in_ = false;
};

}  // namespace qd
