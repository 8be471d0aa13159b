// Logging to stderr with a level. Never pass passwords, SQL text or data values to it.
#pragma once

#include <string>
#include <string_view>

namespace qd {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void log_set_level(LogLevel level);
bool log_enabled(LogLevel level);
bool log_parse_level(const char* text, LogLevel& out);
void logf(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Text from a client, made safe for one log line: its first 64 characters, '?' for any that is
// not printable ASCII.
std::string log_safe(std::string_view text);

}  // namespace qd

#define QD_LOG(level, ...)                                                                            \
    do {                                                                                              \
        if (::qd::log_enabled(::qd::LogLevel::level)) ::qd::logf(::qd::LogLevel::level, __VA_ARGS__); \
    } while (0)
