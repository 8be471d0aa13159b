#include "sqltext.h"

#include <sqlite3.h>
#include <strings.h>

#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cctype>
#include <cstring>

#include "wire.h"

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

// The C locale's classes, without a call per character (the server never sets a locale).
bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool ascii_alpha(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool ascii_alnum(unsigned char c) {
    return ascii_alpha(c) || ascii_digit(c);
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

std::vector<std::string> parse_tokens(std::string_view data) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') ++i;
        if (i >= data.size()) break;
        std::string token;
        bool quoted = false;
        while (i < data.size() && (quoted || data[i] != ' ')) {
            char c = data[i];
            if (c == '\\' && i + 1 < data.size()) {
                token.push_back(data[i + 1]);
                i += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else {
                token.push_back(c);
                ++i;
            }
        }
        out.push_back(std::move(token));
    }
    return out;
}

bool pattern_match(std::string_view pattern, std::string_view name) {
    struct Elem {
        enum { Any, One, Lit } kind;
        char c;
    };
    std::vector<Elem> elems;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size())
            elems.push_back({Elem::Lit, pattern[++i]});
        else if (c == '%')
            elems.push_back({Elem::Any, 0});
        else if (c == '_')
            elems.push_back({Elem::One, 0});
        else
            elems.push_back({Elem::Lit, c});
    }
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < elems.size() &&
            (elems[p].kind == Elem::One || (elems[p].kind == Elem::Lit && same(elems[p].c, name[n])))) {
            ++p;
            ++n;
        } else if (p < elems.size() && elems[p].kind == Elem::Any) {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < elems.size() && elems[p].kind == Elem::Any) ++p;
    return p == elems.size();
}

std::vector<SqlToken> sql_tokens(std::string_view sql) {
    std::vector<SqlToken> out;
    sql_tokens(sql, out);
    return out;
}

void sql_tokens(std::string_view sql, std::vector<SqlToken>& out) {
    out.clear();
    int depth = 0;
    size_t i = 0;
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (ascii_space(c)) {
            ++i;
            continue;
        }
        size_t start = i;
        SqlToken::Kind kind;
        if (c == '\'') {
            kind = SqlToken::String;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'')
                    i += 2;
                else if (sql[i++] == '\'')
                    break;
            }
        } else if (c == '"' || c == '`' || c == '[') {
            kind = SqlToken::Quoted;
            char close = c == '[' ? ']' : static_cast<char>(c);
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close && close != ']' && i + 1 < sql.size() && sql[i + 1] == close)
                    i += 2;
                else if (sql[i++] == close)
                    break;
            }
        } else if (ascii_alpha(c) || c == '_' || c >= 0x80) {
            kind = SqlToken::Word;
            while (i < sql.size() && (ascii_alnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                                      sql[i] == '$' || static_cast<unsigned char>(sql[i]) >= 0x80))
                ++i;
        } else if (ascii_digit(c)) {
            kind = SqlToken::Number;
            while (i < sql.size() && (ascii_alnum(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
        } else {
            kind = SqlToken::Punct;
            ++i;
            if (c == ')') --depth;
        }
        out.push_back({kind, start, i - start, depth});
        if (c == '(') ++depth;
    }
}

std::string token_name(std::string_view sql, const SqlToken& t) {
    std::string_view s = sql.substr(t.pos, t.len);
    if (t.kind != SqlToken::Quoted || s.size() < 2) return std::string(s);
    char close = s[0] == '[' ? ']' : s[0];
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == close && close != ']') ++i;
    }
    return out;
}

bool token_is(std::string_view sql, const SqlToken& t, const char* word) {
    size_t n = strlen(word);
    return t.kind == SqlToken::Word && t.len == n && strncasecmp(sql.data() + t.pos, word, n) == 0;
}

namespace {

bool is_any(std::string_view sql, const SqlToken& t, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (token_is(sql, t, w)) return true;
    return false;
}

const std::initializer_list<const char*> NOT_SINGLE = {"JOIN",      "NATURAL", "LEFT",   "RIGHT",   "FULL",
                                                       "INNER",     "CROSS",   "GROUP",  "HAVING",  "UNION",
                                                       "INTERSECT", "EXCEPT",  "WINDOW", "INDEXED", "VALUES"};
const std::initializer_list<const char*> AGGREGATES = {"COUNT", "SUM",          "AVG",        "MIN", "MAX",
                                                       "TOTAL", "GROUP_CONCAT", "STRING_AGG", "OVER"};

}  // namespace

SingleTable find_single_table(std::string_view sql) {
    SingleTable r;
    auto toks = sql_tokens(sql);
    if (toks.size() < 4 || !token_is(sql, toks[0], "SELECT") || is_any(sql, toks[1], {"DISTINCT"})) return r;
    size_t from = 0;
    for (size_t i = 1; i < toks.size(); ++i) {
        if (toks[i].depth != 0) continue;
        if (token_is(sql, toks[i], "FROM")) {
            from = i;
            break;
        }
        if (is_any(sql, toks[i], AGGREGATES)) return r;
    }
    if (from == 0 || from + 1 >= toks.size()) return r;
    size_t i = from + 1;
    if (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted) return r;
    if (i + 2 < toks.size() && sql[toks[i + 1].pos] == '.' && toks[i + 1].len == 1) {
        if (token_name(sql, toks[i]) != "main" && strcasecmp(token_name(sql, toks[i]).c_str(), "main") != 0)
            return r;
        i += 2;
        if (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted) return r;
    }
    r.table = token_name(sql, toks[i]);
    r.qualifier = std::string(sql.substr(toks[i].pos, toks[i].len));
    ++i;
    static const std::initializer_list<const char*> FOLLOW = {"WHERE", "ORDER", "LIMIT"};
    if (i < toks.size() && token_is(sql, toks[i], "AS")) ++i;
    if (i < toks.size() && (toks[i].kind == SqlToken::Quoted ||
                            (toks[i].kind == SqlToken::Word && !is_any(sql, toks[i], FOLLOW) &&
                             !is_any(sql, toks[i], NOT_SINGLE) && !token_is(sql, toks[i], "NOT")))) {
        r.qualifier = std::string(sql.substr(toks[i].pos, toks[i].len));
        ++i;
    }
    if (i < toks.size() && !is_any(sql, toks[i], FOLLOW)) return r;
    for (; i < toks.size(); ++i) {
        if (toks[i].depth != 0) continue;
        if (is_any(sql, toks[i], NOT_SINGLE)) return r;
        if (toks[i].kind == SqlToken::Punct && sql[toks[i].pos] == ';') return r;
    }
    r.from_pos = toks[from].pos;
    r.ok = true;
    return r;
}

bool positioned_update_ok(std::string_view sql, const std::string& table, std::string& why) {
    auto toks = sql_tokens(sql);
    size_t i = 0;
    if (toks.empty() || !token_is(sql, toks[0], "UPDATE")) {
        why = "Syntax error: positioned update must be an UPDATE";
        return false;
    }
    i = 1;
    if (i + 1 < toks.size() && token_is(sql, toks[i], "OR")) i += 2;
    if (i >= toks.size() || (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted)) {
        why = "Syntax error: positioned update without a table";
        return false;
    }
    std::string name = token_name(sql, toks[i]);
    if (i + 2 < toks.size() && toks[i + 1].kind == SqlToken::Punct && sql[toks[i + 1].pos] == '.' &&
        strcasecmp(name.c_str(), "main") == 0) {
        i += 2;
        name = token_name(sql, toks[i]);
    }
    if (strcasecmp(name.c_str(), table.c_str()) != 0) {
        why = "Positioned update names another table than the cursor's";
        return false;
    }
    if (i + 1 >= toks.size() || !token_is(sql, toks[i + 1], "SET")) {
        why = "Syntax error: SET expected after the table name";
        return false;
    }
    for (size_t k = i + 1; k < toks.size(); ++k) {
        if (toks[k].depth == 0 && (is_any(sql, toks[k], {"WHERE", "FROM", "RETURNING", "ORDER", "LIMIT"}) ||
                                   (toks[k].kind == SqlToken::Punct && sql[toks[k].pos] == ';'))) {
            why = "Syntax error: unexpected clause in positioned update";
            return false;
        }
    }
    return true;
}

std::string quote_identifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

namespace {

// A character that may stand beside a "?" without joining it to other text.
bool separates(char c) {
    return c != '\0' &&
           (ascii_space(static_cast<unsigned char>(c)) || strchr("(),=<>!+-*/%|&~;", c) != nullptr);
}

bool separated(std::string_view sql, size_t begin, size_t end) {
    return (begin == 0 || separates(sql[begin - 1])) && (end >= sql.size() || separates(sql[end]));
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "digits.digits" read as a double where that is exact: the value is s / 10^d with 5^d dividing
// s, so s / 10^d is a double and one correctly rounded division gives it.
bool exact_decimal(std::string_view whole, std::string_view frac, double& out) {
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (whole.size() + frac.size() > 15 || frac.size() > 22) return false;
    uint64_t s = 0, pow5 = 1;
    double pow10 = 1;
    for (char c : whole) s = s * 10 + static_cast<uint64_t>(c - '0');
    for (char c : frac) {
        s = s * 10 + static_cast<uint64_t>(c - '0');
        pow5 *= 5;
        pow10 *= 10;
    }
    if (s == 0 || s % pow5 != 0) return false;
    out = static_cast<double>(s) / pow10;
    return true;
}

// Whether a word token is one of `words` (upper case); lengths first, as most words are none.
template <size_t N>
bool is_keyword(std::string_view sql, const SqlToken& t, const std::string_view (&words)[N]) {
    if (t.kind != SqlToken::Word) return false;
    for (std::string_view w : words)
        if (t.len == w.size() && strncasecmp(sql.data() + t.pos, w.data(), w.size()) == 0) return true;
    return false;
}

constexpr std::string_view DATA_STATEMENTS[] = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
// Where a literal can mean more than its value (ORDER BY 1, GROUP BY 1, a type name's size), or
// the rows touched may depend on the plan (LIMIT), or the statement answers rows (RETURNING).
constexpr std::string_view NOT_SHAPED[] = {"SELECT", "ORDER", "GROUP", "LIMIT", "RETURNING", "CAST"};
constexpr std::string_view FROM[] = {"FROM"};  // after DELETE; elsewhere UPDATE ... FROM, a join
constexpr size_t MAX_REAL_LITERAL = 40;        // digits enough to stay clear of underflow to zero

enum class NumberIs { Value, Text, Refused };

// A number token as a shape takes it: a value (`v` set), text that stays in the statement (hex, an
// exponent, a zero decimal), or a reason to run the statement as written (an integer beyond 64
// bits, which SQLite reads as a real).
NumberIs shape_number(std::string_view text, ShapeValue& v) {
    v = {ShapeValue::Integer, text};
    size_t point = text.find('.');
    if (point == std::string_view::npos) {
        if (!all_digits(text)) return NumberIs::Text;
        uint64_t value = 0;
        if (text.size() <= 18) {  // below 10^18: no check needed
            for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
            v.integer = static_cast<int64_t>(value);
            return NumberIs::Value;
        }
        for (char c : text) {
            if (value > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(c - '0')) / 10)
                return NumberIs::Refused;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        v.integer = static_cast<int64_t>(value);
        return NumberIs::Value;
    }
    std::string_view whole = text.substr(0, point), frac = text.substr(point + 1);
    if (whole.empty() || frac.empty() || text.size() > MAX_REAL_LITERAL) return NumberIs::Text;
    // Digits on both sides of the point, not all zeros: "-0.0" as written is a negative zero, "-?"
    // is not.
    bool zero = true;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (k == point) continue;
        if (c < '0' || c > '9') return NumberIs::Text;
        zero &= c == '0';
    }
    if (zero) return NumberIs::Text;
    v.kind = ShapeValue::Real;
    v.exact = exact_decimal(whole, frac, v.real);
    return NumberIs::Value;
}

}  // namespace

bool statement_shape(const Translation& t, Shape& out) {
    std::string_view sql = t.sql;
    out.sql.clear();
    out.values.clear();
    out.marks.clear();
    out.kept.clear();
    if (!t.ok) return false;
    sql_tokens(sql, out.tokens);
    const std::vector<SqlToken>& toks = out.tokens;
    if (toks.empty() || !is_keyword(sql, toks[0], DATA_STATEMENTS)) return false;
    // in_call[d]: tokens at parenthesis depth d are inside the arguments of a function call.
    std::vector<char>& in_call = out.in_call;
    in_call.assign(1, 0);
    size_t copied = 0;  // sql[0, copied) is in out.sql
    size_t skip = 0;    // tokens before this offset belong to a literal already handled
    size_t lit = 0;
    auto replace = [&](size_t begin, size_t end, const ShapeValue& v) {
        out.sql.append(sql.substr(copied, begin - copied));
        out.marks.push_back(out.sql.size());
        out.sql.push_back('?');
        copied = end;
        out.values.push_back(v);
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        const SqlToken& tok = toks[i];
        if (tok.pos < skip) continue;  // inside a literal written as a concatenation (a NUL in it)
        if (tok.depth < 0) return false;
        // A literal argument of a function stays in the text: it may have to be a constant
        // (likelihood), or match an index on the expression.
        bool argument = in_call[static_cast<size_t>(tok.depth)] != 0;
        if (lit < t.literals.size() && tok.pos >= t.literals[lit].begin) {
            const Translation::Literal& l = t.literals[lit++];
            if (tok.pos != l.begin) return false;               // the two scans disagree: leave it alone
            if (!separated(sql, l.begin, l.end)) return false;  // x'..' or a literal run into a name
            skip = l.end;
            if (!argument)
                replace(l.begin, l.end,
                        {ShapeValue::Text, std::string_view(t.values).substr(l.value_pos, l.value_len)});
            else  // the text up to its end is copied as it is
                out.kept.push_back({out.sql.size() + l.begin - copied, out.sql.size() + l.end - copied});
            continue;
        }
        switch (tok.kind) {
            case SqlToken::Word:
                if (is_keyword(sql, tok, NOT_SHAPED)) return false;
                if (i > 1 && is_keyword(sql, tok, FROM)) return false;
                break;
            case SqlToken::Punct:
                if (strchr("?:@$#", sql[tok.pos]) != nullptr) return false;  // a parameter of its own
                if (sql[tok.pos] == '(') {
                    const SqlToken* before = i > 0 ? &toks[i - 1] : nullptr;
                    bool call =
                        before &&
                        (before->kind == SqlToken::Quoted ||
                         (before->kind == SqlToken::Word &&
                          !sqlite3_keyword_check(sql.data() + before->pos, static_cast<int>(before->len))));
                    in_call.resize(static_cast<size_t>(tok.depth) + 2);  // depths only grow through here
                    in_call[static_cast<size_t>(tok.depth) + 1] = argument || call;
                }
                break;
            case SqlToken::Number: {
                ShapeValue v;
                NumberIs is = shape_number(sql.substr(tok.pos, tok.len), v);
                if (is == NumberIs::Refused) return false;
                if (is == NumberIs::Value && !argument &&
                    separated(sql, tok.pos, tok.pos + tok.len))  // not the 5 of "x.5"
                    replace(tok.pos, tok.pos + tok.len, v);
                break;
            }
            default:
                break;
        }
    }
    if (lit != t.literals.size()) return false;
    out.sql.append(sql.substr(copied));
    return true;
}

void ShapeTemplate::keep(const Shape& s) {
    valid = true;
    sql = s.sql;
    marks = s.marks;
    kept = s.kept;
    text.resize(s.values.size());
    literals = kept.size();
    for (size_t k = 0; k < s.values.size(); ++k) {
        text[k] = s.values[k].kind == ShapeValue::Text;
        literals += text[k];
    }
}

// Everything but the values must be as it was: the same bytes around them and string literals at
// the same places, so that the scans of statement_shape see the same tokens in the same places.
// A literal stands where a literal stood and a number where a number stood, as tokens of the same
// kind (a token before "(" decides whether the parenthesis opens the arguments of a call).
bool match_shape(const ShapeTemplate& tpl, const Translation& t, Shape& out) {
    if (!tpl.valid || !t.ok || t.literals.size() != tpl.literals) return false;
    std::string_view sql = t.sql, shape = tpl.sql;
    size_t at = 0, from = 0, lit = 0, kept = 0;  // in sql, in shape, in t.literals, in tpl.kept
    out.values.clear();
    // The shape's text from `from` up to `to`: the same bytes next in sql, with its kept literals.
    auto same = [&](size_t to) {
        size_t len = to - from;
        if (sql.size() - at < len || memcmp(sql.data() + at, shape.data() + from, len) != 0) return false;
        for (; kept < tpl.kept.size() && tpl.kept[kept].begin < to; ++kept, ++lit) {
            const Translation::Literal& l = t.literals[lit];
            if (l.begin != tpl.kept[kept].begin - from + at || l.end != tpl.kept[kept].end - from + at)
                return false;
        }
        at += len;
        return true;
    };
    for (size_t k = 0; k < tpl.marks.size(); ++k) {
        if (!same(tpl.marks[k])) return false;
        from = tpl.marks[k] + 1;
        if (tpl.text[k]) {
            // The literal's own form, not the parenthesised one of a value with a NUL.
            if (lit >= t.literals.size() || t.literals[lit].begin != at || sql[at] != '\'') return false;
            const Translation::Literal& l = t.literals[lit++];
            out.values.push_back(
                {ShapeValue::Text, std::string_view(t.values).substr(l.value_pos, l.value_len)});
            at = l.end;
        } else {
            // The token runs on over letters too: whatever follows must be the shape's next byte,
            // which stood beside a number there and so ends one.
            size_t end = at;
            while (end < sql.size() && (ascii_digit(static_cast<unsigned char>(sql[end])) || sql[end] == '.'))
                ++end;
            ShapeValue v;
            if (shape_number(sql.substr(at, end - at), v) != NumberIs::Value) return false;
            out.values.push_back(v);
            at = end;
        }
    }
    if (!same(shape.size()) || at != sql.size() || lit != t.literals.size()) return false;
    out.sql = tpl.sql;
    out.marks = tpl.marks;
    out.kept = tpl.kept;
    return true;
}

}  // namespace qd
