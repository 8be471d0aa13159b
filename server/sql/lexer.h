// The tokens of SQLite text (after translation): words, quoted identifiers, string literals,
// numbers and punctuation, each with its parenthesis depth.
#pragma once

#include <strings.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// The C locale's classes, without a call per character (the server never sets a locale).
inline bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool ascii_alpha(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool ascii_alnum(unsigned char c) {
    return ascii_alpha(c) || ascii_digit(c);
}
// Characters that start a word, and those that continue one.
inline bool word_start(unsigned char c) {
    return ascii_alpha(c) || c == '_' || c >= 0x80;
}
inline bool word_char(unsigned char c) {
    return ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80;
}

struct SqlToken {
    enum Kind { Word, Quoted, String, Number, Punct } kind;
    size_t pos;
    size_t len;
    int depth;  // parenthesis depth
};
std::vector<SqlToken> sql_tokens(std::string_view sql);
void sql_tokens(std::string_view sql, std::vector<SqlToken>& out);
std::string token_name(std::string_view sql, const SqlToken& t);  // unquoted identifier

// Whether text of a token is `word`, ASCII case ignored.
inline bool same_word(std::string_view sql, size_t pos, size_t len, std::string_view word) {
    return len == word.size() && strncasecmp(sql.data() + pos, word.data(), word.size()) == 0;
}
inline bool token_is(std::string_view sql, const SqlToken& t, std::string_view word) {
    return t.kind == SqlToken::Word && same_word(sql, t.pos, t.len, word);
}
// Whether a word token is one of `words` (upper case); lengths first, as most words are none.
template <size_t N>
bool token_in(std::string_view sql, const SqlToken& t, const std::string_view (&words)[N]) {
    if (t.kind != SqlToken::Word) return false;
    for (std::string_view w : words)
        if (same_word(sql, t.pos, t.len, w)) return true;
    return false;
}

// A name as a double-quoted SQLite identifier.
std::string quote_identifier(const std::string& name);

}  // namespace qd
