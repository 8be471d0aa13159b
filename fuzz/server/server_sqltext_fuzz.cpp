// qdserver's SQL translation and the scans that work on its output: the literal-aware
// translation, SQLite tokens, single-table and positioned-update recognition, statement shapes,
// catalog patterns and quoted identifiers.
// Input: one byte n, then n bytes of a name for the pattern and identifier checks, then the
// statement text in the driver's characters (NULs included).
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sql/lexer.h"
#include "sql/pattern.h"
#include "sql/shape.h"
#include "sql/single_table.h"
#include "sql/translate.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The name written as a pattern that matches only itself.
std::string escaped_pattern(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view name = input.substr(0, data[0]);
    std::string_view text = input.substr(name.size());

    qd::Translation t = qd::translate_sql(text);
    if (t.ok) {
        for (const auto& l : t.literals) {
            check(l.begin < l.end && l.end <= t.sql.size());
            check(l.value_pos <= t.values.size() && l.value_len <= t.values.size() - l.value_pos);
        }
        auto tokens = qd::sql_tokens(t.sql);
        for (const auto& tok : tokens) check(tok.pos + tok.len <= t.sql.size() && tok.len > 0);

        qd::SingleTable single = qd::find_single_table(t.sql);
        // The table may be named "": SQLite takes an empty quoted identifier.
        if (single.ok)
            check(single.from_pos + 4 <= t.sql.size() &&
                  strncasecmp(t.sql.c_str() + single.from_pos, "FROM", 4) == 0);
        std::string why;
        qd::positioned_update_ok(t.sql, std::string(name), why);

        // Every literal or number taken out leaves one "?" in its place, and nothing else does.
        qd::Shape shape;
        if (qd::statement_shape(t, shape)) {
            size_t marks = 0;
            for (const auto& tok : qd::sql_tokens(shape.sql))
                marks += tok.kind == qd::SqlToken::Punct && shape.sql[tok.pos] == '?';
            check(marks == shape.values.size());

            // The statement itself and the statement with other digits, when known by the shape
            // of this one, are what the scans make of them.
            qd::ShapeTemplate tpl;
            tpl.keep(shape);
            std::string other(text);
            for (char& c : other)
                if (c >= '0' && c <= '9') c = c == '9' ? '0' : static_cast<char>(c + 1);
            for (const qd::Translation& u : {t, qd::translate_sql(other)}) {
                qd::Shape known, scanned;
                if (!qd::match_shape(tpl, u, known)) continue;
                check(qd::statement_shape(u, scanned) && known.sql == scanned.sql &&
                      known.values.size() == scanned.values.size());
                for (size_t k = 0; k < known.values.size(); ++k) {
                    const qd::ShapeValue &a = known.values[k], &b = scanned.values[k];
                    check(a.kind == b.kind && a.text == b.text && a.integer == b.integer &&
                          a.exact == b.exact && (a.real == b.real || (a.real != a.real && b.real != b.real)));
                }
            }
        }
    }

    check(qd::pattern_match(escaped_pattern(name), name));
    check(qd::pattern_match("%", name));
    qd::pattern_match(text, name);

    // A quoted identifier reads back as the name.
    if (!name.empty() && name.find('\0') == std::string_view::npos) {
        std::string quoted = qd::quote_identifier(std::string(name));
        auto tokens = qd::sql_tokens(quoted);
        check(tokens.size() == 1 && qd::token_name(quoted, tokens[0]) == name);
    }
    return 0;
}
