// The records behind the ODBC handles. Plain structs, zero-filled from the driver heap;
// one init function per record sets the non-zero defaults.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/diag.h"
#include "core/lock.h"

struct KeepAliveEntry;
struct ConnHandle;
struct StmtHandle;

// Type tags in the first word of every handle: a null or foreign handle is refused.
inline constexpr uint32_t TAG_ENV = 0x51444556;   // "QDEV"
inline constexpr uint32_t TAG_DBC = 0x51444443;   // "QDDC"
inline constexpr uint32_t TAG_STMT = 0x51445354;  // "QDST"
inline constexpr uint32_t TAG_DESC = 0x51444453;  // "QDDS"
inline constexpr uint32_t TAG_FREED = 0xDEADF4EE;

// The descriptor handle and its records; desc/ holds what is done with them.
enum DescKind : int32_t { DESC_APP = 1, DESC_IPD = 2, DESC_IRD = 3 };

inline constexpr int DESC_NAME_SIZE = 33;  // 32 characters and a NUL

struct DescRecord {
    DescRecord* next;
    uint8_t in_use;

    // Application records: data collected by SQLPutData.
    char* deferred_buffer;
    int32_t deferred_mode;
    int32_t deferred_length;
    int32_t deferred_capacity;

    // Fields shared by the kinds (which kind keeps which is decided by the field tables).
    int16_t concise_type;
    void* data_ptr;
    int16_t datetime_interval_code;
    int32_t datetime_interval_precision;
    SQLLEN* indicator_ptr;
    uint32_t length;
    int32_t num_prec_radix;
    int64_t octet_length;
    SQLLEN* octet_length_ptr;
    int16_t precision;
    int16_t scale;
    int16_t type;

    // Implementation records.
    int32_t case_sensitive;
    int16_t fixed_prec_scale;
    const char* local_type_name;
    char name[DESC_NAME_SIZE];
    int16_t nullable;
    int16_t parameter_type;
    int16_t rowver;
    const char* type_name;
    int16_t unnamed;
    int16_t unsigned_;

    // Row descriptor records only.
    int16_t default_c_type;
    int32_t row_offset;  // in characters
    int32_t row_width;
    int32_t row_byte_offset;  // where the field lies in the current row when it is not plain ASCII
    int32_t row_byte_width;
    int32_t auto_unique_value;
    char base_column_name[DESC_NAME_SIZE];
    char base_table_name[DESC_NAME_SIZE];
    char catalog_name[2];
    int32_t display_size;
    char label[DESC_NAME_SIZE];
    char literal_prefix[2];
    char literal_suffix[2];
    char schema_name[2];
    int16_t searchable;
    char table_name[DESC_NAME_SIZE];
    int16_t updatable;
};

struct DescHandle {
    uint32_t tag;
    DescRecord* first_record;
    ConnHandle* owner_connection;
    StmtHandle* owner_statement;
    DescHandle* next_explicit;
    int32_t kind;
    int32_t dae_parameter;
    DiagArea diagnostics;
    int16_t alloc_type;
    SQLULEN array_size;
    SQLUSMALLINT* array_status_ptr;
    SQLLEN* bind_offset_ptr;
    int32_t bind_type;
    uint16_t count;
    SQLULEN* rows_processed_ptr;
};

// A process-wide count of descriptor changes: anything that may change a record or the record
// list moves it on (desc_record, which every writer goes through, desc_unbind, desc_init),
// so that what was worked out from descriptors can be kept while it stays the same.
uint64_t desc_generation();
void desc_changed();

// Sets the header defaults of a zero-filled descriptor of the given kind and allocation type.
void desc_init(DescHandle* desc, DescKind kind, int16_t alloc_type);
// Frees every record of a descriptor (and their data-at-execution buffers); count becomes 0.
void desc_release_records(DescHandle* desc);
struct EnvHandle {
    uint32_t tag;
    int32_t odbc_version;
    DiagArea diagnostics;
};

enum ConnState : int32_t { CONN_NOT_CONNECTED = 0, CONN_CONNECTED = 1, CONN_DRIVER_ONLY = 2 };

struct ConnHandle {
    uint32_t tag;
    EnvHandle* environment;
    struct StmtHandle* statements;
    DescHandle* descriptors;
    int32_t connection_state;
    int32_t server_version_major;
    int32_t server_version_minor;
    int32_t server_version_release;
    int64_t socket;  // 0 = never connected, -1 = closed
    int32_t transport_flags;
    uint8_t app_charset;        // AppCharset of SQL_C_CHAR text (Charset setting)
    bool trim_trailing_blanks;  // TrimTrailingBlanks setting
    KeepAliveEntry* keepalive_entry;
    char connection_id[8];
    char* data_source_name;
    char* user_name;
    DiagArea diagnostics;
    int32_t access_mode;
    int32_t async_enable;
    int32_t connection_dead;  // SQL_CD_TRUE once a failure closed the socket
    int32_t auto_ipd;         // always SQL_FALSE
    int32_t autocommit;
    int32_t connection_timeout;
    char* current_catalog;
    int32_t login_timeout;
    int32_t metadata_id;
    int32_t packet_size;
    void* quiet_mode;
    char* translate_lib;
    int32_t translate_option;
    int32_t txn_isolation;

    // Held across every exchange of the connection and by every call on it, its statements
    // and descriptors (the entry takes it).
    RecursiveLock lock;
    // The time limit of the call in progress (seconds, 0 = none) and whether it is a
    // statement's query time-out or the connection time-out; set by the entry.
    int32_t call_timeout;
    bool call_is_statement;
    // The connection's exchange area (protocol/ grows it; freed with the session).
    char* exchange_area;
    int32_t exchange_capacity;
    // A statement other than a query ran with autocommit off since the connection was made
    // or since the last SQLEndTran: the server committed it, so a rollback cannot be granted.
    bool changed_since_end_tran;
    // How many requests may be in flight at once (Pipeline setting; 1 = strict alternation)
    // and, above 1, the queues that carry them (protocol/ fills them, freed with the connection).
    int32_t pipeline;
    struct Pipe* pipe;
};

// Statement state bits.
enum : uint32_t {
    STMT_PREPARED = 0x01,
    STMT_NEED_DATA = 0x02,
    STMT_ON_ROW = 0x04,
    STMT_OPEN_RESULT = 0x10,
    STMT_COUNT_UNKNOWN = 0x20,
    STMT_HAS_RESULT = 0x40,
    STMT_EXECUTED = 0x80,
    RESULT_COLUMNS = 0x100,
    RESULT_TYPEINFO = 0x200,
    RESULT_PRIMARYKEYS = 0x400,
    RESULT_SPECIALCOLUMNS = 0x800,
    RESULT_STATISTICS = 0x1000,
    RESULT_TABLES = 0x2000,
    RESULT_TABLE_TYPES = 0x4000,  // with RESULT_TABLES: the list of table types, held by the driver
    RESULT_KINDS = RESULT_COLUMNS | RESULT_TYPEINFO | RESULT_PRIMARYKEYS | RESULT_SPECIALCOLUMNS |
                   RESULT_STATISTICS | RESULT_TABLES,
};

inline constexpr int CURSOR_NAME_SIZE = 25;

struct StmtHandle {
    uint32_t tag;
    ConnHandle* connection;
    StmtHandle* next;
    uint32_t state;
    int32_t sql_length;
    int32_t sql_capacity;
    char* sql_text;
    int32_t row_count;
    int32_t row_position;
    int32_t row_length;  // bytes
    int32_t row_capacity;
    bool row_multibyte;  // the row holds characters of more than one byte: fields by row_byte_*
    char* row_buffer;
    struct BoundPlan* bound_plan;  // the fetch's in-place conversions, worked out from the descriptors
    int16_t getdata_column;
    int32_t getdata_offset;
    char server_statement_id[8];
    char cursor_name[CURSOR_NAME_SIZE];
    DescHandle* implicit_apd;
    DescHandle* implicit_ard;
    DiagArea diagnostics;
    int16_t parameter_count;
    DescHandle* current_apd;
    DescHandle* current_ard;
    int32_t async_enable;
    int32_t concurrency;
    int32_t cursor_scrollable;
    int32_t cursor_sensitivity;
    int32_t cursor_type;
    int32_t enable_auto_ipd;
    void* fetch_bookmark_ptr;
    DescHandle* ipd;
    DescHandle* ird;
    int32_t keyset_size;
    int32_t max_length;
    int32_t max_rows;
    int32_t metadata_id;
    int32_t noscan;
    int32_t query_timeout;
    int32_t retrieve_data;
    int32_t row_number;
    int32_t simulate_cursor;
    int32_t use_bookmarks;
    // The block cursor (results/): SQL_ROWSET_SIZE, the rowset of SQLExtendedFetch, and where
    // the current rowset lies while the last fetch asked for more than one row.
    SQLULEN rowset_size;
    bool rowset_active;    // cleared with each new result
    int64_t rowset_start;  // first row of the current rowset
    SQLULEN rowset_step;   // the size it was fetched with: the step of the next SQL_FETCH_NEXT
    SQLULEN rowset_rows;   // rows it holds
    // A rowset leaves the server's cursor and the row buffer on its last row, not on the
    // application's current row (the rowset's first): they are put back only when something
    // needs them there, so that forward rowsets cost no extra request.
    int32_t cursor_parked_at;      // where the server's cursor stands instead; 0 = on row_position
    bool row_buffer_parked;        // the row buffer holds another row than row_position
    struct ReadAhead* read_ahead;  // rows asked for ahead of the application (Pipeline above 1)
};

// What a reply read while the driver waits for another one is for.
enum PipeSink : uint8_t {
    SINK_CALLER = 0,     // the request being awaited now
    SINK_DROP = 1,       // nobody: the reply is read and dropped
    SINK_ROW = 2,        // a row read ahead, into its statement's ReadAhead
    SINK_FIRST_ROW = 3,  // the first row sent with its EXECUTE: an error reply means nothing
};
struct PipeEntry {
    char sequence[8];
    PipeSink sink;
    StmtHandle* owner;  // the statement of a row sink; null once it is freed
};
// One connection's requests in flight, oldest first, and the bytes between them and the
// socket. Only the connection's lock holder touches it.
struct Pipe {
    char* out;  // framed requests not yet sent
    int32_t out_length, out_capacity;
    bool out_text;  // some of them need text mode's encoding (bytes beyond ASCII)
    char* in;       // bytes received and not yet taken, from in_start to in_end
    int32_t in_start, in_end, in_capacity;
    PipeEntry* entries;  // a ring of capacity entries
    int32_t first, count, capacity;
    // Where the scan of the reply at in_start stands, kept across reads of a long reply.
    int32_t scan_bytes;
    int64_t scan_begun;
    int32_t scan_pending;
    StmtHandle* follow_owner;  // the next request is followed by its first-row request
    int32_t out_frames;        // requests in out: a send that fails before any byte takes them back
};
// A statement's rows read ahead: entries (kind, bytes, characters, SQLSTATE, then the bytes)
// from head to tail, in the order the application will reach them.
struct ReadAhead {
    char* data;
    int32_t head, tail, capacity;
    int32_t in_flight;  // row requests sent for the statement and not yet answered
    int32_t window;     // how many it may have in flight now; grows up to the pipeline
    int64_t requested;  // row requests sent since the server's cursor was last where the application is
    int64_t delivered;  // of their replies, how many the application has reached
    bool ended;         // a reply said there are no rows after
    bool broken;        // the connection failed with requests in flight
    bool first_row;     // the request of the first row sent with the EXECUTE is among them
};

// The largest rowset and parameter array a statement takes; a larger size is lowered to it.
inline constexpr SQLULEN MAX_ARRAY_SIZE = 65536;

// What freeing handles needs from protocol/, which sits above core: protocol registers
// these when the library loads, so that core calls nothing above it.
struct ReleaseHooks {
    // Gives up a statement's open server result (DISCARD); 0, or -1 with a record in diag.
    int (*discard_result)(StmtHandle* stmt, DiagArea* diag);
    // Stops the keep-alive thread; called when the last environment is freed.
    void (*last_environment_freed)();
};
extern ReleaseHooks release_hooks;

// Sends DISCARD for the statement's open result, if it has one; false when the server
// did not take it (recorded on the statement).
bool stmt_discard_open_result(StmtHandle& stmt);

// Whether the statement's application asked for ODBC 2 behaviour (SQL_OV_ODBC2): the one
// check every subsystem uses.
inline bool odbc2_application(const StmtHandle& s) {
    return s.connection && s.connection->environment &&
           s.connection->environment->odbc_version == SQL_OV_ODBC2;
}

// Forgets the statement's rows read ahead and turns its requests in flight into ones
// whose replies are dropped.
void stmt_forget_read_ahead(StmtHandle* stmt);

// Process-wide count of live environments.
int32_t environment_count();

// Frees a statement and its implicit descriptors without any server traffic; the caller
// has unlinked it (used by disconnect, which drops every statement of a connection).
void stmt_release(StmtHandle* stmt);
// Unlinks and frees an explicit descriptor, putting statements that use it back on their
// implicit descriptors (used by SQLFreeHandle and by disconnect).
int desc_release_explicit(DescHandle* desc, DiagArea* diag);
// Frees every statement and explicit descriptor of a connection.
void conn_release_children(ConnHandle* conn);
// Frees a heap-owned string field and sets it to null.
void free_owned_string(char*& field);
// Copies text into a new heap string (NUL-terminated); null when out of memory.
char* heap_strndup(const char* text, int32_t length);
