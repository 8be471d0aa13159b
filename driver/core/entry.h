// The one shape of every exported function: check the handle's tag, clear its
// diagnostics, take the driver lock when asked, and keep C++ failures from crossing
// the C boundary.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <new>
#include <optional>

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
    ENTRY_LOCK = 1,       // the call touches shared state or the server
    ENTRY_KEEP_DIAG = 2,  // the call must not clear the handle's diagnostics
    ENTRY_FREES = 4,      // the body may free the handle: nothing of it is read afterwards
};

// `routine` is the ODBC function the application called: an internal fault quotes it.
// This is the only place that catches internal faults. A body that succeeds after
// recording something (a warning, or a state such as 22001 that the call reports as one)
// gives SQL_SUCCESS_WITH_INFO, so bodies need not work that out themselves.
template <class H, class F>
inline SQLRETURN odbc_entry(SQLHANDLE h, const char* routine, unsigned flags, F&& fn) {
    H* handle = handle_cast<H>(h);
    if (!handle) return SQL_INVALID_HANDLE;
    DiagArea& area = handle->diagnostics;
    if (!(flags & ENTRY_KEEP_DIAG)) diag_clear(&area);
    const int32_t records_before = (flags & ENTRY_KEEP_DIAG) ? area.record_count : 0;
    std::optional<DriverLock> guard;
    if (flags & ENTRY_LOCK) guard.emplace();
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
