#include <algorithm>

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

int parse_decimal_field(const char* text, int32_t length, int32_t* value) {
    int64_t v = 0;
    bool negative = false, bad = false;
    for (int32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
        else if (c == '-') negative = true;
        else if (c != ' ') bad = true;
    }
    *value = static_cast<int32_t>(negative ? -v : v);
    return bad ? -1 : 0;
}
