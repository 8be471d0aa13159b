// TEMPORARY stand-ins until the result description lands in driver/exec; delete this
// file and pending_describe.h then.
#include "catalog/pending_describe.h"

#include "protocol/protocol.h"

// Fails honestly, so SQLGetTypeInfo reports an error instead of an undescribed result.
int parse_column_description(StmtHandle*, DiagArea* diag, const char*, int32_t, uint32_t) {
    diag_add(diag, diag::general_error, "result description not available");
    return -1;
}

int release_open_result(StmtHandle* stmt) {
    if (!(stmt->state & STMT_OPEN_RESULT)) return 0;
    stmt->state &= ~STMT_OPEN_RESULT;
    return server_exchange(stmt->connection, stmt->server_statement_id, "DISCARD ", nullptr, 0, nullptr,
                           nullptr, nullptr) == REPLY_OK
               ? 0
               : -1;
}
