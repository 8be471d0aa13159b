#include "core/lock.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {
// Who the calling thread is: its thread pointer where the compiler reads it in one
// instruction, else pthread_self(); distinct for every running thread and never 0.
uintptr_t caller_id() {
#if defined(__x86_64__) || defined(__aarch64__)
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

// Initialised as a constant when the library is loaded, before any thread can call in,
// so no call needs a first-use check. The owner is a thread's caller_id(), 0 for none.
struct LockState {
    std::mutex mutex;
    std::atomic<uintptr_t> owner{0};
    int depth = 0;
};
constinit LockState lock_state;
LockState& state() {
    return lock_state;
}
bool owned_by_caller(const LockState& s) {
    return s.owner.load(std::memory_order_acquire) == caller_id();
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
    const uintptr_t me = caller_id();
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
    if (!owned_by_caller(s)) return;
    if (--s.depth == 0) {
        s.owner.store(0, std::memory_order_release);
        s.mutex.unlock();
    }
}

int driver_lock_depth() {
    LockState& s = state();
    return owned_by_caller(s) ? s.depth : 0;
}

int driver_unlock_all() {
    LockState& s = state();
    if (!owned_by_caller(s)) return 0;
    int depth = s.depth;
    s.depth = 0;
    s.owner.store(0, std::memory_order_release);
    s.mutex.unlock();
    return depth;
}

void driver_relock(int depth) {
    if (depth <= 0) return;
    driver_lock();
    state().depth = depth;
}
