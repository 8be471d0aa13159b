// The listener, the session threads and a clean stop.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "auth.h"
#include "login_guard.h"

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

// Sockets of live sessions, so that a stop can wake every blocked read.
class Registry {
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
    Registry registry;
    LoginGuard logins;
    std::atomic<bool> stopping{false};
};

// Prepares the database (WAL), listens and serves until SIGINT or SIGTERM. Returns the exit status.
int run_server(ServerContext& ctx);

// Creates the sample database (a few tables covering every type) at `path`.
bool create_sample(const std::string& path, std::string& err);

}  // namespace qd
