// Deadlines in milliseconds, as the waits of sockets and polls take them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qd {

// Milliseconds from now until `at`, at least 0.
inline int ms_until(std::chrono::steady_clock::time_point at) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

}  // namespace qd
