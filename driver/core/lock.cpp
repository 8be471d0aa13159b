#include "core/lock.h"

#include <pthread.h>

#include "core/entry.h"

namespace {
// Native error of the HY000 for an unlock by a thread that does not hold the lock.
constexpr int32_t FAULT_LOCK_NOT_HELD = 4;

// Who the calling thread is: its thread pointer where the compiler reads it in one
// instruction, else pthread_self(); distinct for every running thread and never 0.
inline uintptr_t caller_id() {
#if defined(__x86_64__) || defined(__aarch64__)
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

// Initialised as a constant when the library is loaded, before any thread can call in,
// so no call needs a first-use check.
constinit RecursiveLock driver_lock_state;

// A thread that ends while holding the driver lock loses it, so one dying thread cannot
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

void RecursiveLock::lock() {
    const uintptr_t me = caller_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

bool RecursiveLock::try_lock() {
    const uintptr_t me = caller_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

bool RecursiveLock::release() {
    if (owner_.load(std::memory_order_relaxed) != caller_id()) [[unlikely]]
        return false;
    if (--depth_ == 0) {
        owner_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }
    return true;
}

void RecursiveLock::unlock() {
    // Ignoring it would leave the caller believing it let the holder's waiters in.
    if (!release()) throw InternalFault{FAULT_LOCK_NOT_HELD};
}

int RecursiveLock::depth() const {
    return owner_.load(std::memory_order_relaxed) == caller_id() ? depth_ : 0;
}

int RecursiveLock::unlock_all() {
    if (owner_.load(std::memory_order_relaxed) != caller_id()) return 0;
    const int d = depth_;
    depth_ = 0;
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
    return d;
}

void RecursiveLock::relock(int d) {
    if (d <= 0) return;
    lock();
    depth_ = d;
}

RecursiveLock& the_driver_lock() {
    return driver_lock_state;
}

void driver_lock() {
    if (!exit_release_armed) {
        exit_release.armed = true;
        exit_release_armed = true;
    }
    driver_lock_state.lock();
}
void driver_unlock() {
    driver_lock_state.unlock();
}
int driver_lock_depth() {
    return driver_lock_state.depth();
}
int driver_unlock_all() {
    return driver_lock_state.unlock_all();
}
void driver_relock(int depth) {
    if (depth <= 0) return;
    if (!exit_release_armed) {
        exit_release.armed = true;
        exit_release_armed = true;
    }
    driver_lock_state.relock(depth);
}
