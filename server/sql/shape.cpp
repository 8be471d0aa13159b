#include "sql/shape.h"

#include <sqlite3.h>

#include <cstring>

#include "sql/kind.h"

namespace qd {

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

namespace {

// One pass of statement_shape over the tokens: what of the text is copied so far, and which
// literal of the translation comes next.
struct ShapeScan {
    const Translation& t;
    std::string_view sql;
    Shape& out;
    size_t copied = 0;  // sql[0, copied) is in out.sql
    size_t skip = 0;    // tokens before this offset belong to a literal already handled
    size_t lit = 0;

    void replace(size_t begin, size_t end, const ShapeValue& v) {
        out.sql.append(sql.substr(copied, begin - copied));
        out.marks.push_back(out.sql.size());
        out.sql.push_back('?');
        copied = end;
        out.values.push_back(v);
    }
    // The string literal at token `tok`; false when the statement is to run as written.
    bool literal(const SqlToken& tok, bool argument) {
        const Translation::Literal& l = t.literals[lit++];
        if (tok.pos != l.begin) return false;               // the two scans disagree: leave it alone
        if (!separated(sql, l.begin, l.end)) return false;  // x'..' or a literal run into a name
        skip = l.end;
        if (!argument)
            replace(l.begin, l.end,
                    {ShapeValue::Text, std::string_view(t.values).substr(l.value_pos, l.value_len)});
        else  // the text up to its end is copied as it is
            out.kept.push_back({out.sql.size() + l.begin - copied, out.sql.size() + l.end - copied});
        return true;
    }
    // A "(" at token i: whether the tokens inside are the arguments of a function call.
    void parenthesis(size_t i, bool argument) {
        const std::vector<SqlToken>& toks = out.tokens;
        const SqlToken* before = i > 0 ? &toks[i - 1] : nullptr;
        bool call =
            before && (before->kind == SqlToken::Quoted ||
                       (before->kind == SqlToken::Word &&
                        !sqlite3_keyword_check(sql.data() + before->pos, static_cast<int>(before->len))));
        const size_t inside = static_cast<size_t>(toks[i].depth) + 1;
        out.in_call.resize(inside + 1);  // depths only grow through here
        out.in_call[inside] = argument || call;
    }
    // Any other token; false when the statement is to run as written.
    bool token(size_t i, bool argument) {
        const SqlToken& tok = out.tokens[i];
        switch (tok.kind) {
            case SqlToken::Word:
                return !token_in(sql, tok, NOT_SHAPED) && !(i > 1 && token_in(sql, tok, FROM));
            case SqlToken::Punct:
                if (strchr("?:@$#", sql[tok.pos]) != nullptr) return false;  // a parameter of its own
                if (sql[tok.pos] == '(') parenthesis(i, argument);
                return true;
            case SqlToken::Number: {
                ShapeValue v;
                NumberIs is = shape_number(sql.substr(tok.pos, tok.len), v);
                if (is == NumberIs::Refused) return false;
                if (is == NumberIs::Value && !argument &&
                    separated(sql, tok.pos, tok.pos + tok.len))  // not the 5 of "x.5"
                    replace(tok.pos, tok.pos + tok.len, v);
                return true;
            }
            default:
                return true;
        }
    }
};

}  // namespace

bool statement_shape(const Translation& t, Shape& out) {
    std::string_view sql = t.sql;
    out.sql.clear();
    out.values.clear();
    out.marks.clear();
    out.kept.clear();
    if (!t.ok || statement_kind(sql) == StatementKind::Other) return false;
    sql_tokens(sql, out.tokens);
    // in_call[d]: tokens at parenthesis depth d are inside the arguments of a function call.
    out.in_call.assign(1, 0);
    ShapeScan scan{t, sql, out};
    for (size_t i = 0; i < out.tokens.size(); ++i) {
        const SqlToken& tok = out.tokens[i];
        if (tok.pos < scan.skip) continue;  // inside a literal written as a concatenation (a NUL in it)
        if (tok.depth < 0) return false;
        // A literal argument of a function stays in the text: it may have to be a constant
        // (likelihood), or match an index on the expression.
        bool argument = out.in_call[static_cast<size_t>(tok.depth)] != 0;
        bool ok = scan.lit < t.literals.size() && tok.pos >= t.literals[scan.lit].begin
                      ? scan.literal(tok, argument)
                      : scan.token(i, argument);
        if (!ok) return false;
    }
    if (scan.lit != t.literals.size()) return false;
    out.sql.append(sql.substr(scan.copied));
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
