/*
 * Splits request data into blank-separated tokens in one left-to-right pass. A pair of double
 * quotes yields one empty token, as in TABLES "". An unclosed quote runs to the end of the data.
 */
#include "wire/tokens.h"

namespace qd {

std::vector<std::string> parse_tokens(std::string_view data) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') ++i;
        if (i >= data.size()) break;
        std::string token;
        bool quoted = false;
        while (i < data.size() && (quoted || data[i] != ' ')) {
            char c = data[i];
            // A backslash as the very last character has nothing to escape, so it is kept as
            // itself.
            if (c == '\\' && i + 1 < data.size()) {
                token.push_back(data[i + 1]);
                i += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else {
                token.push_back(c);
                ++i;
            }
        }
        out.push_back(std::move(token));
    }
    return out;
}

}  // namespace qd
