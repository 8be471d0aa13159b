// The server protocol: framed request/reply exchange, its text fields, the session and
// the keep-alive thread.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/handles.h"

enum ReplyKind : int16_t {
    REPLY_ERR = -2,
    REPLY_FAILED = -1,
    REPLY_OK = 1,
    REPLY_OKTRUNC = 2,
    REPLY_NONE = 3,
    REPLY_SET = 4,
    REPLY_SQL20000 = 5,
};

// Each connection's scratch area (ConnHandle::exchange_area), used under the connection's
// lock: rewritten statement text is built there and the reply data of statement and fetch
// requests is read there. It starts at EXCHANGE_AREA_SIZE and grows to what a request or
// reply needs, up to EXCHANGE_LIMIT (16 MiB): a longer request is refused before it is
// sent (54000), a longer reply closes the connection (08S01), nothing is ever cut.
inline constexpr int32_t EXCHANGE_AREA_SIZE = 65536;
inline constexpr int32_t EXCHANGE_LIMIT = 16 * 1024 * 1024;
// Makes the connection's area hold at least size bytes, keeping what it holds; false when
// size passes EXCHANGE_LIMIT or memory runs out.
bool exchange_area_reserve(ConnHandle* conn, int32_t size);

inline constexpr char NO_STATEMENT_ID[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// One framed request and its reply on the connection's socket, under the connection's
// lock. data is UTF-8 (a byte that starts no valid sequence goes as its Latin-1 character);
// the frame's length counts characters. The wait is bounded by the call's time limit (the
// entry sets it): a time-out records HYT00 (statement calls) or HYT01 and, like any failed
// read, closes the socket and leaves the connection dead. reply may be null (all reply data
// is discarded); reply_length carries the capacity in bytes in and the announced length (in
// characters) out, and must be given with a reply buffer (without it nothing is delivered).
// With reply_bytes the reply's UTF-8 is delivered as it came, whole characters only, and
// reply_bytes receives the bytes stored; without it each character is delivered as one byte
// (Latin-1, "?" for others), so delivered bytes and characters agree. Failures are recorded
// in diag (skipped when null).
int16_t server_exchange(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                        int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length,
                        int32_t* reply_bytes = nullptr);
// The same with the reply data read whole into conn->exchange_area, which grows by the bytes
// that arrive (up to EXCHANGE_LIMIT); *reply_length is the bytes stored (0 on failure). With
// reply_chars the UTF-8 is kept as it came and *reply_chars is the characters it holds;
// without it each character is one byte as above. A reply the area cannot take is a
// failure, never cut.
int16_t server_exchange_area(ConnHandle* conn, const char* statement_id, const char* command,
                             const char* data, int32_t data_length, DiagArea* diag, int32_t* reply_length,
                             int32_t* reply_chars = nullptr);

// Fixed-width decimal field: right-aligned, space-padded, "-" before the first digit; a
// value too wide keeps its lowest digits and no sign. width <= 0 writes nothing.
void format_decimal_field(int32_t value, char* field, int32_t width);
// A decimal field as read_decimal (core/decimal.h) reads it: 0, or -1 for a bad field;
// the value is stored either way.
int parse_decimal_field(const char* text, int32_t length, int32_t* value);
// Writes value as a protocol token (length -1 = NUL-terminated): "" when empty; a backslash
// before each backslash and double quote; a double quote before the first space and one at
// the end when such a space exists. dest needs room for 2 * length + 2 bytes. Returns the
// bytes written (no NUL).
int32_t quote_token(char* dest, const char* value, int32_t length);

// The most a CONNECT payload (user, password and database, quoted) may take.
inline constexpr int32_t CONNECT_PAYLOAD_SIZE = 2048;

inline constexpr int32_t MAX_PIPELINE = 1024;

// What a connect attempt needs, resolved once by setup/ from the data source, the
// caller's values and the driver's settings: protocol reads no configuration.
struct ConnectSettings {
    std::string_view user, password, database;
    char host[256];      // NUL-terminated
    int32_t port;        // the server's main port
    bool listening;      // false: the server names a port for the session connection
    int32_t local_port;  // where the session connection is awaited; 0 = any
    bool encrypt;
    int32_t pipeline;  // requests that may be in flight, 1..MAX_PIPELINE
};

// Opens the session: HELLO, START, the session connection, CONNECT, keep-alive. 0, or -1
// with diagnostics on the connection. Does not change the connection state. The caller
// holds the connection's lock.
int session_connect(ConnHandle* conn, const ConnectSettings& settings);
// DISCNCT and close: the answer is awaited at most 3 s (less with a shorter connection
// time-out) and the socket is closed whatever comes. 0 when acknowledged, when the wait
// ended or when the connection was already dead; -1 with the server's refusal.
int session_disconnect(ConnHandle* conn);
// The undo of a connect that SQLConnect and SQLDriverConnect share: names freed, session
// ended when there is one, statements and explicit descriptors freed, state 0.
int connection_disconnect(ConnHandle* conn);

// Stops the keep-alive thread and frees its list (last environment freed). The caller
// holds the driver lock, which is given up completely while the thread ends.
void keepalive_stop();

// Sends DISCARD for the statement's server result, failures recorded in diag (may be null);
// the caller keeps the statement's state. 0, or -1 when the server did not take it.
int discard_result(StmtHandle* stmt, DiagArea* diag);
// Whether the keep-alive thread exists.
bool keepalive_running();

// Requests posted ahead of their replies on a pipelined connection (Pipeline above 1), for a
// caller that has several to send (parameter arrays). The caller holds the lock, keeps
// within server_post_room, and collects the replies of its posts in the order it posted them.
//
// How many requests may be posted before a reply must be collected.
int32_t server_post_room(ConnHandle* conn);
// Queues one request; it leaves with the next collect (or when the queue is full). 0, or -1
// with a record (the request was not queued).
int server_post(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                int32_t data_length, DiagArea* diag);
// Whether bytes of the next reply have already been received, so that collecting it sends
// nothing and waits, if at all, only for the rest of a reply already on its way.
bool server_reply_arrived(const ConnHandle* conn);
// Sends what is queued and reads replies until the oldest posted request's, which is read
// into the exchange area as server_exchange_area reads it (*reply_length its bytes); replies
// of other owners in between go where they belong.
int16_t server_collect_area(ConnHandle* conn, DiagArea* diag, int32_t* reply_length);

// Read-ahead on a pipelined connection (Pipeline above 1). The caller holds the lock.
//
// The next request the connection sends is followed by a request for the first row of the
// result it opens ("GETROWN " for the statement id "********"), its reply kept for s.
void request_first_row(StmtHandle* s);
// The statement's next row in forward order: keeps up to the pipeline's number of row
// requests in flight and serves their replies in order. 1 with the row's bytes and
// characters (valid until the next call for s), 0 when there is no row, -1 with the error
// recorded in diag (a row's own error when the application reaches that row).
int read_ahead_next(StmtHandle* s, DiagArea* diag, const char** row, int32_t* bytes, int32_t* chars);
// Drops the rows read ahead and not reached, and puts the server's cursor back on the
// application's current row (its reply is not awaited). 0, or -1 when the request could not be sent.
int read_ahead_restore(StmtHandle* s, DiagArea* diag);
