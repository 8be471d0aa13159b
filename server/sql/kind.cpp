#include "sql/kind.h"

#include <strings.h>

#include <cstring>
#include <iterator>

#include "sql/lexer.h"

namespace qd {

namespace {

// The kind by the first word of `text`, and where that word ends.
// Inline: batching asks it of every EXECUTE in a batch.
[[gnu::always_inline]] inline StatementKind first_word(std::string_view text, size_t& end) {
    size_t i = 0, n = text.size();
    while (i < n && ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    end = i;
    if (i == n) return StatementKind::Other;
    static constexpr struct {
        char lead;  // lower case
        std::string_view word;
        StatementKind kind;
    } KINDS[] = {{'i', "INSERT", StatementKind::Insert},
                 {'u', "UPDATE", StatementKind::Update},
                 {'d', "DELETE", StatementKind::Delete},
                 {'r', "REPLACE", StatementKind::Replace}};
    // The first letter before the whole word, as most statements begin otherwise.
    const char lead = static_cast<char>(text[i] | 0x20);
    const auto* k = KINDS;
    while (k != std::end(KINDS) && k->lead != lead) ++k;
    if (k == std::end(KINDS)) return StatementKind::Other;
    const std::string_view word = k->word;
    const size_t len = word.size();
    if (n - i < len || strncasecmp(text.data() + i, word.data(), len) != 0 ||
        (i + len < n && word_char(static_cast<unsigned char>(text[i + len]))))
        return StatementKind::Other;
    end = i + len;
    return k->kind;
}

}  // namespace

StatementKind statement_kind(std::string_view text) {
    size_t end = 0;
    return first_word(text, end);
}

bool changes_data(std::string_view text) {
    size_t end = 0;
    StatementKind kind = first_word(text, end);
    if (kind == StatementKind::Other || kind == StatementKind::Replace) return false;
    // RETURNING anywhere after it, even inside a literal: such a statement answers rows.
    const size_t n = text.size();
    for (char r : {'r', 'R'}) {
        for (size_t j = end; j + 9 <= n; ++j) {
            const void* at = memchr(text.data() + j, r, n - 8 - j);
            if (!at) break;
            j = static_cast<size_t>(static_cast<const char*>(at) - text.data());
            if (strncasecmp(text.data() + j, "RETURNING", 9) == 0) return false;
        }
    }
    return true;
}

}  // namespace qd
