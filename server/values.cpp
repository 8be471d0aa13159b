/*
 * Turns SQLite declarations and values into the fixed-width fields of a row. type_from_decl reads
 * a declaration into a ColumnType, ColumnScan sizes a column whose size stays open from the values
 * it sees, and describe_columns writes the description entries. put_field then writes each value
 * padded to its column's width: numbers right-aligned, dates and times in ISO form, blobs as hex,
 * text as is. A value that does not fit is refused with an SQLSTATE. format_double and
 * fixed_decimals produce the numeric text and prefer plain notation to exponents.
 */
#include "values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qd {

namespace {

// The cast keeps bytes above 127 from reaching toupper as negative values; the upper-cased text
// makes every later match case-insensitive.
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
    // Both numbers are clamped to 0 through 2^20, so later arithmetic such as 2 * a or p + 1
    // cannot overflow an int. For "NUMERIC(10,2)": a = 10, b = 2, result 2. For "VARCHAR(40)": a =
    // 40, result 1. For "CHAR()": result 0.
    a = static_cast<int>(std::min<long>(std::max<long>(first, 0), 1 << 20));
    while (*end == ' ') ++end;
    // Blanks before the comma are skipped here; strtol skips its own leading blanks after it.
    if (*end != ',') return 1;
    p = end + 1;
    long second = strtol(p, &end, 10);
    if (end == p) return 1;
    b = static_cast<int>(std::min<long>(std::max<long>(second, 0), 1 << 20));
    return 2;
}

std::string base_name(const std::string& decl) {
    size_t open = decl.find('(');
    // "NUMERIC (10,2)" gives "NUMERIC"; without a parenthesis, substr with npos keeps the whole
    // name.
    std::string base = decl.substr(0, open);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base;
}

ColumnType integer_type(const std::string& base) {
    // Sizes count digits plus one position for the sign: 20 fits "-9223372036854775808", 4 fits
    // "-128", 6 fits "-32768" and 8 fits "-8388608".
    ColumnType t{Kind::Integer, 20, 0, true};
    if (contains(base, "TINYINT"))
        t.size = 4;
    else if (contains(base, "SMALLINT") || base == "INT2")
        t.size = 6;
    else if (contains(base, "MEDIUMINT"))
        t.size = 8;
    return t;
}

}  // namespace

ColumnType type_from_decl(const char* decl) {
    // The checks below run in order and the first match wins, so a name containing INT becomes an
    // integer before the character or decimal tests are reached.
    if (!decl || !*decl) return {};
    std::string d = upper(decl);
    std::string base = base_name(d);
    int a = 0, b = 0;
    int args = decl_args(d, a, b);
    // These widths are the lengths of "YYYY-MM-DD HH:MM:SS.fff", "YYYY-MM-DD" and "HH:MM:SS.fff".
    if (contains(base, "TIMESTAMP") || contains(base, "DATETIME")) return {Kind::Timestamp, 23, 0, true};
    if (base == "DATE") return {Kind::Date, 10, 0, true};
    if (base == "TIME") return {Kind::Time, 12, 0, true};
    if (contains(base, "INT")) return integer_type(base);
    if (contains(base, "CHAR") || contains(base, "CLOB") || contains(base, "TEXT")) {
        // "VARCHAR(40)" gives Text of width 40. "TEXT", or a size above the limit, leaves the
        // width to a scan of the data.
        if (args >= 1 && a > 0 && a <= MAX_DECLARED_WIDTH) return {Kind::Text, a, 0, true};
        return {Kind::Text, 0, 0, false};
    }
    if (contains(base, "BLOB") || contains(base, "BINARY")) {
        // Each byte travels as two hex characters, so "BLOB(16)" gives a width of 32.
        if (args >= 1 && a > 0 && 2 * a <= MAX_DECLARED_WIDTH) return {Kind::Blob, 2 * a, 0, true};
        return {Kind::Blob, 0, 0, false};
    }
    if (contains(base, "REAL") || contains(base, "FLOA") || contains(base, "DOUB"))
        return {Kind::Real, REAL_WIDTH, 0, true};
    // Width 2 holds one digit and a sign.
    if (contains(base, "BOOL")) return {Kind::Integer, 2, 0, true};
    if ((contains(base, "NUMERIC") || contains(base, "DEC") || contains(base, "NUMBER")) && args >= 1 &&
        a > 0) {
        // "NUMERIC(10,2)" gives size 11, scale 2. "NUMERIC(50,60)" is capped to size 39, scale 38,
        // because the scale never exceeds the precision.
        int p = std::min(a, 38);
        int s = args == 2 ? std::min(b, p) : 0;
        return {Kind::Decimal, p + 1, s, true};  // one position for the sign
    }
    return {Kind::Number, REAL_WIDTH, 0, true};  // NUMERIC affinity: integers or reals
}

int catalog_size(const ColumnType& t) {
    // INTEGER reports 19 and NUMERIC(10,2) reports 10. The floor of 1 keeps BOOL's size 2 from
    // reporting 0.
    switch (t.kind) {
        case Kind::Integer:
        case Kind::Decimal:
            return std::max(1, t.size - 1);
        case Kind::Real:
            return REAL_PRECISION;
        case Kind::Number:
            return 17;
        case Kind::Date:
            return 10;
        case Kind::Time:
            return 12;
        case Kind::Timestamp:
            return 23;
        default:
            return t.size;
    }
}

char type_letter(Kind kind) {
    switch (kind) {
        case Kind::Integer:
        case Kind::Number:
        case Kind::Decimal:
            return 'N';
        // A double is no exact number of any scale: described as one, a client binding by
        // the description would drop its fraction.
        case Kind::Real:
            return 'F';
        case Kind::Date:
            return 'D';
        case Kind::Time:
            return 'T';
        case Kind::Timestamp:
            return 'S';
        default:
            return 'C';
    }
}

int field_width(const ColumnType& t) {
    switch (t.kind) {
        case Kind::Date:
            return 10;
        case Kind::Time:
            return 12;
        case Kind::Timestamp:
            return 23;
        case Kind::Decimal:
            // The decimal point takes one more position: NUMERIC(10,2) gets 12, enough for
            // "-12345678.90".
            return t.size + (t.scale > 0 ? 1 : 0);
        default:
            return t.size;
    }
}

// Each step consumes the bytes utf8_next_char reports for one character and appends the single
// byte it yields.
std::string utf8_to_latin1(const char* s, size_t n) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned char c;
        i += utf8_next_char(p + i, n - i, c);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

namespace {

// A name may not hold "(" (it would end the name) nor ")" (it would end the entry).
std::string description_name(const std::string& name) {
    // "total(eur)" becomes "total[eur]". Leading blanks are dropped, and a name of blanks only
    // becomes empty.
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
    // An empty name passes, and is then simply left out of its entry.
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

// Builds each entry from a name, a type letter and a size, then the optional base column, label
// and base table. carry remembers the last base table written. A table is written only when it
// differs from the previous column's, and "*" marks a change to no table. Two customers columns
// give "id(N20,id,,customers)name(C40,name,)".
std::string describe_columns(const std::vector<ColumnInfo>& cols) {
    std::string out;
    std::string carry;
    for (const auto& c : cols) {
        // Converted first, so the escaping below works on the characters the driver will see.
        std::string name = utf8_to_latin1(c.name.data(), c.name.size());
        out += description_name(name);
        out.push_back('(');
        out.push_back(type_letter(c.type.kind));
        if (c.type.kind == Kind::Decimal) {
            out += std::to_string(c.type.size);
            // A decimal shows its size with the sign position and its scale, not its field width:
            // NUMERIC(10,2) shows "N11:2".
            if (c.type.scale > 0) out += ":" + std::to_string(c.type.scale);
        } else if (c.type.kind != Kind::Date && c.type.kind != Kind::Time && c.type.kind != Kind::Timestamp) {
            out += std::to_string(c.width);
        }
        std::string base_col = utf8_to_latin1(c.base_column.data(), c.base_column.size());
        std::string base_tab = utf8_to_latin1(c.base_table.data(), c.base_table.size());
        if (!plain_field(base_col)) base_col.clear();
        if (!plain_field(base_tab)) base_tab.clear();
        std::string table_field;
        // carry starts empty, so a first column without a base table writes no table field.
        if (base_tab != carry) {
            table_field = base_tab.empty() ? "*" : base_tab;
            carry = base_tab;
        }
        if (!base_col.empty() || !table_field.empty()) {
            out += "," + base_col + ",";
            // A label follows only when the column is named differently from its base column.
            if (!base_col.empty() && base_col != name) out += escaped_label(name);
            if (!table_field.empty()) out += "," + table_field;
        }
        out.push_back(')');
    }
    return out;
}

namespace {

// printf's "%.*g" or "%.*f" of v, NUL-terminated, without printf's cost: std::to_chars with a
// precision writes the same text. Returns the length, or `size` when it does not fit.
int print_double(double v, std::chars_format format, int precision, char* buf, size_t size) {
    // One byte is held back for the NUL. When the text does not fit, to_chars fails, and size is
    // returned as the marker callers read as too long.
    auto r = std::to_chars(buf, buf + size - 1, v, format, precision);
    if (r.ec != std::errc()) return static_cast<int>(size);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - buf);
}

}  // namespace

int fixed_decimals(double v, int decimals, char* buf, size_t size) {
    // A value that is exact at the scale, as a DECIMAL column's mostly are, without the general
    // routine: when v * 10^decimals comes out a whole number n below 2^50, the product was off by
    // at most 1/8, so n is what rounding v to `decimals` places gives.
    constexpr int MAX_QUICK = 15;
    static constexpr double POWERS[MAX_QUICK + 1] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // 12.5 at 2 decimals scales to 1250 and is written "12.50". 0.05 at 1 decimal scales to 0.5,
    // which is not whole, so it falls through to to_chars.
    if (decimals >= 0 && decimals <= MAX_QUICK) {
        double scaled = v * POWERS[decimals];
        // The bound also keeps the cast to int64 defined. A NaN fails the equality, and an
        // infinity fails the bound.
        if (std::fabs(scaled) < 0x1p50 && scaled == static_cast<double>(static_cast<int64_t>(scaled))) {
            uint64_t n = static_cast<uint64_t>(std::fabs(scaled));
            char text[40];
            char* end = text + sizeof text;
            char* p = end;
            // The fractional digits are written first, from the right, dividing n down as they go.
            for (int k = 0; k < decimals; ++k, n /= 10) *--p = static_cast<char>('0' + n % 10);
            if (decimals > 0) *--p = '.';
            // A do-while writes at least one digit, so 0.25 gives "0.25" rather than ".25".
            do {
                *--p = static_cast<char>('0' + n % 10);
                n /= 10;
            } while (n > 0);
            if (std::signbit(v)) *--p = '-';  // printf keeps the sign of a negative zero
            size_t len = static_cast<size_t>(end - p);
            // This uses the same too-long marker as print_double.
            if (len >= size) return static_cast<int>(size);
            memcpy(buf, p, len);
            buf[len] = '\0';
            return static_cast<int>(len);
        }
    }
    return print_double(v, std::chars_format::fixed, decimals, buf, size);
}

int format_double(double v, char* buf, size_t size) {
    // snprintf returns the length it wrote, 3 here.
    if (std::isnan(v)) return snprintf(buf, size, "NaN");
    int n = 0;
    // The first precision, from 15 through 17, whose text reads back as exactly v: 0.1 stops at 15
    // as "0.1", and a value needing all 17 digits keeps them.
    for (int precision = 15; precision <= 17; ++precision) {
        n = print_double(v, std::chars_format::general, precision, buf, size);
        if (precision == 17 || strtod(buf, nullptr) == v) break;
    }
    // A numeric field holds digits, a sign and a point: the driver reads "1.5e-07" as 1. Plain
    // notation whenever it fits the column; only magnitudes that cannot keep the exponent.
    const char* e = strchr(buf, 'e');
    if (!e) return n;
    int exponent = atoi(e + 1);
    int digits = 0;
    for (const char* p = buf; p < e; ++p) digits += *p >= '0' && *p <= '9';
    // The mantissa carries digits - 1 fractional digits, and a negative exponent shifts in that
    // many more. "-1.5e-07" has 2 digits and exponent -7, so 8 decimals give "-0.00000015".
    int decimals = exponent < 0 ? digits - 1 - exponent : 0;
    char plain[64];
    int m = fixed_decimals(v, decimals, plain, sizeof plain);
    // A plain form that is wider than a real column, or that does not fit the buffer, leaves the
    // exponent form in place.
    if (m < 0 || m > REAL_WIDTH || static_cast<size_t>(m) >= size) return n;
    memcpy(buf, plain, static_cast<size_t>(m) + 1);
    return m;
}

// Accumulates, over every row of a scan, which storage classes the column held and its widest
// value. num_chars is the width of the number as put_number would write it; text_chars is the
// length in characters, with blobs counted at two per byte. A null changes nothing.
void ColumnScan::observe(sqlite3_stmt* stmt, int col) {
    int type = sqlite3_column_type(stmt, col);
    char buf[64];
    int64_t len = 0;
    switch (type) {
        case SQLITE_NULL:
            return;
        case SQLITE_INTEGER: {
            integer = true;
            auto r =
                std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(stmt, col)));
            num_chars = std::max(num_chars, static_cast<int>(r.ptr - buf));
            len = sqlite3_column_bytes(stmt, col);  // SQLite's own text of the number
            break;
        }
        case SQLITE_FLOAT:
            real = true;
            num_chars = std::max(num_chars, format_double(sqlite3_column_double(stmt, col), buf, sizeof buf));
            len = sqlite3_column_bytes(stmt, col);
            break;
        case SQLITE_BLOB:
            blob = true;
            // Counted in 64 bits, so doubling a large blob's byte count cannot overflow.
            len = 2 * static_cast<int64_t>(sqlite3_column_bytes(stmt, col));
            break;
        default: {
            text = true;
            const unsigned char* s = sqlite3_column_text(stmt, col);
            // Text is measured in UTF-8 characters, not bytes, because a field's width counts
            // characters.
            len = static_cast<int64_t>(
                utf8_char_count(s, static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
            break;
        }
    }
    // A longer value cannot travel; put_field refuses it.
    text_chars = std::max(text_chars, static_cast<int>(std::min<int64_t>(len, MAX_FIELD_WIDTH)));
}

void ColumnScan::apply(ColumnType& t) const {
    // An undeclared column takes the broadest class seen: text over blob over real over integer. A
    // column that held only nulls becomes an Integer of size 1.
    if (t.kind == Kind::Unknown) {
        if (text)
            t.kind = Kind::Text;
        else if (blob)
            t.kind = Kind::Blob;
        else if (real)
            t.kind = Kind::Real;
        else
            t.kind = Kind::Integer;
        bool numeric = t.kind == Kind::Real || t.kind == Kind::Integer;
        t.size = std::max(1, numeric ? num_chars : text_chars);
    } else {
        // A declared kind keeps its kind and takes the longest text seen. The floor of 1 means no
        // column ever gets width 0.
        t.size = std::max(1, text_chars);
    }
    t.sized = true;
}

namespace {

// Returns false, so that callers can end with return fail(...).
bool fail(SqlError& err, const char* state, const char* message) {
    err.state = state;
    err.message = message;
    return false;
}

void put_right(Reply& out, const char* text, size_t len, size_t width) {
    out.right(std::string_view(text, len), width);
}

// Text that SQLite holds in a numeric column, if it is a number.
bool numeric_text(sqlite3_stmt* stmt, int col, double& value, std::string_view& trimmed) {
    const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    while (n > 0 && isspace(static_cast<unsigned char>(s[0]))) ++s, --n;
    while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    // The copy ends the text at the trimmed end for strtod, and the whole of it must parse: " 12.5
    // " gives 12.5, while "12abc", "inf" and "nan" are refused.
    if (n == 0 || n > 60) return false;
    std::string copy(s, n);
    char* end = nullptr;
    value = strtod(copy.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return false;
    trimmed = std::string_view(s, n);
    return true;
}

bool put_number(sqlite3_stmt* stmt, int col, int type, const ColumnInfo& info, Reply& out, SqlError& err) {
    char buf[96];
    int len = 0;
    // -1 marks a column without a fixed scale.
    int scale = info.type.kind == Kind::Decimal ? info.type.scale : -1;
    // An integer is printed from its int64 value, which keeps all 19 digits that a trip through
    // double would round.
    if (type == SQLITE_INTEGER && scale <= 0) {
        auto r =
            std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(stmt, col)));
        len = static_cast<int>(r.ptr - buf);
    } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        double v = sqlite3_column_double(stmt, col);
        len = scale >= 0 ? fixed_decimals(v, scale, buf, sizeof buf) : format_double(v, buf, sizeof buf);
    } else if (type == SQLITE_TEXT) {
        double v;
        std::string_view text;
        if (!numeric_text(stmt, col, v, text))
            return fail(err, "22018", "Invalid character value: not a number");
        // In a decimal column, text is rewritten at the column's scale. Elsewhere it is sent as it
        // was written, only trimmed.
        if (scale >= 0) {
            len = fixed_decimals(v, scale, buf, sizeof buf);
        } else {
            len = static_cast<int>(text.size());
            memcpy(buf, text.data(), text.size());
        }
    } else {
        return fail(err, "22018", "Invalid character value: not a number");
    }
    // 1250.5 in NUMERIC(10,2), width 12, becomes "1250.50" after 5 blanks. len >= sizeof buf also
    // catches the too-long marker of the formatting routines.
    if (len < 0 || len > info.width || len >= static_cast<int>(sizeof buf))
        return fail(err, "22003", "Numeric value out of range");
    put_right(out, buf, static_cast<size_t>(len), static_cast<size_t>(info.width));
    return true;
}

// Exactly n digits of value, zero-padded; false when it needs more (or is negative).
bool put_digits(char* p, int value, int n) {
    if (value < 0) return false;
    // Digits are written from the right. Whatever is left over means the value needs more digits:
    // year 12345 in 4 positions fails.
    for (int i = n - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    return value == 0;
}

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    bool date = false, time = false;
};

bool digits(const char*& p, const char* end, int count, int& value) {
    value = 0;
    // On failure p has already moved past the digits read; callers give up on the whole text then.
    for (int i = 0; i < count; ++i, ++p) {
        if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

bool parse_time_part(const char*& p, const char* end, DateTime& dt) {
    // Hours and minutes are required; seconds and a fraction are optional.
    if (!digits(p, end, 2, dt.hour) || p >= end || *p++ != ':' || !digits(p, end, 2, dt.minute)) return false;
    if (p < end && *p == ':') {
        ++p;
        if (!digits(p, end, 2, dt.second)) return false;
        if (p < end && *p == '.') {
            ++p;
            // Only three fractional digits count, since the place value reaches 0 at the fourth:
            // ".5" gives 500 ms and ".1234" gives 123.
            int scale = 100;
            while (p < end && isdigit(static_cast<unsigned char>(*p))) {
                dt.millis += (*p - '0') * scale;
                scale /= 10;
                ++p;
            }
        }
    }
    dt.time = true;
    // A second of 60 or 61 passes, leaving room for a leap second.
    return dt.hour < 24 && dt.minute < 60 && dt.second < 62;
}

// ISO 8601 text as SQLite's date functions write and read it: "YYYY-MM-DD", "HH:MM[:SS[.fff]]",
// or both separated by a blank or "T"; a trailing "Z" is accepted.
bool parse_datetime(const char* s, size_t n, DateTime& dt) {
    const char* p = s;
    const char* end = s + n;
    while (p < end && *p == ' ') ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == 'Z')) --end;
    // Text is taken as starting with a date when it has at least 10 characters and a '-' at index
    // 4. "2023-03-01T23:59:59" yields both parts; "12:00" yields a time only.
    if (end - p >= 10 && p[4] == '-') {
        if (!digits(p, end, 4, dt.year) || *p++ != '-' || !digits(p, end, 2, dt.month) || *p++ != '-' ||
            !digits(p, end, 2, dt.day))
            return false;
        // The day is checked against 31 alone, whatever the month.
        dt.date = dt.month >= 1 && dt.month <= 12 && dt.day >= 1 && dt.day <= 31;
        if (!dt.date) return false;
        if (p == end) return true;
        if (*p != ' ' && *p != 'T') return false;
        ++p;
    }
    return parse_time_part(p, end, dt) && p == end;
}

bool epoch_datetime(sqlite3_int64 seconds, DateTime& dt) {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    // Seconds are read in UTC: 0 gives 1970-01-01 00:00:00.
    if (!gmtime_r(&t, &parts)) return false;
    dt = {parts.tm_year + 1900,
          parts.tm_mon + 1,
          parts.tm_mday,
          parts.tm_hour,
          parts.tm_min,
          parts.tm_sec,
          0,
          true,
          true};
    // Four digits must hold the year, so years before 0 or after 9999 are refused.
    return dt.year >= 0 && dt.year <= 9999;
}

// Whether the text is the field already: the full form of the column's kind, as SQLite's date
// functions write it, with every part in the range parse_datetime accepts.
// A digit wherever the form has '0', the form's character elsewhere; one loop per form, unrolled.
template <size_t N>
bool in_form(const char* s, size_t n, const char (&form)[N]) {
    // N counts the form's NUL. The unsigned subtraction wraps any non-digit above 9, so one
    // comparison tests for a digit.
    if (n != N - 1) return false;
    for (size_t i = 0; i < N - 1; ++i)
        if (form[i] == '0' ? static_cast<unsigned char>(s[i] - '0') > 9 : s[i] != form[i]) return false;
    return true;
}

bool canonical_datetime(const char* s, size_t n, Kind kind) {
    bool form = kind == Kind::Date   ? in_form(s, n, "0000-00-00")
                : kind == Kind::Time ? in_form(s, n, "00:00:00.000")
                                     : in_form(s, n, "0000-00-00 00:00:00.000");
    if (!form) return false;
    auto two = [s](size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    // The month sits at offset 5 and the day at 8. A timestamp's time starts at offset 11.
    if (kind != Kind::Time && (two(5) < 1 || two(5) > 12 || two(8) < 1 || two(8) > 31)) return false;
    size_t t = kind == Kind::Time ? 0 : 11;
    return kind == Kind::Date || (two(t) < 24 && two(t + 3) < 60 && two(t + 6) < 62);
}

bool put_datetime(sqlite3_stmt* stmt, int col, int type, const ColumnInfo& info, Reply& out, SqlError& err) {
    DateTime dt;
    bool ok = false;
    if (type == SQLITE_TEXT) {
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
        // Fast path: the text already has the column's width and form, so it is copied as it
        // stands.
        if (n == static_cast<size_t>(info.width) && canonical_datetime(s, n, info.type.kind)) {
            out.ascii(std::string_view(s, n));  // what parsing and writing it again would give
            return true;
        }
        ok = parse_datetime(s, n, dt);
    } else if (type == SQLITE_INTEGER) {
        // Only text and integers can become a date or time; reals and blobs end in 22007.
        ok = epoch_datetime(sqlite3_column_int64(stmt, col), dt);  // Unix time, as SQLite's 'unixepoch'
    }
    Kind kind = info.type.kind;
    // A date column refuses a time with no date. A time column takes its time from a full
    // timestamp, and the date part is cut off below.
    if (ok && kind == Kind::Date && !dt.date) ok = false;
    if (ok && kind == Kind::Time && !dt.time) ok = false;
    if (!ok) return fail(err, "22007", "Invalid datetime format");
    // "YYYY-MM-DD HH:MM:SS.fff", or its date or its time part.
    char buf[24] = "0000-00-00 00:00:00.000";
    // Parts left unset stay zero: "2023-03-16 10:00" in a TIMESTAMP column becomes "2023-03-16
    // 10:00:00.000".
    bool fits = put_digits(buf, dt.year, 4) && put_digits(buf + 5, dt.month, 2) &&
                put_digits(buf + 8, dt.day, 2) && put_digits(buf + 11, dt.hour, 2) &&
                put_digits(buf + 14, dt.minute, 2) && put_digits(buf + 17, dt.second, 2) &&
                put_digits(buf + 20, dt.millis, 3);
    std::string_view text(buf, 23);
    if (kind == Kind::Date) text = text.substr(0, 10);
    if (kind == Kind::Time) text = text.substr(11);
    // The field must fill the column's width exactly.
    if (!fits || text.size() != static_cast<size_t>(info.width))
        return fail(err, "22007", "Invalid datetime format");
    out.ascii(text);
    return true;
}

bool too_long(SqlError& err, size_t width) {
    err.state = "22001";
    err.message = "String data, right truncated: a value is longer than its column's " +
                  std::to_string(width) + " characters";
    return false;
}

bool put_blob_hex(sqlite3_stmt* stmt, int col, size_t width, Reply& out, SqlError& err) {
    // Upper-case hex, two characters per byte: bytes 0A FF at width 6 give "0AFF" and two blanks.
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    if (2 * n > width) return too_long(err, width);
    char buf[256];
    size_t used = 0, fill = 0;
    for (size_t i = 0; i < n && used + 2 <= width; ++i, used += 2) {
        buf[fill++] = hex[p[i] >> 4];
        buf[fill++] = hex[p[i] & 15];
        // The characters go out in 256-character chunks, so a long blob needs no buffer of its own
        // size.
        if (fill == sizeof buf) {
            out.ascii(std::string_view(buf, fill));
            fill = 0;
        }
    }
    out.ascii(std::string_view(buf, fill));
    out.blanks(width - used);
    return true;
}

}  // namespace

// The column's declared kind decides the writer, not the value's storage class. So text in a
// numeric column must parse as a number, and a blob there is refused. Text, blob and unknown
// columns take blobs as hex and anything else as UTF-8 text.
bool put_field(sqlite3_stmt* stmt, int col, const ColumnInfo& info, Reply& out, SqlError& err) {
    size_t width = static_cast<size_t>(info.width);
    int type = sqlite3_column_type(stmt, col);
    if (type == SQLITE_NULL) {
        out.blanks(width);  // a null: blanks (read as null in every column but C)
        return true;
    }
    switch (info.type.kind) {
        case Kind::Integer:
        case Kind::Real:
        case Kind::Number:
        case Kind::Decimal:
            return put_number(stmt, col, type, info, out, err);
        case Kind::Date:
        case Kind::Time:
        case Kind::Timestamp:
            return put_datetime(stmt, col, type, info, out, err);
        default:
            break;
    }
    if (type == SQLITE_BLOB) return put_blob_hex(stmt, col, width, out, err);
    // SQLite does not hold text to its declared size: a longer value is refused here.
    const unsigned char* s = sqlite3_column_text(stmt, col);
    // utf8_field reports a value wider than the field as false, which becomes 22001.
    if (!out.utf8_field(s, static_cast<size_t>(sqlite3_column_bytes(stmt, col)), width))
        return too_long(err, width);
    return true;
}

}  // namespace qd
