// The one shape of every exported function: check the handle's tag, take the lock its
// kind needs, clear its diagnostics, and keep C++ failures from crossing the C boundary.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <new>
#include <type_traits>

#include "core/diag.h"
#include "core/handles.h"
#include "core/lock.h"

// Marks an exported ODBC function; everything else in the library stays hidden, and the
// linker version script keeps the export list to exactly these.
#define QD_EXPORT extern "C" __attribute__((visibility("default")))

// Thrown by a bounds check that finds a malformed reply or a damaged handle list; the
// entry point turns it into HY000 "General error" with "In <routine>" as the detail.
struct InternalFault {
    int32_t code;
};

template <class H>
struct HandleTraits;
template <>
struct HandleTraits<EnvHandle> {
    static constexpr uint32_t tag = TAG_ENV;
};
template <>
struct HandleTraits<ConnHandle> {
    static constexpr uint32_t tag = TAG_DBC;
};
template <>
struct HandleTraits<StmtHandle> {
    static constexpr uint32_t tag = TAG_STMT;
};
template <>
struct HandleTraits<DescHandle> {
    static constexpr uint32_t tag = TAG_DESC;
};

template <class H>
inline H* handle_cast(SQLHANDLE h) {
    auto* p = static_cast<H*>(h);
    return (p && p->tag == HandleTraits<H>::tag) ? p : nullptr;
}

enum EntryFlags : unsigned {
    ENTRY_KEEP_DIAG = 2,  // the call must not clear the handle's diagnostics
    ENTRY_FREES = 4,      // the body may free the handle: nothing of it is read afterwards
};

// The lock a call on the handle holds for its whole body: the environment's calls the
// driver lock, everything of a connection (its statements and descriptors too) that
// connection's lock. A connection being freed holds the driver lock instead, since its
// own lock goes with it.
inline RecursiveLock& entry_lock(EnvHandle&, unsigned) {
    return the_driver_lock();
}
inline RecursiveLock& entry_lock(ConnHandle& c, unsigned flags) {
    return (flags & ENTRY_FREES) ? the_driver_lock() : c.lock;
}
inline RecursiveLock& entry_lock(StmtHandle& s, unsigned) {
    return s.connection->lock;
}
inline RecursiveLock& entry_lock(DescHandle& d, unsigned) {
    return d.owner_connection->lock;
}

// Which time limit bounds the exchanges of a call: a statement's query time-out, else the
// connection time-out. Set by the entry while it holds the connection's lock.
inline void entry_time_limit(EnvHandle&) {}
inline void entry_time_limit(ConnHandle& c) {
    c.call_timeout = c.connection_timeout;
    c.call_is_statement = false;
}
inline void entry_time_limit(StmtHandle& s) {
    s.connection->call_timeout = s.query_timeout;
    s.connection->call_is_statement = true;
}
inline void entry_time_limit(DescHandle& d) {
    entry_time_limit(*d.owner_connection);
}

// `routine` is the ODBC function the application called: an internal fault quotes it.
// This is the only place that catches internal faults. A body that succeeds after
// recording something (a warning, or a state such as 22001 that the call reports as one)
// gives SQL_SUCCESS_WITH_INFO, so bodies need not work that out themselves.
// The diagnostics are cleared under the lock: another thread may be adding to them.
template <class H, class F>
inline SQLRETURN odbc_entry(SQLHANDLE h, const char* routine, unsigned flags, F&& fn) {
    H* handle = handle_cast<H>(h);
    if (!handle) return SQL_INVALID_HANDLE;
    LockHold hold(entry_lock(*handle, flags));
    DiagArea& area = handle->diagnostics;
    if (!(flags & ENTRY_KEEP_DIAG)) diag_clear(&area);
    if (!std::is_same_v<H, ConnHandle> || !(flags & ENTRY_FREES)) entry_time_limit(*handle);
    const int32_t records_before = (flags & ENTRY_KEEP_DIAG) ? area.record_count : 0;
    try {
        SQLRETURN rc = fn(*handle);
        // Records are rare on the hot paths: test them first, and the return code only then.
        if (!(flags & ENTRY_FREES) && area.record_count > records_before) [[unlikely]] {
            if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
        }
        return rc;
    } catch (const std::bad_alloc&) {
        diag_add(&area, diag::no_memory);
    } catch (const InternalFault& fault) {
        diag_addf_native(&area, diag::general_error, fault.code, "In %s", routine);
    }
    return SQL_ERROR;
}

// Maps the internal convention (0 or a count on success, -1 on failure) onto an ODBC
// return code; the entry point adds SQL_SUCCESS_WITH_INFO for the warnings recorded.
inline SQLRETURN sql_result(int rc) {
    return rc < 0 ? SQL_ERROR : SQL_SUCCESS;
}
