#include "storage/types.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

#include "codec/text.h"

namespace qd {

namespace {

std::string upper(const char* s) {
    std::string out;
    for (; *s; ++s) out.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*s))));
    return out;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Numbers in "(p)" or "(p,s)" after the type name.
int decl_args(const std::string& decl, int& a, int& b) {
    size_t open = decl.find('(');
    if (open == std::string::npos) return 0;
    const char* p = decl.c_str() + open + 1;
    char* end = nullptr;
    long first = strtol(p, &end, 10);
    if (end == p) return 0;
    a = static_cast<int>(std::min<long>(std::max<long>(first, 0), 1 << 20));
    while (*end == ' ') ++end;
    if (*end != ',') return 1;
    p = end + 1;
    long second = strtol(p, &end, 10);
    if (end == p) return 1;
    b = static_cast<int>(std::min<long>(std::max<long>(second, 0), 1 << 20));
    return 2;
}

std::string base_name(const std::string& decl) {
    size_t open = decl.find('(');
    std::string base = decl.substr(0, open);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base;
}

ColumnType integer_type(const std::string& base) {
    ColumnType t{Kind::Integer, 20, 0, true};
    if (contains(base, "TINYINT"))
        t.size = 4;
    else if (contains(base, "SMALLINT") || base == "INT2")
        t.size = 6;
    else if (contains(base, "MEDIUMINT"))
        t.size = 8;
    return t;
}

// What each kind is in a description: its letter, and for dates and times the width of their field,
// which the catalog gives as their size too. In the order of Kind.
struct KindFacts {
    Kind kind;
    char letter;
    int fixed_width;  // 0: the field's width comes from the column's size
};
// A double is no exact number of any scale: described as one, a client binding by the
// description would drop its fraction; so F.
constexpr KindFacts KINDS[] = {
    {Kind::Unknown, 'C', 0}, {Kind::Text, 'C', 0},       {Kind::Blob, 'C', 0},    {Kind::Integer, 'N', 0},
    {Kind::Real, 'F', 0},    {Kind::Number, 'N', 0},     {Kind::Decimal, 'N', 0}, {Kind::Date, 'D', 10},
    {Kind::Time, 'T', 12},   {Kind::Timestamp, 'S', 23},
};
constexpr bool in_kind_order() {
    for (size_t i = 0; i < std::size(KINDS); ++i)
        if (static_cast<size_t>(KINDS[i].kind) != i) return false;
    return std::size(KINDS) == static_cast<size_t>(Kind::Timestamp) + 1;
}
static_assert(in_kind_order(), "one row per kind, in the order of Kind");

ColumnType fixed_type(Kind kind) {
    return {kind, KINDS[static_cast<int>(kind)].fixed_width, 0, true};
}

}  // namespace

ColumnType type_from_decl(const char* decl) {
    if (!decl || !*decl) return {};
    std::string d = upper(decl);
    std::string base = base_name(d);
    int a = 0, b = 0;
    int args = decl_args(d, a, b);
    if (contains(base, "TIMESTAMP") || contains(base, "DATETIME")) return fixed_type(Kind::Timestamp);
    if (base == "DATE") return fixed_type(Kind::Date);
    if (base == "TIME") return fixed_type(Kind::Time);
    if (contains(base, "INT")) return integer_type(base);
    if (contains(base, "CHAR") || contains(base, "CLOB") || contains(base, "TEXT")) {
        if (args >= 1 && a > 0 && a <= MAX_DECLARED_WIDTH) return {Kind::Text, a, 0, true};
        return {Kind::Text, 0, 0, false};
    }
    if (contains(base, "BLOB") || contains(base, "BINARY")) {
        if (args >= 1 && a > 0 && 2 * a <= MAX_DECLARED_WIDTH) return {Kind::Blob, 2 * a, 0, true};
        return {Kind::Blob, 0, 0, false};
    }
    if (contains(base, "REAL") || contains(base, "FLOA") || contains(base, "DOUB"))
        return {Kind::Real, REAL_WIDTH, 0, true};
    if (contains(base, "BOOL")) return {Kind::Integer, 2, 0, true};
    if ((contains(base, "NUMERIC") || contains(base, "DEC") || contains(base, "NUMBER")) && args >= 1 &&
        a > 0) {
        int p = std::min(a, 38);
        int s = args == 2 ? std::min(b, p) : 0;
        return {Kind::Decimal, p + 1, s, true};  // one position for the sign
    }
    return {Kind::Number, REAL_WIDTH, 0, true};  // NUMERIC affinity: integers or reals
}

int catalog_size(const ColumnType& t) {
    if (int fixed = KINDS[static_cast<int>(t.kind)].fixed_width) return fixed;
    switch (t.kind) {
        case Kind::Integer:
        case Kind::Decimal:
            return std::max(1, t.size - 1);  // without the sign's position
        case Kind::Real:
            return REAL_PRECISION;
        case Kind::Number:
            return 17;
        default:
            return t.size;
    }
}

char type_letter(Kind kind) {
    return KINDS[static_cast<int>(kind)].letter;
}

int field_width(const ColumnType& t) {
    if (int fixed = KINDS[static_cast<int>(t.kind)].fixed_width) return fixed;
    return t.kind == Kind::Decimal && t.scale > 0 ? t.size + 1 : t.size;  // and the point
}

namespace {

// A name may not hold "(" (it would end the name) nor ")" (it would end the entry).
std::string description_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '(')
            out.push_back('[');
        else if (c == ')')
            out.push_back(']');
        else if (c == '\0')
            out.push_back(' ');
        else
            out.push_back(c);
    }
    size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// Base column and base table fields cannot escape anything: drop names that would break them.
bool plain_field(const std::string& s) {
    return s.find_first_of(",()\\*") == std::string::npos && s.find('\0') == std::string::npos;
}

std::string escaped_label(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ',' || c == ')' || c == '\\' || c == '(') out.push_back('\\');
        out.push_back(c == '\0' ? ' ' : c);
    }
    return out;
}

}  // namespace

std::string describe_columns(const std::vector<ColumnInfo>& cols) {
    std::string out;
    std::string carry;
    for (const auto& c : cols) {
        std::string name = utf8_to_latin1(c.name.data(), c.name.size());
        out += description_name(name);
        out.push_back('(');
        out.push_back(type_letter(c.type.kind));
        if (c.type.kind == Kind::Decimal) {
            out += std::to_string(c.type.size);
            if (c.type.scale > 0) {
                out += ':';  // piece by piece: GCC 12 at -O3 reports a false -Wrestrict on ":" + std::string
                out += std::to_string(c.type.scale);
            }
        } else if (KINDS[static_cast<int>(c.type.kind)].fixed_width == 0) {  // dates and times go without
            out += std::to_string(c.width);
        }
        std::string base_col = utf8_to_latin1(c.base_column.data(), c.base_column.size());
        std::string base_tab = utf8_to_latin1(c.base_table.data(), c.base_table.size());
        if (!plain_field(base_col)) base_col.clear();
        if (!plain_field(base_tab)) base_tab.clear();
        std::string table_field;
        if (base_tab != carry) {
            table_field = base_tab.empty() ? "*" : base_tab;
            carry = base_tab;
        }
        if (!base_col.empty() || !table_field.empty()) {
            out += "," + base_col + ",";
            if (!base_col.empty() && base_col != name) out += escaped_label(name);
            if (!table_field.empty()) out += "," + table_field;
        }
        out.push_back(')');
    }
    return out;
}

}  // namespace qd
