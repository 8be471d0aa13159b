#include "sqltext.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "wire.h"

namespace qd {

namespace {

Translation refuse(const char* state, const char* message) {
    Translation t;
    t.state = state;
    t.message = message;
    return t;
}

// Reads a literal that starts at text[i] == '\''; returns the index after it, or npos when the
// text ends inside it. The content, with escapes resolved, goes to `content` when given.
size_t scan_literal(std::string_view text, size_t i, std::string* content) {
    ++i;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::string_view::npos;
            if (content) content->push_back(text[i + 1]);
            i += 2;
        } else if (c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                if (content) content->push_back('\'');
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            if (content) content->push_back(c);
            ++i;
        }
    }
    return std::string_view::npos;
}

void emit_literal(const std::string& content, std::string& out) {
    bool has_nul = content.find('\0') != std::string::npos;
    if (has_nul) out += "(";
    out.push_back('\'');
    for (size_t i = 0; i < content.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(content[i]);
        if (c == 0) {
            out += "'||char(0)||'";
        } else if (c == '\'') {
            out += "''";
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    out.push_back('\'');
    if (has_nul) out += ")";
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

Translation translate_sql(std::string_view text) {
    Translation t;
    t.sql.reserve(text.size() + 16);
    size_t i = 0;
    std::string content;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'') {
            content.clear();
            size_t next = scan_literal(text, i, &content);
            if (next == std::string_view::npos) return refuse("42000", "Syntax error: no closing apostrophe");
            emit_literal(content, t.sql);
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
            t.sql += latin1_to_utf8(text.substr(i, next - i));
            i = next;
        } else if (c == '\0') {
            return refuse("42000", "Syntax error: NUL character outside a literal");
        } else {
            size_t start = i;
            while (i < text.size() && text[i] != '\'' && text[i] != '-' && text[i] != '/' && text[i] != '"' &&
                   text[i] != '`' && text[i] != '[' && text[i] != '\0')
                ++i;
            if (i == start) ++i;  // a lone '-' or '/'
            t.sql += latin1_to_utf8(text.substr(start, i - start));
        }
    }
    t.ok = true;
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
    int depth = 0;
    size_t i = 0;
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (isspace(c)) {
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
        } else if (isalpha(c) || c == '_' || c >= 0x80) {
            kind = SqlToken::Word;
            while (i < sql.size() && (isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                                      sql[i] == '$' || static_cast<unsigned char>(sql[i]) >= 0x80))
                ++i;
        } else if (isdigit(c)) {
            kind = SqlToken::Number;
            while (i < sql.size() && (isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
        } else {
            kind = SqlToken::Punct;
            ++i;
            if (c == ')') --depth;
        }
        out.push_back({kind, start, i - start, depth});
        if (c == '(') ++depth;
    }
    return out;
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

const std::initializer_list<const char*> kNotSingle = {"JOIN",      "NATURAL", "LEFT",   "RIGHT",   "FULL",
                                                       "INNER",     "CROSS",   "GROUP",  "HAVING",  "UNION",
                                                       "INTERSECT", "EXCEPT",  "WINDOW", "INDEXED", "VALUES"};
const std::initializer_list<const char*> kAggregates = {"COUNT", "SUM",          "AVG",        "MIN", "MAX",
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
        if (is_any(sql, toks[i], kAggregates)) return r;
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
    static const std::initializer_list<const char*> kFollow = {"WHERE", "ORDER", "LIMIT"};
    if (i < toks.size() && token_is(sql, toks[i], "AS")) ++i;
    if (i < toks.size() && (toks[i].kind == SqlToken::Quoted ||
                            (toks[i].kind == SqlToken::Word && !is_any(sql, toks[i], kFollow) &&
                             !is_any(sql, toks[i], kNotSingle) && !token_is(sql, toks[i], "NOT")))) {
        r.qualifier = std::string(sql.substr(toks[i].pos, toks[i].len));
        ++i;
    }
    if (i < toks.size() && !is_any(sql, toks[i], kFollow)) return r;
    for (; i < toks.size(); ++i) {
        if (toks[i].depth != 0) continue;
        if (is_any(sql, toks[i], kNotSingle)) return r;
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

}  // namespace qd
