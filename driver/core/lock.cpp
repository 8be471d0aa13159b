#include "core/lock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
// A function-local static is created on first use, safely against two threads arriving
// together, and destroyed at unload.
struct LockState {
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    int depth = 0;
};
LockState& state() {
    static LockState s;
    return s;
}

// A thread that ends while holding the lock loses it, so one dying thread cannot
// block every other caller of the driver.
struct ThreadExitRelease {
    bool armed = false;
    ~ThreadExitRelease() {
        if (armed && driver_lock_depth() > 0) driver_unlock_all();
    }
};
thread_local ThreadExitRelease exit_release;
// Trivial, so reading it needs no first-use check; the releaser is armed once per thread.
thread_local bool exit_release_armed = false;
}  // namespace

void driver_lock() {
    LockState& s = state();
    const auto me = std::this_thread::get_id();
    if (s.owner.load(std::memory_order_acquire) == me) {
        ++s.depth;
        return;
    }
    if (!exit_release_armed) {
        exit_release.armed = true;
        exit_release_armed = true;
    }
    s.mutex.lock();
    s.owner.store(me, std::memory_order_release);
    s.depth = 1;
}

void driver_unlock() {
    LockState& s = state();
    if (s.owner.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
    if (--s.depth == 0) {
        s.owner.store(std::thread::id{}, std::memory_order_release);
        s.mutex.unlock();
    }
}

int driver_lock_depth() {
    LockState& s = state();
    return s.owner.load(std::memory_order_acquire) == std::this_thread::get_id() ? s.depth : 0;
}

int driver_unlock_all() {
    LockState& s = state();
    if (s.owner.load(std::memory_order_acquire) != std::this_thread::get_id()) return 0;
    int depth = s.depth;
    s.depth = 0;
    s.owner.store(std::thread::id{}, std::memory_order_release);
    s.mutex.unlock();
    return depth;
}

void driver_relock(int depth) {
    if (depth <= 0) return;
    driver_lock();
    state().depth = depth;
}
