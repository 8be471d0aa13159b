#include "sql/kind.h"

#include <strings.h>

#include <cstring>

#include "sql/lexer.h"

namespace qd {

StatementKind statement_kind(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i == n || !word_start(static_cast<unsigned char>(text[i]))) return StatementKind::Other;
    size_t end = i + 1;
    while (end < n && word_char(static_cast<unsigned char>(text[end]))) ++end;
    static constexpr struct {
        std::string_view word;
        StatementKind kind;
    } KINDS[] = {{"INSERT", StatementKind::Insert},
                 {"UPDATE", StatementKind::Update},
                 {"DELETE", StatementKind::Delete},
                 {"REPLACE", StatementKind::Replace}};
    for (const auto& k : KINDS)
        if (same_word(text, i, end - i, k.word)) return k.kind;
    return StatementKind::Other;
}

bool changes_data(std::string_view text) {
    StatementKind kind = statement_kind(text);
    if (kind == StatementKind::Other || kind == StatementKind::Replace) return false;
    // RETURNING anywhere, even inside a literal: such a statement answers rows.
    const size_t n = text.size();
    for (char r : {'r', 'R'}) {
        for (size_t j = 0; j + 9 <= n; ++j) {
            const void* at = memchr(text.data() + j, r, n - 8 - j);
            if (!at) break;
            j = static_cast<size_t>(static_cast<const char*>(at) - text.data());
            if (strncasecmp(text.data() + j, "RETURNING", 9) == 0) return false;
        }
    }
    return true;
}

}  // namespace qd
