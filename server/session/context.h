// What every session of the server shares: the configuration, the users, the TLS context, the
// registry of live sessions, the log-in limits and the stop flag.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "auth/login_guard.h"
#include "auth/users.h"

namespace qd {

struct Config {
    std::string database;
    bool sample = false;
    int port = -1;  // -1: 9584, or 9585 with TLS
    std::string port_file;
    std::string bind = "127.0.0.1";
    std::string tls_cert;
    std::string tls_key;
    int keepalive = 0;  // seconds; 0 = none asked
    std::string users_file;
    std::string synchronous = "NORMAL";
    int max_sessions = 256;
    int statement_cache = 64;  // prepared statements kept per session; 0: none
    int poll_us = 50;          // after a batch of several requests, how long to look for the next
                               // before sleeping; 0: never
    LoginLimits login;
    std::chrono::milliseconds login_timeout{10000};  // from accepting a connection to its log-in
};

// The live sessions by id, with their sockets, so that a stop can wake every blocked read.
class SessionRegistry {
  public:
    void set(uint64_t id, int fd);
    void remove(uint64_t id);
    void shutdown_all();

  private:
    std::mutex mutex_;
    std::map<uint64_t, int> fds_;
    bool stopping_ = false;
};

struct ServerContext {
    Config config;
    Users users;
    SSL_CTX* tls = nullptr;
    SessionRegistry registry;
    LoginGuard logins;
    std::atomic<bool> stopping{false};
};

}  // namespace qd
