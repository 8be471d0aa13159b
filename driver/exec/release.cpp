/*
 * Ends a statement's open server result by sending DISCARD for its server statement id; 0 on
 * success or when nothing is open, -1 otherwise.
 */
#include "exec/exec.h"
#include "protocol/protocol.h"

int release_open_result(StmtHandle* s) {
    if (!(s->state & STMT_OPEN_RESULT)) return 0;
    // Cleared before the exchange, so even a failed discard leaves the result marked closed.
    s->state &= ~STMT_OPEN_RESULT;
    return server_exchange(s->connection, s->server_statement_id, "DISCARD ", nullptr, 0, nullptr, nullptr,
                           nullptr) == REPLY_OK
               ? 0
               : -1;
}
