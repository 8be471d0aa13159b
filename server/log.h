// Logging to stderr with a level. Never pass passwords, SQL text or data values to it.
#pragma once

namespace qd {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void log_set_level(LogLevel level);
bool log_enabled(LogLevel level);
bool log_parse_level(const char* text, LogLevel& out);
void logf(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qd

#define QD_LOG(level, ...)                                                                            \
    do {                                                                                              \
        if (::qd::log_enabled(::qd::LogLevel::level)) ::qd::logf(::qd::LogLevel::level, __VA_ARGS__); \
    } while (0)
