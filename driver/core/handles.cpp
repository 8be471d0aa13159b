// SQLAllocHandle, SQLFreeHandle, SQLCancel and the handle lists.
#include <atomic>
#include <cstring>
#include <new>

#include "core/entry.h"
#include "core/heap.h"

namespace {
// Each successful environment allocation adds one and free_env takes one; reaching zero calls the
// last_environment_freed hook.
int32_t live_environments = 0;  // guarded by the driver lock
// The descriptor generation read by desc_generation and advanced by desc_changed; it is atomic
// because it is shared across connections that hold different locks.
std::atomic<uint64_t> generation{1};

// Native error codes of the HY000 records for damaged handle lists.
constexpr int32_t FAULT_NOT_ON_LIST = 1;
constexpr int32_t FAULT_DAMAGED_LINK = 2;

// The record comes zero-filled, so the lock is constructed in place here and destroyed explicitly
// in free_connection; only non-zero defaults are set.
void init_connection(ConnHandle* c, EnvHandle* env) {
    new (&c->lock) RecursiveLock;
    c->tag = TAG_DBC;
    c->environment = env;
    std::memset(c->connection_id, ' ', sizeof c->connection_id);
    c->access_mode = SQL_MODE_READ_WRITE;
    c->async_enable = SQL_ASYNC_ENABLE_OFF;
    c->autocommit = SQL_AUTOCOMMIT_ON;
    c->login_timeout = 15;
}

// The four descriptor pointers must already be assigned; current_apd and current_ard start on the
// implicit descriptors, which desc_release_explicit restores when an explicit one is freed.
void init_statement(StmtHandle* s, ConnHandle* conn) {
    s->tag = TAG_STMT;
    s->connection = conn;
    s->row_count = -1;
    std::memset(s->server_statement_id, ' ', sizeof s->server_statement_id);
    s->current_apd = s->implicit_apd;
    s->current_ard = s->implicit_ard;
    s->concurrency = SQL_CONCUR_READ_ONLY;
    s->cursor_scrollable = SQL_NONSCROLLABLE;
    s->cursor_sensitivity = SQL_UNSPECIFIED;
    s->cursor_type = SQL_CURSOR_FORWARD_ONLY;
    s->noscan = SQL_NOSCAN_OFF;
    s->retrieve_data = SQL_RD_ON;
    s->use_bookmarks = SQL_UB_OFF;
    s->rowset_size = 1;
    desc_init(s->implicit_apd, DESC_APP, SQL_DESC_ALLOC_AUTO);
    desc_init(s->implicit_ard, DESC_APP, SQL_DESC_ALLOC_AUTO);
    desc_init(s->ipd, DESC_IPD, SQL_DESC_ALLOC_AUTO);
    desc_init(s->ird, DESC_IRD, SQL_DESC_ALLOC_AUTO);
    // Only the IRD records its owning statement.
    s->ird->owner_statement = s;
    // Every descriptor knows its connection, whose lock its calls take.
    for (DescHandle* d : {s->implicit_apd, s->implicit_ard, s->ipd, s->ird}) d->owner_connection = conn;
}

// Accepts null, frees the records first, then marks the tag freed before giving the block back to
// the heap.
void free_descriptor(DescHandle* d) {
    if (!d) return;
    desc_release_records(d);
    d->tag = TAG_FREED;
    heap_free(d);
}

// A list walk longer than the number of live blocks can only be a cycle.
bool walk_exhausted(int32_t steps) {
    // Each step visits a distinct block unless the list loops; with 3 live blocks, a fourth step
    // proves a cycle and stops the walk.
    return steps > heap_live_blocks();
}

// Removes stmt from its connection's list; 0, or a fault code when it is not there.
int32_t unlink_statement(StmtHandle* stmt) {
    // Walks a pointer to each link, so removing the head and removing a middle node are the same
    // assignment. Every node's tag is checked; a mistagged node or a cycle gives
    // FAULT_DAMAGED_LINK, and reaching the end gives FAULT_NOT_ON_LIST.
    ConnHandle* conn = stmt->connection;
    if (!conn || conn->tag != TAG_DBC) return FAULT_DAMAGED_LINK;
    StmtHandle** link = &conn->statements;
    for (int32_t steps = 0; *link; link = &(*link)->next) {
        if ((*link)->tag != TAG_STMT || walk_exhausted(++steps)) return FAULT_DAMAGED_LINK;
        if (*link == stmt) {
            *link = stmt->next;
            stmt->next = nullptr;
            return 0;
        }
    }
    return FAULT_NOT_ON_LIST;
}

// The same walk as unlink_statement, over the explicit-descriptor chain.
int32_t unlink_descriptor(DescHandle* desc) {
    ConnHandle* conn = desc->owner_connection;
    if (!conn || conn->tag != TAG_DBC) return FAULT_DAMAGED_LINK;
    DescHandle** link = &conn->descriptors;
    for (int32_t steps = 0; *link; link = &(*link)->next_explicit) {
        if ((*link)->tag != TAG_DESC || walk_exhausted(++steps)) return FAULT_DAMAGED_LINK;
        if (*link == desc) {
            *link = desc->next_explicit;
            desc->next_explicit = nullptr;
            return 0;
        }
    }
    return FAULT_NOT_ON_LIST;
}

// Statements must be sane before a new one is linked in front of them.
bool statement_list_sane(ConnHandle* conn) {
    // Also checks each statement's back-pointer, so a statement of another connection found in
    // this list counts as damage.
    int32_t steps = 0;
    for (StmtHandle* s = conn->statements; s; s = s->next)
        if (s->tag != TAG_STMT || s->connection != conn || walk_exhausted(++steps)) return false;
    return true;
}

bool descriptor_list_sane(ConnHandle* conn) {
    int32_t steps = 0;
    for (DescHandle* d = conn->descriptors; d; d = d->next_explicit)
        if (d->tag != TAG_DESC || d->owner_connection != conn || walk_exhausted(++steps)) return false;
    return true;
}

// The one call that has no handle for the entry to lock.
SQLRETURN alloc_env(SQLHANDLE* out) {
    // Takes the driver lock directly, since there is no handle for odbc_entry to resolve. The
    // zero-filled record leaves odbc_version 0, which alloc_connection refuses until it is set.
    DriverLock lock;
    auto* env = static_cast<EnvHandle*>(heap_alloc(sizeof(EnvHandle), true));
    // No handle exists to carry a diagnostic, so out-of-memory is a bare SQL_ERROR and *out is
    // left as it was.
    if (!env) return SQL_ERROR;
    // There is no socket library to start on this platform; the count still drives
    // the keep-alive thread's stop.
    env->tag = TAG_ENV;
    ++live_environments;
    *out = env;
    return SQL_SUCCESS;
}

SQLRETURN alloc_connection(EnvHandle& env, SQLHANDLE* out) {
    // Both failures in this function record on the environment and set *out to a null connection
    // handle.
    if (env.odbc_version == 0) {
        diag_add(&env.diagnostics, diag::sequence_error,
                 "application must first call SQLSetEnvAttr with SQL_ATTR_ODBC_VERSION");
        *out = SQL_NULL_HDBC;
        return SQL_ERROR;
    }
    auto* conn = static_cast<ConnHandle*>(heap_alloc(sizeof(ConnHandle), true));
    if (!conn) {
        diag_add(&env.diagnostics, diag::no_memory_for, "for connection handle");
        *out = SQL_NULL_HDBC;
        return SQL_ERROR;
    }
    init_connection(conn, &env);
    *out = conn;
    return SQL_SUCCESS;
}

SQLRETURN alloc_statement(ConnHandle& conn, SQLHANDLE* out) {
    // All five blocks are allocated before any check, so one failed allocation frees all of them
    // and records a single out-of-memory error on the connection.
    auto* s = static_cast<StmtHandle*>(heap_alloc(sizeof(StmtHandle), true));
    DescHandle* d[4];
    for (auto& p : d) p = static_cast<DescHandle*>(heap_alloc(sizeof(DescHandle), true));
    if (!s || !d[0] || !d[1] || !d[2] || !d[3]) {
        heap_free(s);
        for (auto* p : d) heap_free(p);
        diag_add(&conn.diagnostics, diag::no_memory_for, "for statement handle");
        *out = SQL_NULL_HSTMT;
        return SQL_ERROR;
    }
    s->implicit_apd = d[0];
    s->implicit_ard = d[1];
    s->ipd = d[2];
    s->ird = d[3];
    init_statement(s, &conn);
    // The list is checked after init but before linking: on damage, stmt_release frees the
    // statement with its four descriptors and the list is left as it was.
    if (!statement_list_sane(&conn)) {
        stmt_release(s);
        diag_add(&conn.diagnostics, diag::general_error, "In SQLAllocHandle, SQL_HANDLE_STMT",
                 FAULT_DAMAGED_LINK);
        *out = SQL_NULL_HSTMT;
        return SQL_ERROR;
    }
    s->next = conn.statements;
    conn.statements = s;
    *out = s;
    return SQL_SUCCESS;
}

SQLRETURN alloc_descriptor(ConnHandle& conn, SQLHANDLE* out) {
    auto* d = static_cast<DescHandle*>(heap_alloc(sizeof(DescHandle), true));
    if (!d) {
        diag_add(&conn.diagnostics, diag::no_memory_for, "for descriptor handle");
        *out = SQL_NULL_HDESC;
        return SQL_ERROR;
    }
    // An explicit descriptor is an application descriptor with SQL_DESC_ALLOC_USER, which
    // free_descriptor_handle requires before it will free one.
    desc_init(d, DESC_APP, SQL_DESC_ALLOC_USER);
    d->owner_connection = &conn;
    if (!descriptor_list_sane(&conn)) {
        free_descriptor(d);
        diag_add(&conn.diagnostics, diag::general_error, "In SQLAllocHandle, SQL_HANDLE_DESC",
                 FAULT_DAMAGED_LINK);
        *out = SQL_NULL_HDESC;
        return SQL_ERROR;
    }
    d->next_explicit = conn.descriptors;
    conn.descriptors = d;
    *out = d;
    return SQL_SUCCESS;
}

// The environment block is returned before the counter changes; the count is decremented only
// while positive, and the hook runs on the step from one to zero.
SQLRETURN free_env(EnvHandle& env) {
    env.tag = TAG_FREED;
    heap_free(&env);
    if (live_environments > 0 && --live_environments == 0 && release_hooks.last_environment_freed)
        release_hooks.last_environment_freed();
    return SQL_SUCCESS;
}

SQLRETURN free_connection(ConnHandle& conn) {
    // Every string the connection owns goes with it, whether or not the application
    // disconnected first.
    free_owned_string(conn.current_catalog);
    free_owned_string(conn.data_source_name);
    free_owned_string(conn.user_name);
    free_owned_string(conn.translate_lib);
    free_owned_string(conn.exchange_area);
    if (Pipe* pipe = conn.pipe) {
        heap_free(pipe->out);
        heap_free(pipe->in);
        heap_free(pipe->entries);
        heap_free(pipe);
        conn.pipe = nullptr;
    }
    // The lock can be destroyed here because, with ENTRY_FREES, the entry holds the driver lock
    // rather than this connection's lock.
    conn.tag = TAG_FREED;
    conn.lock.~RecursiveLock();
    heap_free(&conn);
    return SQL_SUCCESS;
}

SQLRETURN free_statement(StmtHandle& s) {
    // The open result is discarded first; if the server refuses, the statement stays linked and
    // allocated with the record on its own diagnostics, which ENTRY_KEEP_DIAG keeps readable.
    if (!stmt_discard_open_result(s)) return SQL_ERROR;
    // An unlink fault also leaves the statement allocated, so the application can still read the
    // HY000 record from it.
    if (int32_t fault = unlink_statement(&s)) {
        diag_add(&s.diagnostics, diag::general_error, "In SQLFreeHandle, SQL_HANDLE_STMT", fault);
        return SQL_ERROR;
    }
    stmt_release(&s);
    return SQL_SUCCESS;
}

SQLRETURN free_descriptor_handle(DescHandle& d) {
    ConnHandle* conn = d.owner_connection;
    // Only user-allocated descriptors with a valid owning connection are freed; the refusal is
    // recorded on the descriptor.
    if (d.alloc_type != SQL_DESC_ALLOC_USER || !conn || conn->tag != TAG_DBC) {
        // Implicit descriptors belong to their statement and cannot be freed on their own.
        diag_add(&d.diagnostics, diag::implicit_descriptor);
        return SQL_ERROR;
    }
    // Faults from the release are recorded on the owning connection's diagnostics.
    return desc_release_explicit(&d, &conn->diagnostics) == 0 ? SQL_SUCCESS : SQL_ERROR;
}
}  // namespace

ReleaseHooks release_hooks{};

bool stmt_discard_open_result(StmtHandle& s) {
    // Nothing to do, and true, when no result is open or protocol/ has not registered the hook.
    if (!(s.state & STMT_OPEN_RESULT) || !release_hooks.discard_result) return true;
    // Clears the statement's diagnostics so that a refusal from the hook leaves its record as the
    // only one.
    diag_clear(&s.diagnostics);
    // Closed even when the server refuses the DISCARD: the statement is not left half open.
    s.state &= ~STMT_OPEN_RESULT;
    return release_hooks.discard_result(&s, &s.diagnostics) == 0;
}

int32_t environment_count() {
    return live_environments;
}

uint64_t desc_generation() {
    return generation.load(std::memory_order_acquire);
}

void desc_changed() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

void desc_init(DescHandle* d, DescKind kind, int16_t alloc_type) {
    // Advances the generation before any field changes, so anything worked out from descriptors is
    // recomputed.
    desc_changed();
    d->tag = TAG_DESC;
    d->kind = kind;
    d->alloc_type = alloc_type;
    // Application descriptors start with an array size of 1; IPD and IRD keep the zero fill.
    d->array_size = (kind == DESC_APP) ? 1 : 0;
    d->bind_type = SQL_BIND_BY_COLUMN;
}

void desc_release_records(DescHandle* d) {
    desc_changed();
    DescRecord* r = d->first_record;
    while (r) {
        DescRecord* next = r->next;
        heap_free(r->deferred_buffer);
        heap_free(r);
        r = next;
    }
    d->first_record = nullptr;
    d->count = 0;
}

void free_owned_string(char*& field) {
    heap_free(field);
    field = nullptr;
}

char* heap_strndup(const char* text, int32_t length) {
    // A negative length is taken as 0 and gives an empty string; length 3 allocates 4 bytes,
    // copies 3 and terminates at index 3.
    if (length < 0) length = 0;
    auto* s = static_cast<char*>(heap_alloc(length + 1, false));
    if (!s) return nullptr;
    if (length) std::memcpy(s, text, length);
    s[length] = '\0';
    return s;
}

void stmt_forget_read_ahead(StmtHandle* s) {
    if (Pipe* pipe = s->connection ? s->connection->pipe : nullptr) {
        // Walks the ring oldest first: with first 6, capacity 8 and count 4, it visits slots 6, 7,
        // 0 and 1.
        for (int32_t i = 0; i < pipe->count; ++i) {
            PipeEntry& e = pipe->entries[(pipe->first + i) % pipe->capacity];
            if (e.owner == s) {
                // The entry stays in the ring so its reply is still read off the socket in order,
                // but that reply is dropped and the entry no longer points at this statement.
                e.owner = nullptr;
                e.sink = SINK_DROP;
            }
        }
        if (pipe->follow_owner == s) pipe->follow_owner = nullptr;
    }
    if (ReadAhead* ra = s->read_ahead) {
        // The counters return to their empty state while the data buffer is kept.
        ra->head = ra->tail = 0;
        ra->in_flight = 0;
        ra->window = 0;
        ra->requested = ra->delivered = 0;
        ra->ended = ra->broken = ra->first_row = false;
    }
}

void stmt_release(StmtHandle* s) {
    // Entries in the connection's pipe must stop pointing at the statement before its memory is
    // freed.
    stmt_forget_read_ahead(s);
    if (s->read_ahead) heap_free(s->read_ahead->data);
    heap_free(s->read_ahead);
    // Only the implicit descriptors are freed; an explicit descriptor in current_apd or
    // current_ard stays on the connection's list.
    free_descriptor(s->implicit_apd);
    free_descriptor(s->implicit_ard);
    free_descriptor(s->ipd);
    free_descriptor(s->ird);
    heap_free(s->sql_text);
    heap_free(s->row_buffer);
    heap_free(s->bound_plan);
    s->tag = TAG_FREED;
    heap_free(s);
}

int desc_release_explicit(DescHandle* desc, DiagArea* diag) {
    ConnHandle* conn = desc->owner_connection;
    int32_t steps = 0;
    // Statements that use the descriptor are first moved back to their implicit descriptors, and
    // only then is it unlinked; a damaged statement list gives -1 before any unlink.
    for (StmtHandle* s = conn->statements; s; s = s->next) {
        if (s->tag != TAG_STMT || walk_exhausted(++steps)) {
            diag_add(diag, diag::general_error, "In SQLFreeHandle, SQL_HANDLE_DESC", FAULT_DAMAGED_LINK);
            return -1;
        }
        if (s->current_apd == desc) s->current_apd = s->implicit_apd;
        if (s->current_ard == desc) s->current_ard = s->implicit_ard;
    }
    if (int32_t fault = unlink_descriptor(desc)) {
        diag_add(diag, diag::general_error, "In SQLFreeHandle, SQL_HANDLE_DESC", fault);
        return -1;
    }
    free_descriptor(desc);
    return 0;
}

void conn_release_children(ConnHandle* conn) {
    // Each pass detaches the head before releasing it, so the loop ends when the list is empty.
    while (StmtHandle* s = conn->statements) {
        conn->statements = s->next;
        stmt_release(s);
    }
    while (DescHandle* d = conn->descriptors) {
        conn->descriptors = d->next_explicit;
        free_descriptor(d);
    }
}

QD_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // A null output pointer with a known handle kind is refused before anything is allocated.
    if (!output && type >= SQL_HANDLE_ENV && type <= SQL_HANDLE_DESC) return SQL_ERROR;
    switch (type) {
        case SQL_HANDLE_ENV:
            return alloc_env(output);
        case SQL_HANDLE_DBC:
            // ENTRY_KEEP_DIAG stops the entry from clearing the diagnostics; the body clears them
            // itself while holding the lock.
            return odbc_entry<EnvHandle>(input, "SQLAllocHandle", ENTRY_KEEP_DIAG, [&](EnvHandle& env) {
                diag_clear(&env.diagnostics);
                return alloc_connection(env, output);
            });
        case SQL_HANDLE_STMT:
            return odbc_entry<ConnHandle>(input, "SQLAllocHandle, SQL_HANDLE_STMT", 0,
                                          [&](ConnHandle& conn) { return alloc_statement(conn, output); });
        case SQL_HANDLE_DESC:
            return odbc_entry<ConnHandle>(input, "SQLAllocHandle, SQL_HANDLE_DESC", 0,
                                          [&](ConnHandle& conn) { return alloc_descriptor(conn, output); });
        default:
            return SQL_SUCCESS;
    }
}

QD_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    // Freeing keeps the diagnostics of the handle: a failed free must stay readable.
    switch (type) {
        case SQL_HANDLE_ENV:
            // ENTRY_FREES keeps the entry from reading the handle after the body, and for a
            // connection makes it hold the driver lock instead of the connection's own.
            return odbc_entry<EnvHandle>(handle, "SQLFreeHandle", ENTRY_KEEP_DIAG | ENTRY_FREES, free_env);
        case SQL_HANDLE_DBC:
            return odbc_entry<ConnHandle>(handle, "SQLFreeHandle", ENTRY_KEEP_DIAG | ENTRY_FREES,
                                          free_connection);
        case SQL_HANDLE_STMT:
            return odbc_entry<StmtHandle>(handle, "SQLFreeHandle, SQL_HANDLE_STMT",
                                          ENTRY_KEEP_DIAG | ENTRY_FREES, free_statement);
        case SQL_HANDLE_DESC:
            return odbc_entry<DescHandle>(handle, "SQLFreeHandle, SQL_HANDLE_DESC",
                                          ENTRY_KEEP_DIAG | ENTRY_FREES, free_descriptor_handle);
        default:
            return SQL_SUCCESS;
    }
}

QD_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
    // Only drops the need-data bit; nothing is sent to the server.
    return odbc_entry<StmtHandle>(handle, "SQLCancel", 0, [](StmtHandle& s) {
        s.state &= ~STMT_NEED_DATA;
        return SQL_SUCCESS;
    });
}
