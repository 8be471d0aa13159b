/*
 * Splits translated SQLite text into tokens in one left-to-right pass, giving each its kind, byte
 * span and parenthesis depth; token_name undoes the quoting that quote_identifier adds.
 */
#include "sql/lexer.h"

namespace qd {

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
        // A doubled quote stays inside the literal; a literal with no closing quote runs to the
        // end of the text.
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
                // A bracketed name has no escape: its first ']' closes it.
                if (sql[i] == close && close != ']' && i + 1 < sql.size() && sql[i + 1] == close)
                    i += 2;
                else if (sql[i++] == close)
                    break;
            }
        } else if (word_start(c)) {
            kind = SqlToken::Word;
            while (i < sql.size() && word_char(static_cast<unsigned char>(sql[i]))) ++i;
        } else if (ascii_digit(c)) {
            // Letters and points join the digits, so 0x1F and 1e5 are one token each, while 1e-5
            // stops at the minus.
            kind = SqlToken::Number;
            while (i < sql.size() && (ascii_alnum(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
        } else {
            kind = SqlToken::Punct;
            ++i;
            // A ')' gets the depth of its matching '(', which is pushed before the depth rises: in
            // "f(a)", f, ( and ) are at 0 and a is at 1. An unmatched ')' makes the depth
            // negative.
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
        // Skips the second of a doubled closing quote, so "a""b" gives a"b; a bracketed name is
        // copied as it stands.
        if (s[i] == close && close != ']') ++i;
    }
    return out;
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
