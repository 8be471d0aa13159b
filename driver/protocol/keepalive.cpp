// The keep-alive thread: one per process, writing "ALIVEACK" on every registered
// connection whose interval has passed. The list is the driver lock's; each write is made
// under its connection's lock, never under the driver lock. A connection busy with an
// exchange of its own is skipped this round: its traffic already keeps the session alive.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "core/heap.h"
#include "core/lock.h"
#include "protocol/internal.h"
#include "transport/transport.h"

struct KeepAliveEntry {
    KeepAliveEntry* next;
    ConnHandle* conn;
    int32_t interval;  // seconds; 0 = entry free
    int32_t elapsed;
    int64_t socket;
    int32_t flags;
};

namespace {
constexpr int32_t SEND_TIMEOUT = 20;
constexpr int DUE_PER_ROUND = 64;  // more wait for the next round, a second later

// Guarded by the driver lock.
KeepAliveEntry* entries = nullptr;
pthread_t thread;
bool thread_exists = false;
bool stop_requested = false;

// The wake-up event (manual reset). Statically initialised so that nothing needs
// destroying at unload while the thread might still wait on it.
pthread_mutex_t event_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t event_cond;
bool event_ready = false;
bool event_signalled = false;

void make_event() {
    if (event_ready) return;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&event_cond, &attr);
    pthread_condattr_destroy(&attr);
    event_ready = true;
}

void signal_event() {
    if (!event_ready) return;
    pthread_mutex_lock(&event_mutex);
    event_signalled = true;
    pthread_cond_broadcast(&event_cond);
    pthread_mutex_unlock(&event_mutex);
}

// Waits for the event for at most seconds (negative = without limit), then resets it.
void wait_event(int32_t seconds) {
    pthread_mutex_lock(&event_mutex);
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (!event_signalled) {
        int rc = seconds < 0 ? pthread_cond_wait(&event_cond, &event_mutex)
                             : pthread_cond_timedwait(&event_cond, &event_mutex, &until);
        if (rc == ETIMEDOUT) break;
    }
    event_signalled = false;
    pthread_mutex_unlock(&event_mutex);
}

void* keepalive_main(void*) {
    int32_t credit = 0;
    for (;;) {
        struct Due {
            ConnHandle* conn;
            int64_t socket;
            int32_t flags;
        } due[DUE_PER_ROUND];
        int due_count = 0;
        driver_lock();
        if (stop_requested) {
            driver_unlock();
            break;
        }
        int32_t next = -1;
        for (KeepAliveEntry* e = entries; e; e = e->next) {
            if (e->interval == 0) continue;
            e->elapsed += credit;
            if (e->elapsed >= e->interval) {
                // Taken only when free: waiting here would make the driver lock wait on
                // a connection's network wait. Holding it keeps the entry registered.
                if (due_count < DUE_PER_ROUND && e->conn->lock.try_lock()) {
                    e->elapsed = 0;
                    due[due_count++] = {e->conn, e->socket, e->flags};
                } else {
                    e->elapsed = e->interval - 1;
                }
            }
            int32_t remaining = e->interval - e->elapsed;
            if (next < 0 || remaining < next) next = remaining;
        }
        credit = next < 0 ? 0 : next;
        driver_unlock();
        for (int i = 0; i < due_count; ++i) {
            tcp_send(due[i].socket, "ALIVEACK", 8, due[i].flags, SEND_TIMEOUT);
            due[i].conn->lock.unlock();
        }
        wait_event(next);
    }
    return nullptr;
}

// Ends the thread; the caller holds no driver lock level that the thread would wait for.
void join_thread() {
    if (!thread_exists) return;
    pthread_join(thread, nullptr);
    thread_exists = false;
}

// Unloading the library (or the process ending) with the thread still running would
// leave it executing unmapped code: stop it first.
__attribute__((destructor)) void keepalive_unload() {
    if (!thread_exists) return;
    LockRelease let_in(the_driver_lock());
    driver_lock();
    stop_requested = true;
    driver_unlock();
    signal_event();
    join_thread();
}
}  // namespace

int keepalive_register(ConnHandle* conn, int64_t sock, int32_t flags, int32_t interval, DiagArea* diag) {
    DriverLock hold;
    make_event();
    if (!thread_exists) {
        stop_requested = false;
        // The thread takes no signals meant for the application.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        int rc = pthread_create(&thread, nullptr, keepalive_main, nullptr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (rc != 0) {
            diag_add(diag, diag::unable_to_connect, "CreateThread failed", rc);
            return -1;
        }
        pthread_setname_np(thread, "qd-keepalive");
        thread_exists = true;
    }
    KeepAliveEntry* e = entries;
    while (e && e->interval != 0) e = e->next;
    if (!e) {
        e = static_cast<KeepAliveEntry*>(heap_alloc(sizeof(KeepAliveEntry), true));
        if (!e) {
            diag_add(diag, diag::no_memory);
            return -1;
        }
        e->next = entries;
        entries = e;
    }
    e->conn = conn;
    e->socket = sock;
    e->flags = flags;
    e->elapsed = 0;
    e->interval = interval;
    signal_event();
    conn->keepalive_entry = e;
    return 0;
}

void keepalive_release(ConnHandle* conn) {
    if (!conn->keepalive_entry) return;
    DriverLock hold;
    conn->keepalive_entry->interval = 0;
    conn->keepalive_entry = nullptr;
}

void keepalive_stop() {
    stop_requested = true;
    for (KeepAliveEntry* e = entries; e; e = e->next) e->interval = 0;
    signal_event();
    if (thread_exists) {
        LockRelease let_in(the_driver_lock());
        join_thread();
    }
    while (KeepAliveEntry* e = entries) {
        entries = e->next;
        heap_free(e);
    }
}

bool keepalive_running() {
    return thread_exists;
}
