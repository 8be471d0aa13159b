/*
 * Matches a catalog name against an ODBC search pattern: the pattern is first turned into
 * elements, then the name is walked with backtracking to the last '%' seen.
 */
#include "sql/pattern.h"

#include <cctype>
#include <vector>

namespace qd {

bool pattern_match(std::string_view pattern, std::string_view name) {
    struct Elem {
        enum { Any, One, Lit } kind;
        char c;
    };
    std::vector<Elem> elems;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A backslash at the very end has nothing to escape, so it matches itself.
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

}  // namespace qd
