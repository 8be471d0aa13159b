// The one rule for text handed to an application buffer: the full length is reported,
// at most BufferLength - 1 characters and a NUL are stored.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

// Copies text into buf (when buf is non-null and buflen > 0). Returns true when the
// text did not fit (length >= buflen), which callers turn into 01004 where the call
// reports truncation.
inline bool copy_text_out(std::string_view text, void* buf, int64_t buflen) {
    bool truncated = static_cast<int64_t>(text.size()) >= buflen;
    if (buf && buflen > 0) {
        size_t n = truncated ? static_cast<size_t>(buflen - 1) : text.size();
        if (n) std::memcpy(buf, text.data(), n);
        static_cast<char*>(buf)[n] = '\0';
    }
    return truncated && (buf != nullptr);
}

// A count stored through an application's pointer, which need not be aligned for its type
// (some clients keep it inside a packed structure).
template <class T>
inline void store_unaligned(T* out, T value) {
    if (out) std::memcpy(out, &value, sizeof value);
}

template <class L>
inline void store_length(L* out, int64_t length) {
    if (out) *out = static_cast<L>(length);
}
