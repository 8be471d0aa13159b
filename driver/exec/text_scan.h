// Small character helpers shared by the files of this folder (not part of its interface).
#pragma once
#include <cstdint>
#include <cstring>

#include "exec/exec.h"

namespace exec_detail {

// White space that separates tokens.
inline bool is_token_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool equals_nocase(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Grows a builder over a connection's exchange area to take n more bytes; false (and
// overflow set) past EXCHANGE_LIMIT or out of memory. *p is moved along when it points into
// the area.
bool tb_grow(TextBuilder* b, const char** p, int32_t n);

// Appends never write past capacity: the first append that does not fit sets overflow.
// Source and destination may overlap (a value can be formatted in the area's free tail).
inline bool tb_append(TextBuilder* b, const char* p, int32_t n) {
    if (b->overflow) return false;
    if (n < 0 || n > b->capacity - b->length) [[unlikely]] {
        if (!tb_grow(b, &p, n)) return false;
    }
    if (n) std::memmove(b->data + b->length, p, static_cast<size_t>(n));
    b->length += n;
    return true;
}

inline bool tb_put(TextBuilder* b, char c) {
    return tb_append(b, &c, 1);
}

// Records why a rewrite stopped when its output would not fit.
void report_text_overflow(DiagArea* diag);

}  // namespace exec_detail
