#include "sql/translate.h"

#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qd {

namespace {

// Reads a literal that starts at text[i] == '\''; returns the index after it, or npos when the
// text ends inside it. `has_nul` tells whether the value holds a NUL.
size_t scan_literal(std::string_view text, size_t i, bool* has_nul) {
    ++i;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::string_view::npos;
            if (has_nul && text[i + 1] == '\0') *has_nul = true;
            i += 2;
        } else if (c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            if (has_nul && c == '\0') *has_nul = true;
            ++i;
        }
    }
    return std::string_view::npos;
}

// Writes the literal text[begin, end) (as scan_literal found it) as an SQLite literal, and its
// value into t.values.
void emit_literal(std::string_view text, size_t begin, size_t end, bool has_nul, Translation& t) {
    Translation::Literal lit{t.sql.size(), 0, t.values.size(), 0};
    if (has_nul) t.sql += "(";
    t.sql.push_back('\'');
    for (size_t i = begin + 1; i + 1 < end; ++i) {
        // A run of characters that stand for themselves goes across whole.
        size_t run = i;
        while (run + 1 < end && text[run] != '\\' && text[run] != '\'' && text[run] != '\0') ++run;
        if (run > i) {
            t.sql.append(text.data() + i, run - i);
            t.values.append(text.data() + i, run - i);
            i = run - 1;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || (c == '\'' && text[i + 1] == '\'')) c = static_cast<unsigned char>(text[++i]);
        if (c == 0) {
            t.sql += "'||char(0)||'";
            t.values.push_back('\0');
        } else if (c == '\'') {
            t.sql += "''";
            t.values.push_back('\'');
        } else {
            // Request text is UTF-8 already.
            t.sql.push_back(static_cast<char>(c));
            t.values.push_back(static_cast<char>(c));
        }
    }
    t.sql.push_back('\'');
    if (has_nul) t.sql += ")";
    lit.end = t.sql.size();
    lit.value_len = t.values.size() - lit.value_pos;
    t.literals.push_back(lit);
}

void append_text(std::string& out, std::string_view text) {
    out.append(text);  // request text is UTF-8 already
}

// Characters that end a run of plain text: a literal, a comment, a quoted identifier may start.
constexpr char RUN_END_CHARS[] = {'\'', '-', '/', '"', '`', '[', '\0'};
constexpr std::array<bool, 256> RUN_END = [] {
    std::array<bool, 256> t{};
    for (char c : RUN_END_CHARS) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Where the run of plain text from text[i] ends: the first RUN_END character, or the end.
size_t run_end(std::string_view text, size_t i) {
#ifdef __SSE2__
    // Sixteen characters at a time, as most of a statement is plain text.
    while (text.size() - i >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        __m128i hits = _mm_setzero_si128();
        for (char c : RUN_END_CHARS) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i < text.size() && !RUN_END[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

// Skips a comment starting at text[i]; literals inside it are skipped whole (the driver's view).
// Returns the index after the comment, or npos for an unterminated literal inside it.
size_t skip_comment(std::string_view text, size_t i) {
    bool block = text[i] == '/';
    i += 2;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'') {
            i = scan_literal(text, i, nullptr);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (!block && c == '\n') return i + 1;
        if (block && c == '*' && i + 1 < text.size() && text[i + 1] == '/') return i + 2;
        ++i;
    }
    return i;
}

// A quoted identifier starting at text[i]; returns the index after it, or npos.
size_t scan_identifier(std::string_view text, size_t i, bool& apostrophe) {
    char close = text[i] == '[' ? ']' : text[i];
    ++i;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'') apostrophe = true;
        if (c == '\0') apostrophe = true;
        if (c == close) {
            if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

void translate_sql(std::string_view text, Translation& t) {
    t.ok = false;
    t.sql.clear();
    t.state.clear();
    t.message.clear();
    t.literals.clear();
    t.values.clear();
    t.sql.reserve(text.size() + 16);
    auto refuse = [&t](const char* state, const char* message) {
        t.state = state;
        t.message = message;
    };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'') {
            bool has_nul = false;
            size_t next = scan_literal(text, i, &has_nul);
            if (next == std::string_view::npos) return refuse("42000", "Syntax error: no closing apostrophe");
            emit_literal(text, i, next, has_nul, t);
            i = next;
        } else if ((c == '-' && i + 1 < text.size() && text[i + 1] == '-') ||
                   (c == '/' && i + 1 < text.size() && text[i + 1] == '*')) {
            size_t next = skip_comment(text, i);
            if (next == std::string_view::npos) return refuse("42000", "Syntax error: no closing apostrophe");
            t.sql.push_back(' ');
            i = next;
        } else if (c == '"' || c == '`' || c == '[') {
            bool apostrophe = false;
            size_t next = scan_identifier(text, i, apostrophe);
            if (next == std::string_view::npos)
                return refuse("42000", "Syntax error: unterminated quoted identifier");
            if (apostrophe)
                return refuse("42000", "Syntax error: apostrophe or NUL inside a quoted identifier");
            append_text(t.sql, text.substr(i, next - i));
            i = next;
        } else if (c == '\0') {
            return refuse("42000", "Syntax error: NUL character outside a literal");
        } else {
            size_t start = i;
            i = run_end(text, i);
            if (i == start) ++i;  // a lone '-' or '/'
            append_text(t.sql, text.substr(start, i - start));
        }
    }
    t.ok = true;
}

Translation translate_sql(std::string_view text) {
    Translation t;
    translate_sql(text, t);
    return t;
}
}  // namespace qd
