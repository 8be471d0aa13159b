/*
 * Formats each message with a local timestamp and its level name and writes it to stderr as one
 * line. A mutex keeps lines from different threads whole, while the level is an atomic read
 * without the lock.
 */
#include "base/log.h"

#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qd {

namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::mutex g_mutex;
// Indexed by the LogLevel value, so its order must follow the enum.
const char* const NAMES[] = {"error", "warn", "info", "debug"};
}  // namespace

void log_set_level(LogLevel level) {
    g_level = static_cast<int>(level);
}

bool log_enabled(LogLevel level) {
    // A relaxed load: a level change need not be seen at once by other threads.
    return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

bool log_parse_level(const char* text, LogLevel& out) {
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(text, NAMES[i]) == 0) {
            out = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

void logf(LogLevel level, const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    // A longer message is cut to 1023 characters.
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm parts{};
    localtime_r(&tv.tv_sec, &parts);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Milliseconds come from the microsecond field: 123456 µs prints as .123.
    fprintf(stderr, "%s.%03d qdserver [%s] %s\n", stamp, static_cast<int>(tv.tv_usec / 1000),
            NAMES[static_cast<int>(level)], msg);
    fflush(stderr);
}

std::string log_safe(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 64))
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace qd
