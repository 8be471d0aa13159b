// Limits on clients that have not logged in, kept per client address: how many connections each
// address may hold open before logging in, and how long a failed log-in from it waits before its
// answer. The delay doubles with each failure from the address up to a cap; a successful log-in
// from the address clears its failures, and each quiet period as long as the cap forgives one.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qd {

struct LoginLimits {
    int max_pending = 16;                        // connections not logged in, per address
    std::chrono::milliseconds first_delay{500};  // after the first failure from an address
    std::chrono::milliseconds max_delay{8000};
};

class LoginGuard {
  public:
    using Clock = std::chrono::steady_clock;

    // Before the first connection: the limits are read without the lock.
    void configure(const LoginLimits& limits) { limits_ = limits; }

    // A new connection from `ip`; false when the address already holds its share of connections
    // that have not logged in (the caller then closes it).
    bool admit(const std::string& ip);
    // The connection admitted for `ip` logged in or ended.
    void release(const std::string& ip);
    // Records a failed log-in from `ip` and returns how long its answer waits.
    std::chrono::milliseconds failed(const std::string& ip, Clock::time_point now = Clock::now());
    void succeeded(const std::string& ip);

  private:
    struct Address {
        int pending = 0;
        int failures = 0;
        Clock::time_point last_failure{};
    };
    void forgive(Address& a, Clock::time_point now) const;
    void prune(Clock::time_point now);

    LoginLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Address> addresses_;
};

}  // namespace qd
