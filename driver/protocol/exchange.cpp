#include "protocol/protocol.h"

char exchange_area[EXCHANGE_AREA_SIZE];

// The framed exchange is not built yet: every request fails honestly, so callers take
// their error paths instead of believing something was sent.
int16_t server_exchange(ConnHandle*, const char*, const char*, const char*, int32_t, DiagArea* diag, char*,
                        int32_t*) {
    diag_add(diag, diag::link_failure, "server exchange not available");
    return REPLY_FAILED;
}

void keepalive_stop() {}
