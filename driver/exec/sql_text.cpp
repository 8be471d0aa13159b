// Storing, scanning and rewriting statement text; SQLNativeSql.
#include <climits>
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/text_scan.h"
#include "protocol/protocol.h"

using namespace exec_detail;

namespace {
constexpr int MAX_ESCAPE_DEPTH = 32;

enum EscapeKind : uint8_t { ESC_OTHER, ESC_DATE, ESC_TIME, ESC_TIMESTAMP, ESC_OUTER_JOIN, ESC_ESCAPE };

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Identifier characters, so that a keyword is only found where a word starts (bytes of
// multi-byte characters count as letters).
bool is_word_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

void no_closing_apostrophe(DiagArea* diag) {
    diag_add(diag, diag::syntax, "no closing apostrophe");
}

EscapeKind escape_kind(const char* kw, int32_t n) {
    if (n == 1 && (kw[0] == 'd' || kw[0] == 'D')) return ESC_DATE;
    if (n == 1 && (kw[0] == 't' || kw[0] == 'T')) return ESC_TIME;
    if (n == 2 && equals_nocase(kw, "ts", 2)) return ESC_TIMESTAMP;
    if (n == 2 && equals_nocase(kw, "oj", 2)) return ESC_OUTER_JOIN;
    if (n == 6 && equals_nocase(kw, "escape", 6)) return ESC_ESCAPE;
    return ESC_OTHER;
}

// Index just past the apostrophe literal that starts at i, or -1 when it is not closed.
// A backslash takes the next character with it; '' inside a literal is an escaped apostrophe.
int32_t skip_literal(const char* t, int32_t n, int32_t i) {
    if (i + 1 < n && t[i + 1] == '\'') return i + 2;
    for (++i; i < n;) {
        if (t[i] == '\\') {
            i += 2;
        } else if (t[i] == '\'') {
            if (i + 1 < n && t[i + 1] == '\'') {
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            ++i;
        }
    }
    return -1;
}

// A marker or brace inside a comment or a quoted identifier is not one: putting a literal
// there would let a value reach the server outside its quotes. Index past the construct,
// or i itself when none starts there.
int32_t skip_comment_or_identifier(const char* t, int32_t n, int32_t i) {
    if (t[i] == '-' && i + 1 < n && t[i + 1] == '-') {
        while (i < n && t[i] != '\n') ++i;
        return i;
    }
    if (t[i] == '/' && i + 1 < n && t[i + 1] == '*') {
        for (i += 2; i < n; ++i)
            if (t[i] == '*' && i + 1 < n && t[i + 1] == '/') return i + 2;
        return n;
    }
    if (t[i] == '"') {
        for (++i; i < n; ++i) {
            if (t[i] != '"') continue;
            if (i + 1 < n && t[i + 1] == '"') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return n;
    }
    return i;
}
}  // namespace

void exec_detail::report_text_overflow(DiagArea* diag) {
    diag_addf(diag, diag::program_limit, "statement text longer than %d bytes after rewriting",
              EXCHANGE_LIMIT);
}

bool exec_detail::tb_grow(TextBuilder* b, const char** p, int32_t n) {
    ConnHandle* conn = b->area_of;
    if (n < 0 || !conn || n > EXCHANGE_LIMIT - b->length || conn->exchange_area != b->data) {
        b->overflow = true;
        return false;
    }
    const char* old = b->data;
    const bool inside = *p >= old && *p < old + b->capacity;
    if (!exchange_area_reserve(conn, b->length + n)) {
        b->overflow = true;
        return false;
    }
    if (inside) *p = conn->exchange_area + (*p - old);
    b->data = conn->exchange_area;
    b->capacity = conn->exchange_capacity;
    return true;
}

int store_sql_text(StmtHandle* s, const char* text, int32_t length) {
    DiagArea* diag = &s->diagnostics;
    if (!text || length < 0) length = 0;
    while (length > 0 && is_trailing_space(text[length - 1])) --length;
    if (length >= s->sql_capacity) {
        if (length > INT32_MAX - 1024) {
            diag_add(diag, diag::no_memory);
            return -1;
        }
        int32_t capacity = (length + 256 + 511) / 512 * 512;
        void* grown = s->sql_text ? heap_realloc(s->sql_text, capacity, false) : heap_alloc(capacity, false);
        if (!grown) {
            diag_add(diag, diag::no_memory);
            return -1;
        }
        s->sql_text = static_cast<char*>(grown);
        s->sql_capacity = capacity;
    }
    if (length) std::memcpy(s->sql_text, text, static_cast<size_t>(length));
    s->sql_length = length;

    char* t = s->sql_text;
    for (int32_t i = 0; i < length;) {
        if (t[i] != '\'') {
            ++i;
            continue;
        }
        if (i + 1 < length && t[i + 1] == '\'') {
            i += 2;
            continue;
        }
        bool closed = false;
        for (++i; i < length && !closed;) {
            if (t[i] == '\\') {
                i += 2;
            } else if (t[i] == '\'') {
                if (i + 1 < length && t[i + 1] == '\'') {
                    t[i] = '\\';  // the server's dialect escapes with a backslash
                    i += 2;
                } else {
                    ++i;
                    closed = true;
                }
            } else {
                ++i;
            }
        }
        if (!closed) {
            no_closing_apostrophe(diag);
            return -1;
        }
    }
    return 0;
}

int next_token(const char* text, int32_t length, int32_t* start, int32_t* token_length) {
    if (!text || length < 0) length = 0;
    int32_t i = 0;
    while (i < length && is_token_space(text[i])) ++i;
    const int32_t begin = i;
    bool in_literal = false;
    while (i < length) {
        char c = text[i];
        if (in_literal && c == '\\') {
            i += 2;
            continue;
        }
        if (c == '\'') {
            in_literal = !in_literal;
        } else if (!in_literal && is_token_space(c)) {
            break;
        }
        ++i;
    }
    if (i > length) i = length;
    *start = begin;
    *token_length = i - begin;
    return *token_length > 0 ? 1 : 0;
}

int find_keyword(const char* keyword, int32_t keyword_length, const char* text, int32_t length,
                 int32_t* position) {
    if (!text || length < 0) length = 0;
    bool in_literal = false;
    for (int32_t i = 0; keyword_length > 0 && i < length; ++i) {
        char c = text[i];
        if (in_literal) {
            // An escaped apostrophe must not end the literal: a parameter value such as
            // \' WHERE CURRENT OF C1 stays inside its quotes.
            if (c == '\\') {
                ++i;
            } else if (c == '\'') {
                in_literal = false;
            }
            continue;
        }
        if (c == '\'') {
            in_literal = true;
            continue;
        }
        if (length - i < keyword_length) break;
        if ((i > 0 && is_word_char(text[i - 1])) || !equals_nocase(text + i, keyword, keyword_length))
            continue;
        if (i + keyword_length == length || is_token_space(text[i + keyword_length])) {
            *position = i;
            return 1;
        }
    }
    *position = length;
    return 0;
}

StatementKind classify_statement(const char* text, int32_t length) {
    int32_t start = 0, n = 0;
    if (!next_token(text, length, &start, &n)) return KIND_OTHER;
    const char* t = text + start;
    if (n == 4 && equals_nocase(t, "DROP", 4)) return KIND_DROP;
    if (n == 5 && equals_nocase(t, "ALTER", 5)) return KIND_ALTER;
    if (n == 6 && equals_nocase(t, "UPDATE", 6)) return KIND_UPDATE;
    if (n == 6 && equals_nocase(t, "DELETE", 6)) return KIND_DELETE;
    if (n == 6 && equals_nocase(t, "CREATE", 6)) return KIND_CREATE;
    return KIND_OTHER;
}

int recognise_positioned(StmtHandle* s, DiagArea* diag, const char* text, int32_t length, StatementKind kind,
                         PositionedCommand* out) {
    *out = PositionedCommand{nullptr, nullptr, 0};
    if (kind != KIND_UPDATE && kind != KIND_DELETE) return 0;
    int32_t start = 0, n = 0;
    if (!next_token(text, length, &start, &n)) return 0;
    const int32_t from = start + 6;
    int32_t where = 0;
    if (from > length || !find_keyword("WHERE", 5, text + from, length - from, &where)) return 0;
    where += from;

    int32_t at = where + 5;
    if (!next_token(text + at, length - at, &start, &n) || n != 7 ||
        !equals_nocase(text + at + start, "CURRENT", 7))
        return 0;
    at += start + n;
    if (!next_token(text + at, length - at, &start, &n) || n != 2 ||
        !equals_nocase(text + at + start, "OF", 2)) {
        diag_add(diag, diag::syntax, "missing keyword 'OF'");
        return -1;
    }
    at += start + n;
    if (!next_token(text + at, length - at, &start, &n)) {
        diag_add(diag, diag::syntax, "missing cursor-name");
        return -1;
    }
    StmtHandle* target = find_cursor(s->connection, s, text + at + start, n);
    if (!target) {
        diag_add(diag, diag::syntax, "no matching cursor-name");
        return -1;
    }
    // A described-only or closed result leaves a stale server id: only an open result has a row.
    if (!(target->state & STMT_OPEN_RESULT)) {
        diag_add(diag, diag::syntax, "no current record");
        return -1;
    }
    out->target = target;
    out->command = kind == KIND_UPDATE ? "PSUPDATE" : "PSDELETE";
    out->text_length = kind == KIND_UPDATE ? where : 0;
    return 1;
}

namespace {
// The one walk over a statement's text that finds what the execution-time pass changes. The
// output is the input cut into pieces, in order: sink.piece(from, upto) copies input bytes,
// sink.marker(number) adds a marker's literal; false from either stops the walk (its record
// made). 1 when something was rewritten (the pieces are the whole output), 0 when the text
// goes unchanged (no piece was given), -1 with a record in diag.
template <class Sink>
int walk_text(const char* in, int32_t n, bool escapes, bool substitute_markers, DiagArea* diag, Sink& sink) {
    bool rewritten = false;
    int32_t copied_to = 0, parameter = 0;
    // Clauses deeper than the stack are kept as text, but still counted so braces pair up.
    EscapeKind open[MAX_ESCAPE_DEPTH];
    int32_t depth = 0;

    auto flush = [&](int32_t upto) {
        rewritten = true;
        return sink.piece(copied_to, upto);
    };

    for (int32_t i = 0; i < n;) {
        const char c = in[i];
        if (c == '\'') {
            i = skip_literal(in, n, i);
            if (i < 0) {
                no_closing_apostrophe(diag);
                return -1;
            }
            continue;
        }
        if (int32_t past = skip_comment_or_identifier(in, n, i); past != i) {
            i = past;
            continue;
        }
        if (c == '?' && substitute_markers) {
            if (!flush(i) || !sink.marker(++parameter)) return -1;
            copied_to = ++i;
            continue;
        }
        if (c == '{' && escapes) {
            int32_t k = i + 1;
            while (k < n && is_token_space(in[k])) ++k;
            const int32_t keyword = k;
            while (k < n && is_ascii_letter(in[k])) ++k;
            EscapeKind kind = depth < MAX_ESCAPE_DEPTH ? escape_kind(in + keyword, k - keyword) : ESC_OTHER;
            if (kind != ESC_OTHER) {
                if (!flush(i)) return -1;
                copied_to = kind == ESC_ESCAPE ? keyword : k;
            }
            if (depth < MAX_ESCAPE_DEPTH) open[depth] = kind;
            ++depth;
            i = k;
            continue;
        }
        if (c == '}' && escapes && depth > 0) {
            --depth;
            if (depth < MAX_ESCAPE_DEPTH && open[depth] != ESC_OTHER) {
                if (!flush(i)) return -1;
                copied_to = i + 1;
            }
            ++i;
            continue;
        }
        ++i;
    }
    if (!rewritten) return 0;
    return flush(n) ? 1 : -1;
}

// Writes the pieces into the connection's exchange area as they are found.
struct BuildSink {
    StmtHandle* s;
    DiagArea* diag;
    const char* in;
    TextBuilder out;
    const ResolvedParameter* parameters = nullptr;  // a plan's, by marker number - 1
    bool piece(int32_t from, int32_t upto) {
        tb_append(&out, in + from, upto - from);
        if (!out.overflow) return true;
        report_text_overflow(diag);
        return false;
    }
    bool marker(int32_t number) {
        if (parameters && parameters[number - 1].apd)
            return parameter_resolved_text(s, diag, parameters[number - 1], &out) == 0;
        return parameter_value_text(s, diag, number, &out) == 0;
    }
};

// Counts the pieces, or keeps them where there is room.
struct PlanSink {
    TextPiece* pieces;
    int32_t room;
    int32_t count = 0;
    int32_t markers = 0;
    bool piece(int32_t from, int32_t upto) { return add({from, upto - from, 0}); }
    bool marker(int32_t number) {
        markers = number;
        return add({0, 0, number});
    }
    bool add(TextPiece p) {
        if (count < room) pieces[count] = p;
        ++count;
        return true;
    }
};

// The exchange area as a builder for the text of one execution.
bool exchange_builder(StmtHandle* s, DiagArea* diag, TextBuilder* out) {
    ConnHandle* conn = s->connection;
    if (!exchange_area_reserve(conn, EXCHANGE_AREA_SIZE)) {
        diag_add(diag, diag::no_memory);
        return false;
    }
    *out = TextBuilder{conn->exchange_area, conn->exchange_capacity, 0, false, conn};
    return true;
}
}  // namespace

int rewrite_sql_text(StmtHandle* s, DiagArea* diag, const char** text, int32_t* length,
                     bool substitute_markers) {
    const char* in = *text;
    const int32_t n = (in && *length > 0) ? *length : 0;
    BuildSink sink{s, diag, in, {}};
    if (!exchange_builder(s, diag, &sink.out)) return -1;
    const int rc = walk_text(in, n, s->noscan != SQL_NOSCAN_ON, substitute_markers, diag, sink);
    if (rc <= 0) return rc;
    *text = sink.out.data;
    *length = sink.out.length;
    return 0;
}

int text_plan_open(StmtHandle* s, TextPlan* plan) {
    *plan = TextPlan{};
    const char* in = s->sql_text;
    const int32_t n = (in && s->sql_length > 0) ? s->sql_length : 0;
    const bool escapes = s->noscan != SQL_NOSCAN_ON;
    // Walked twice: once to count the pieces, once to keep them. A text the walk refuses has
    // no plan; each set's rewrite then reports it as a single execution would.
    PlanSink counting{nullptr, 0};
    const int rc = walk_text(in, n, escapes, true, nullptr, counting);
    if (rc < 0) return -1;
    plan->rewritten = rc > 0;
    if (!plan->rewritten) return 0;
    // The markers' parameters first, then the pieces: one block, each part aligned.
    const int64_t bytes = int64_t{counting.markers} * static_cast<int64_t>(sizeof(ResolvedParameter)) +
                          int64_t{counting.count} * static_cast<int64_t>(sizeof(TextPiece));
    if (bytes > INT32_MAX) return -1;
    void* block = heap_alloc(static_cast<int32_t>(bytes), false);
    if (!block) return -1;
    auto* parameters = static_cast<ResolvedParameter*>(block);
    auto* pieces = reinterpret_cast<TextPiece*>(parameters + counting.markers);
    for (int32_t i = 0; i < counting.markers; ++i) parameters[i].apd = nullptr;
    PlanSink keeping{pieces, counting.count};
    walk_text(in, n, escapes, true, nullptr, keeping);
    plan->parameters = parameters;
    plan->markers = counting.markers;
    plan->pieces = pieces;
    plan->count = counting.count;
    // The text before the first marker's literal, when one piece of the input: a first token
    // that ends inside it is every set's.
    if (plan->count >= 2 && pieces[0].marker == 0 && pieces[0].from == 0 && pieces[1].marker != 0) {
        int32_t start = 0, token = 0;
        if (next_token(in, pieces[0].length, &start, &token) && start + token < pieces[0].length) {
            plan->kind = classify_statement(in, pieces[0].length);
            plan->kind_fixed = true;
        }
    }
    return 0;
}

void text_plan_resolve(StmtHandle* s, TextPlan* plan) {
    for (int32_t i = 0; i < plan->markers; ++i)
        if (!parameter_resolve(s, i + 1, &plan->parameters[i])) plan->parameters[i].apd = nullptr;
}

int text_plan_rewrite(StmtHandle* s, const TextPlan& plan, DiagArea* diag, const char** text,
                      int32_t* length) {
    BuildSink sink{s, diag, *text, {}, plan.parameters};
    if (!exchange_builder(s, diag, &sink.out)) return -1;
    if (!plan.rewritten) return 0;
    for (int32_t i = 0; i < plan.count; ++i) {
        const TextPiece& p = plan.pieces[i];
        if (!(p.marker ? sink.marker(p.marker) : sink.piece(p.from, p.from + p.length))) return -1;
    }
    *text = sink.out.data;
    *length = sink.out.length;
    return 0;
}

void text_plan_close(TextPlan* plan) {
    heap_free(plan->parameters);
    *plan = TextPlan{};
}

QD_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* in_text, SQLINTEGER in_length,
                                         SQLCHAR* out_text, SQLINTEGER buffer_length,
                                         SQLINTEGER* out_length) {
    return odbc_entry<ConnHandle>(handle, "SQLNativeSql", 0, [&](ConnHandle& conn) -> SQLRETURN {
        if (!in_text) {
            diag_add(&conn.diagnostics, diag::null_pointer);
            return SQL_ERROR;
        }
        const char* text = reinterpret_cast<const char*>(in_text);
        int64_t length = in_length == SQL_NTS ? static_cast<int64_t>(std::strlen(text)) : in_length;
        if (length < 0 || (out_text && buffer_length < 0)) {
            diag_add(&conn.diagnostics, diag::invalid_string_length);
            return SQL_ERROR;
        }
        store_length(out_length, length);
        if (out_text &&
            copy_text_out(std::string_view(text, static_cast<size_t>(length)), out_text, buffer_length))
            diag_add(&conn.diagnostics, diag::truncated);
        return SQL_SUCCESS;
    });
}
