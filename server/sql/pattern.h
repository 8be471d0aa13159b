// Catalog search patterns.
#pragma once

#include <string_view>

namespace qd {

// ODBC search pattern: "%" any run, "_" any one character, backslash escapes; ASCII case ignored.
bool pattern_match(std::string_view pattern, std::string_view name);

}  // namespace qd
