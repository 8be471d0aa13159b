// The connection-string grammar: "KEY=value" segments separated by ";", keys matched
// ignoring case, values taken as they stand (no braces, no escapes).
#include <strings.h>

#include <cctype>

#include "setup/setup.h"

namespace {
// Each name carries its "=" so that one case-blind compare checks both the key and its separator,
// and length counts that "=".
struct KeyName {
    ConnKey key;
    const char* name;  // with its "="
    int32_t length;
};
// Tried in this order for each leading letter.
constexpr KeyName key_names[] = {
    {KEY_CHARSET, "CHARSET=", 8},
    {KEY_DATABASE, "DATABASE=", 9},
    {KEY_DRIVER, "DRIVER=", 7},
    {KEY_DSN, "DSN=", 4},
    {KEY_ENCRYPTION, "ENCRYPTION=", 11},
    {KEY_FILEDSN, "FILEDSN=", 8},
    {KEY_LOCALPORT, "LOCALPORT=", 10},
    {KEY_PIPELINE, "PIPELINE=", 9},
    {KEY_PWD, "PWD=", 4},
    {KEY_SAVEFILE, "SAVEFILE=", 9},
    {KEY_SERVER, "SERVER=", 7},
    {KEY_SERVERPORT, "SERVERPORT=", 11},
    {KEY_TRIMTRAILINGBLANKS, "TRIMTRAILINGBLANKS=", 19},
    {KEY_UID, "UID=", 4},
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

// Fills out->entries by key from the first length bytes of text. A key given twice keeps its last
// segment, and keys not found stay empty after the reset.
void parse_connection_string(const char* text, int32_t length, ParsedConnString* out) {
    *out = {};
    if (!text || length <= 0) return;
    int32_t i = 0;
    while (i < length) {
        // Only blanks before a segment are skipped; blanks inside a value or after it stay part of
        // it.
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        int32_t end = i;
        while (end < length && text[end] != ';') ++end;
        const char* segment = text + i;
        const int32_t segment_length = end - i;
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(segment[0])));
        for (const KeyName& k : key_names) {
            // The first-letter test avoids most compares. Requiring more than the name's length
            // skips a key with an empty value, such as "DSN=;".
            if (k.name[0] != first || segment_length <= k.length) continue;
            if (strncasecmp(segment, k.name, k.length) != 0) continue;
            // Key and value point into text and are not NUL-terminated: for "DSN=abc;" the key is
            // "DSN" with length 3 and the value is "abc" with length 3.
            out->entries[k.key] = {segment, k.length - 1, segment + k.length, segment_length - k.length};
            break;
        }
        // Steps past the ";". A segment with no known key is ignored.
        i = end + 1;
    }
}
