// The tokens of a request's data (START, CONNECT, CATALOG arguments), as the driver writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Tokens separated by blanks: a backslash takes the next character literally, an unescaped double
// quote opens or closes a quoted run.
std::vector<std::string> parse_tokens(std::string_view data);

}  // namespace qd
