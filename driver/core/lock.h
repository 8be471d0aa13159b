// The driver's locks. Each connection has its own recursive lock, held across its
// exchanges with the server (its statements and descriptors share it); the process-wide
// driver lock guards only what connections share (the environment, the handle lists of
// the environment, the keep-alive list) and is never held while waiting on the network.
// Order: a connection's lock before the driver lock, never the other way round.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// A recursive lock with owner thread and depth, valid when zero-filled or constant-initialised.
class RecursiveLock {
  public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    // Gives up one level. A thread that does not hold the lock has nothing to give up: that
    // is a fault of its caller, thrown as InternalFault for the entry point to report.
    void unlock();
    // Takes the lock only when no other thread holds it.
    bool try_lock();
    // How deep the calling thread holds it (0: not at all).
    int depth() const;
    // Gives up every level the calling thread holds and returns how many there were
    // (for a waiter that must let other threads in), and takes them back.
    int unlock_all();
    void relock(int depth);

  private:
    friend class LockHold;
    // unlock() for a holder that took the lock itself: false, with nothing changed, when the
    // calling thread does not hold it.
    bool release();

    std::mutex mutex_;
    std::atomic<uintptr_t> owner_{0};  // the owning thread's id, 0 for none
    int depth_ = 0;
};

RecursiveLock& the_driver_lock();
void driver_lock();
void driver_unlock();
// Whether the calling thread holds the driver lock, and how deep.
int driver_lock_depth();
int driver_unlock_all();
void driver_relock(int depth);

// Scoped hold of one lock: every path out of a scope releases what it took.
class LockHold {
  public:
    explicit LockHold(RecursiveLock& l) : lock_(l) { lock_.lock(); }
    // A destructor must not throw: a lock the scope no longer holds is left as it is.
    ~LockHold() { lock_.release(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

  private:
    RecursiveLock& lock_;
};

// Gives up every level of a lock the calling thread holds for the life of the scope: the
// one way a body lets other threads in around a wait that must not block them (a dialog,
// a thread being joined).
class LockRelease {
  public:
    explicit LockRelease(RecursiveLock& l) : lock_(l), depth_(l.unlock_all()) {}
    ~LockRelease() { lock_.relock(depth_); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

  private:
    RecursiveLock& lock_;
    int depth_;
};

// Scoped hold of the driver lock.
class DriverLock : public LockHold {
  public:
    DriverLock() : LockHold(the_driver_lock()) {}
};
