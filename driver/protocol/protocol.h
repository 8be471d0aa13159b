// The server protocol: framed request/reply exchange, its text fields, the session and
// the keep-alive thread.
#pragma once
#include <cstdint>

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

// One process-wide scratch area, used only under the driver lock: rewritten statement
// text is built here and the reply data of statement and fetch requests is read here.
inline constexpr int32_t EXCHANGE_AREA_SIZE = 65536;
extern char exchange_area[EXCHANGE_AREA_SIZE];

inline constexpr char NO_STATEMENT_ID[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// One framed request and its reply on the connection's socket. The caller holds the
// driver lock. reply may be null (all reply data is discarded); reply_length carries the
// capacity in and the announced length out.
int16_t server_exchange(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                        int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length);

// Reads a fixed-width decimal field: digits accumulate, blanks are skipped, a "-" anywhere
// makes the value negative. 0, or -1 when another byte was seen.
int parse_decimal_field(const char* text, int32_t length, int32_t* value);

// Stops the keep-alive thread and frees its list (last environment freed).
void keepalive_stop();
