/*
 * Keeps per-address counts under one mutex: admit and release bracket each connection that has not
 * logged in, and failed and succeeded track failed log-ins. An address entry is erased once both
 * its pending and failure counts are zero. forgive lowers the failure count only when an address
 * is next touched or swept, so no timer is needed.
 */
#include "auth/login_guard.h"

namespace qd {

namespace {
// Addresses are dropped once they hold nothing; a sweep past this many keeps a flood of
// addresses from growing the table without end.
constexpr size_t PRUNE_AT = 4096;
}  // namespace

void LoginGuard::forgive(Address& a, Clock::time_point now) const {
    if (a.failures == 0 || limits_.max_delay.count() <= 0) {
        a.failures = 0;
        return;
    }
    // Counts whole cap-length periods since the last failure. With an 8000 ms cap and 20 s of
    // quiet, quiet is 2, so 3 failures drop to 1.
    auto quiet = (now - a.last_failure) / limits_.max_delay;
    if (quiet <= 0) return;
    a.failures = quiet >= a.failures ? 0 : a.failures - static_cast<int>(quiet);
    // Moves last_failure forward by the periods used rather than to now, so the leftover 4 s of
    // that 20 s still counts toward the next forgiveness.
    a.last_failure += quiet * limits_.max_delay;
}

void LoginGuard::prune(Clock::time_point now) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        forgive(it->second, now);
        if (it->second.pending == 0 && it->second.failures == 0)
            it = addresses_.erase(it);
        else
            ++it;
    }
}

bool LoginGuard::admit(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sweeps only when the table is large. Entries with connections pending or failures left
    // survive the sweep.
    if (addresses_.size() >= PRUNE_AT) prune(Clock::now());
    Address& a = addresses_[ip];
    if (a.pending >= limits_.max_pending) return false;
    ++a.pending;
    return true;
}

void LoginGuard::release(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = addresses_.find(ip);
    if (it == addresses_.end()) return;
    if (it->second.pending > 0) --it->second.pending;
    if (it->second.pending == 0 && it->second.failures == 0) addresses_.erase(it);
}

std::chrono::milliseconds LoginGuard::failed(const std::string& ip, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Address& a = addresses_[ip];
    forgive(a, now);
    // Capped at 1000 so the count cannot overflow. The doubling below reaches the cap long before
    // that.
    a.failures = a.failures < 1000 ? a.failures + 1 : a.failures;
    a.last_failure = now;
    auto delay = limits_.first_delay;
    // Doubles once for each failure after the first: 500 ms, 1 s, 2 s, 4 s, then 8 s from the
    // fifth on. The min trims a last doubling that overshoots a cap that is not a power-of-two
    // multiple.
    for (int i = 1; i < a.failures && delay < limits_.max_delay; ++i) delay *= 2;
    return std::min(delay, limits_.max_delay);
}

void LoginGuard::succeeded(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = addresses_.find(ip);
    if (it == addresses_.end()) return;
    it->second.failures = 0;
    // An entry with connections still pending stays, so release can find it.
    if (it->second.pending == 0) addresses_.erase(it);
}

}  // namespace qd
