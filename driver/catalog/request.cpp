// The data of CATALOG requests: names escaped and quoted into a fixed area that nothing
// an application passes can overrun.
#include <cstring>
#include <string_view>

#include "catalog/catalog.h"
#include "core/core.h"
#include "protocol/protocol.h"

namespace {
void name_too_long(DiagArea* diag, const char* argument) {
    diag_addf(diag, diag::invalid_string_length, "%s is too long", argument);
}

// Appends a blank (between items) and the bytes; false when they do not fit the area.
bool append(char (&area)[CATALOG_AREA_SIZE], int32_t& length, std::string_view bytes) {
    const int32_t blank = length > 0 ? 1 : 0;
    if (static_cast<int64_t>(length) + blank + static_cast<int64_t>(bytes.size()) > CATALOG_AREA_SIZE)
        return false;
    if (blank) area[length++] = ' ';
    std::memcpy(area + length, bytes.data(), bytes.size());
    length += static_cast<int32_t>(bytes.size());
    return true;
}
}  // namespace

int32_t build_catalog_request(char (&area)[CATALOG_AREA_SIZE], const char* word, const CatalogName* names,
                              int count, bool identifiers, const char* flag, DiagArea* diag) {
    int32_t length = 0;
    append(area, length, word);
    for (int i = 0; i < count; ++i) {
        const CatalogName& name = names[i];
        const char* text = name.text ? name.text : "";
        int32_t text_length = name.length;
        char escaped[CATALOG_ESCAPED_NAME_MAX];
        if (identifiers) {
            text_length = escape_pattern_chars(escaped, sizeof escaped, text, text_length);
            text = escaped;
        }
        // A name longer than the area cannot fit; anything shorter quotes to at most
        // 2 * length + 2 bytes, which the scratch holds.
        char quoted[2 * CATALOG_AREA_SIZE + 2];
        if (text_length < 0 || text_length > CATALOG_AREA_SIZE) {
            name_too_long(diag, name.argument);
            return -1;
        }
        const int32_t quoted_length = quote_token(quoted, text, text_length);
        if (!append(area, length, {quoted, static_cast<size_t>(quoted_length)})) {
            name_too_long(diag, name.argument);
            return -1;
        }
    }
    if (flag && !append(area, length, flag)) {
        name_too_long(diag, count > 0 ? names[count - 1].argument : word);
        return -1;
    }
    return length;
}
