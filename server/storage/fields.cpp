/*
 * Writes each SQLite value of a row as a fixed-width field, and sizes the columns whose
 * declaration leaves kind or size open. On a first pass over the rows, ColumnScan::observe sees
 * every value of such a column, and apply then settles the column's ColumnType. Later, put_field
 * writes each value by the column's kind: numbers, dates and times in fixed ISO forms, blobs in
 * uppercase hex, and anything else as UTF-8 text. A value that does not fit its width is refused
 * with a SQLSTATE and never cut.
 */
#include "storage/fields.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codec/numbers.h"
#include "codec/text.h"

namespace qd {

// Records which storage classes occur and two lengths: num_chars, the number as this server
// formats it, and text_chars, the value as text, capped at MAX_FIELD_WIDTH. A null changes
// nothing.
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
            // Each byte becomes two hex digits, so a 3-byte blob counts 6.
            len = 2 * static_cast<int64_t>(sqlite3_column_bytes(stmt, col));
            break;
        default: {
            text = true;
            const unsigned char* s = sqlite3_column_text(stmt, col);
            // Text counts characters, not bytes: a two-byte UTF-8 character counts 1.
            len = static_cast<int64_t>(
                utf8_char_count(s, static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
            break;
        }
    }
    // A longer value cannot travel; put_field refuses it.
    text_chars = std::max(text_chars, static_cast<int>(std::min<int64_t>(len, MAX_FIELD_WIDTH)));
}

// A kind is chosen only when the declaration gave none, in the order text, blob, real, integer: a
// column holding both 12 and 'x' becomes Text. A declared kind is kept, and its size comes from
// text_chars.
void ColumnScan::apply(ColumnType& t) const {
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
        // Numeric kinds take the server's own number width: an Integer column holding 7 and 12345
        // gets size 5. The floor of 1 gives an all-null column a one-character field.
        t.size = std::max(1, numeric ? num_chars : text_chars);
    } else {
        t.size = std::max(1, text_chars);
    }
    t.sized = true;
}

namespace {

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
    // Surrounding whitespace is trimmed, and a text longer than 60 characters is refused before it
    // is copied. The copy ends at the trimmed length, so strtod stops there.
    const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    while (n > 0 && isspace(static_cast<unsigned char>(s[0]))) ++s, --n;
    while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    if (n == 0 || n > 60) return false;
    std::string copy(s, n);
    char* end = nullptr;
    value = strtod(copy.c_str(), &end);
    // The whole trimmed text must parse and be finite: " 12.5 " gives 12.5, while "12abc" and
    // "inf" fail.
    if (*end != '\0' || !std::isfinite(value)) return false;
    // trimmed points into SQLite's own text for the column, which stays valid only until the
    // column is read in another form or the statement steps.
    trimmed = std::string_view(s, n);
    return true;
}

// The form depends on the storage class and on a Decimal's scale. An integer with no scale, or
// scale 0, is written exactly. An integer with a positive scale, or any float, goes through
// fixed_decimals, or through format_double when the kind is not Decimal. Text must parse as a
// number: it is sent as written unless there is a scale. Blobs are refused with 22018.
bool put_number(sqlite3_stmt* stmt, int col, int type, const ColumnInfo& info, Reply& out, SqlError& err) {
    char buf[96];
    int len = 0;
    int scale = info.type.kind == Kind::Decimal ? info.type.scale : -1;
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
        if (scale >= 0) {
            len = fixed_decimals(v, scale, buf, sizeof buf);
        } else {
            len = static_cast<int>(text.size());
            memcpy(buf, text.data(), text.size());
        }
    } else {
        return fail(err, "22018", "Invalid character value: not a number");
    }
    // The number must fit the column: 123456 in a column of width 5 gives 22003. A negative length
    // from a formatter is refused the same way.
    if (len < 0 || len > info.width || len >= static_cast<int>(sizeof buf))
        return fail(err, "22003", "Numeric value out of range");
    put_right(out, buf, static_cast<size_t>(len), static_cast<size_t>(info.width));
    return true;
}

// Exactly n digits of value, zero-padded; false when it needs more (or is negative).
bool put_digits(char* p, int value, int n) {
    if (value < 0) return false;
    // Fills from the last digit backwards: 7 with n 2 writes "07" and returns true; 123 with n 2
    // writes "23" with 1 left over, so it returns false.
    for (int i = n - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    return value == 0;
}

// The parsed parts; date and time tell which parts were present.
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    bool date = false, time = false;
};

// Reads exactly count digits and moves p past them. It fails at end or at a non-digit, leaving p
// on that character.
bool digits(const char*& p, const char* end, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (p >= end || !isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

// HH:MM is required; seconds and a fraction are optional. Digits past the third add nothing once
// scale reaches 0: ".12345" gives 123 millis.
bool parse_time_part(const char*& p, const char* end, DateTime& dt) {
    if (!digits(p, end, 2, dt.hour) || p >= end || *p++ != ':' || !digits(p, end, 2, dt.minute)) return false;
    if (p < end && *p == ':') {
        ++p;
        if (!digits(p, end, 2, dt.second)) return false;
        if (p < end && *p == '.') {
            ++p;
            int scale = 100;
            while (p < end && isdigit(static_cast<unsigned char>(*p))) {
                dt.millis += (*p - '0') * scale;
                scale /= 10;
                ++p;
            }
        }
    }
    dt.time = true;
    // The ranges are checked only after the whole time is read; seconds up to 61 are accepted.
    return dt.hour < 24 && dt.minute < 60 && dt.second < 62;
}

// ISO 8601 text as SQLite's date functions write and read it: "YYYY-MM-DD", "HH:MM[:SS[.fff]]",
// or both separated by a blank or "T"; a trailing "Z" is accepted.
bool parse_datetime(const char* s, size_t n, DateTime& dt) {
    const char* p = s;
    const char* end = s + n;
    while (p < end && *p == ' ') ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == 'Z')) --end;
    // A date is read only when at least 10 characters remain and the fifth is '-'; otherwise the
    // whole text must be a time.
    if (end - p >= 10 && p[4] == '-') {
        if (!digits(p, end, 4, dt.year) || *p++ != '-' || !digits(p, end, 2, dt.month) || *p++ != '-' ||
            !digits(p, end, 2, dt.day))
            return false;
        dt.date = dt.month >= 1 && dt.month <= 12 && dt.day >= 1 && dt.day <= 31;
        if (!dt.date) return false;
        // A date alone is complete, and dt.time stays false.
        if (p == end) return true;
        if (*p != ' ' && *p != 'T') return false;
        ++p;
    }
    // After the separator, a time must follow and run to the end of the text.
    return parse_time_part(p, end, dt) && p == end;
}

// Seconds since the Unix epoch, in UTC. Years outside 0 to 9999 fail because the field has four
// year digits.
bool epoch_datetime(sqlite3_int64 seconds, DateTime& dt) {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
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
    return dt.year >= 0 && dt.year <= 9999;
}

// Whether the text is the field already: the full form of the column's kind, as SQLite's date
// functions write it, with every part in the range parse_datetime accepts.
// A digit wherever the form has '0', the form's character elsewhere; one loop per form, unrolled.
template <size_t N>
bool in_form(const char* s, size_t n, const char (&form)[N]) {
    if (n != N - 1) return false;
    for (size_t i = 0; i < N - 1; ++i)
        if (form[i] == '0' ? static_cast<unsigned char>(s[i] - '0') > 9 : s[i] != form[i]) return false;
    return true;
}

// Recognises text already written in the column's full form, so that put_datetime can send it
// unchanged. Date and Timestamp get their month and day checked. The time starts at index 0 for
// Time and at 11 for Timestamp, just after "YYYY-MM-DD ".
bool canonical_datetime(const char* s, size_t n, Kind kind) {
    bool form = kind == Kind::Date   ? in_form(s, n, "0000-00-00")
                : kind == Kind::Time ? in_form(s, n, "00:00:00.000")
                                     : in_form(s, n, "0000-00-00 00:00:00.000");
    if (!form) return false;
    auto two = [s](size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    if (kind != Kind::Time && (two(5) < 1 || two(5) > 12 || two(8) < 1 || two(8) > 31)) return false;
    size_t t = kind == Kind::Time ? 0 : 11;
    return kind == Kind::Date || (two(t) < 24 && two(t + 3) < 60 && two(t + 6) < 62);
}

// Text already in the column's full form is sent as it is. Other text is parsed, and an integer is
// taken as Unix seconds; floats and blobs are refused with 22007. The parsed parts are written
// again in the full form and cut down to the part the kind needs.
bool put_datetime(sqlite3_stmt* stmt, int col, int type, const ColumnInfo& info, Reply& out, SqlError& err) {
    DateTime dt;
    bool ok = false;
    if (type == SQLITE_TEXT) {
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
        // The width is checked first, so only text exactly as long as the field reaches the form
        // check: a Date column of width 10 holding "YYYY-MM-DD" is copied directly.
        if (n == static_cast<size_t>(info.width) && canonical_datetime(s, n, info.type.kind)) {
            out.ascii(std::string_view(s, n));  // what parsing and writing it again would give
            return true;
        }
        ok = parse_datetime(s, n, dt);
    } else if (type == SQLITE_INTEGER) {
        ok = epoch_datetime(sqlite3_column_int64(stmt, col), dt);  // Unix time, as SQLite's 'unixepoch'
    }
    Kind kind = info.type.kind;
    // A Date column needs a date part and a Time column a time part. A Timestamp takes either one,
    // and the missing parts are written as zeros.
    if (ok && kind == Kind::Date && !dt.date) ok = false;
    if (ok && kind == Kind::Time && !dt.time) ok = false;
    if (!ok) return fail(err, "22007", "Invalid datetime format");
    // "YYYY-MM-DD HH:MM:SS.fff", or its date or its time part.
    char buf[24] = "0000-00-00 00:00:00.000";
    // Each part is written zero-padded into its place in the template.
    bool fits = put_digits(buf, dt.year, 4) && put_digits(buf + 5, dt.month, 2) &&
                put_digits(buf + 8, dt.day, 2) && put_digits(buf + 11, dt.hour, 2) &&
                put_digits(buf + 14, dt.minute, 2) && put_digits(buf + 17, dt.second, 2) &&
                put_digits(buf + 20, dt.millis, 3);
    std::string_view text(buf, 23);
    if (kind == Kind::Date) text = text.substr(0, 10);
    if (kind == Kind::Time) text = text.substr(11);
    // The field must be exactly the column's width: 10 for Date, 12 for Time, 23 for Timestamp.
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

// Uppercase hex, two characters per byte, then blanks up to the width: 3 bytes in width 10 give 6
// digits and 4 blanks. A blob longer than half the width is refused with 22001 before anything is
// written, and the digits go out in chunks of 256.
bool put_blob_hex(sqlite3_stmt* stmt, int col, size_t width, Reply& out, SqlError& err) {
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    if (2 * n > width) return too_long(err, width);
    char buf[256];
    size_t used = 0, fill = 0;
    for (size_t i = 0; i < n && used + 2 <= width; ++i, used += 2) {
        buf[fill++] = hex[p[i] >> 4];
        buf[fill++] = hex[p[i] & 15];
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

// A null is blanks whatever the kind. Numeric and date kinds go to their own writers whatever the
// storage class. The other kinds send a blob in hex and anything else as UTF-8 text through
// utf8_field.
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
    if (!out.utf8_field(s, static_cast<size_t>(sqlite3_column_bytes(stmt, col)), width))
        return too_long(err, width);
    return true;
}

}  // namespace qd
