// The process-wide recursive driver lock: owner thread and depth, ready from load time.
#pragma once

void driver_lock();
void driver_unlock();
// Whether the calling thread holds the lock, and how deep.
int driver_lock_depth();
// Gives up every level the calling thread holds and returns how many there were
// (for a waiter that must let other threads in), and takes them back.
int driver_unlock_all();
void driver_relock(int depth);

// Scoped hold: every path out of a scope releases what it took.
class DriverLock {
public:
    DriverLock() { driver_lock(); }
    ~DriverLock() { driver_unlock(); }
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;
};
