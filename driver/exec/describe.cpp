// parse_column_description: one pass over the description text, bounded by the bytes
// the server delivered.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/core.h"
#include "exec/exec.h"

namespace {
// Sizes beyond this are no real column; capping keeps every sum inside int32.
constexpr int32_t MAX_FIELD_SIZE = 100000000;

// A read position over the bounded description text. peek returns '\0' past the end, so checks for
// '(' or ':' simply fail there instead of reading beyond the delivered bytes.
struct Cursor {
    std::string_view text;
    size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return at_end() ? '\0' : text[pos]; }
    void skip_blanks() {
        while (!at_end() && text[pos] == ' ') ++pos;
    }
    // A run of digits; returns the number of digits read and the capped value.
    size_t digits(int32_t* value) {
        size_t start = pos;
        int64_t v = 0;
        while (!at_end() && text[pos] >= '0' && text[pos] <= '9') {
            // Each step is capped, so a run like 99999999999 yields MAX_FIELD_SIZE instead of
            // overflowing, while all its digits are still consumed.
            v = std::min<int64_t>(v * 10 + (text[pos] - '0'), MAX_FIELD_SIZE);
            ++pos;
        }
        *value = static_cast<int32_t>(v);
        // The digit count lets callers tell an absent number from a zero and measure how long the
        // run was.
        return pos - start;
    }
};

// Copies at most 32 characters into a record's name field.
void set_name(char (&field)[DESC_NAME_SIZE], std::string_view value) {
    // value need not be NUL-terminated. Longer values are cut to DESC_NAME_SIZE - 1 bytes, and the
    // field is always terminated.
    size_t n = std::min<size_t>(value.size(), DESC_NAME_SIZE - 1);
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The parenthesised part ends at the first ")" not preceded by a backslash, or at the end.
size_t closing_paren(std::string_view text, size_t from) {
    // A backslash skips the byte after it, so in a\)b) the part closes at the last parenthesis.
    // With no unescaped one, the part runs to the end of the text.
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == ')') return i;
    }
    return text.size();
}

// Base table and table names carried from one column to the next. A column whose fields are empty
// inherits the last names set, and '*' clears them.
struct Carries {
    char base_table[DESC_NAME_SIZE];
    char table[DESC_NAME_SIZE];
};

// Splits the comma fields after the type; a backslash keeps the next character from
// ending a field.
size_t next_field(std::string_view part, size_t from, std::string_view* field) {
    // A backslash jumps two bytes, which passes the end when it is the last byte; the clamp below
    // brings i back to the size. The field keeps its backslashes, since only the label field is
    // unescaped.
    size_t i = from;
    while (i < part.size() && part[i] != ',') i += (part[i] == '\\') ? 2 : 1;
    i = std::min(i, part.size());
    *field = part.substr(from, i - from);
    return i;
}

void unescape_into(char (&out)[DESC_NAME_SIZE], std::string_view field) {
    size_t n = 0;
    for (size_t i = 0; i < field.size() && n < DESC_NAME_SIZE - 1; ++i) {
        // A backslash is dropped and the following byte is kept literally. A backslash that ends
        // the field is kept as itself.
        if (field[i] == '\\' && i + 1 < field.size()) ++i;
        out[n++] = field[i];
    }
    out[n] = '\0';
}

void set_carry(char (&carry)[DESC_NAME_SIZE], std::string_view field) {
    // An empty field keeps the carried name, so the following columns go on using it.
    if (field.empty()) return;
    if (field == "*")
        carry[0] = '\0';
    else
        set_name(carry, field);
}

void apply_fields(DescRecord* r, std::string_view part, Carries& c) {
    std::string_view field;
    size_t pos = 0;
    // part starts with the comma that ends the type, and each next_field call begins just past the
    // comma at pos. Fields after the fourth are ignored. Example: ,ID,Ident,T1,* sets base column
    // ID, replaces the label with Ident, carries base table T1 and clears the carried table.
    for (int position = 1; position <= 4 && pos < part.size(); ++position) {
        pos = next_field(part, pos + 1, &field);  // part[pos] is the comma
        switch (position) {
            case 1:
                if (!field.empty()) {
                    // The base column name also becomes the label, until field 2 replaces it.
                    set_name(r->base_column_name, field);
                    set_name(r->label, field);
                    // A name given in the fields makes a column named even if it had no name
                    // before the parenthesis.
                    r->unnamed = SQL_NAMED;
                }
                break;
            case 2:
                if (!field.empty()) unescape_into(r->label, field);
                break;
            case 3:
                set_carry(c.base_table, field);
                break;
            case 4:
                set_carry(c.table, field);
                break;
        }
    }
}

// Decimal digits a double always keeps, and the characters its text can take (sign, 17
// digits, point, exponent), as ODBC gives them for SQL_DOUBLE.
constexpr int16_t DOUBLE_PRECISION = 15;
constexpr int32_t DOUBLE_DISPLAY_SIZE = 24;

// Sets the fields common to the numeric shapes. Precision, scale, length and display size are left
// to the caller.
void set_numeric_shape(DescRecord* r, int16_t sql_type) {
    r->type = r->concise_type = sql_type;
    r->datetime_interval_code = 0;
    r->num_prec_radix = 10;
    r->case_sensitive = SQL_FALSE;
    r->literal_prefix[0] = r->literal_suffix[0] = '\0';
    r->type_name = r->local_type_name = sql_type == SQL_SMALLINT  ? "SMALLINT"
                                        : sql_type == SQL_INTEGER ? "INTEGER"
                                                                  : "NUMERIC";
    r->nullable = SQL_NULLABLE;
}

// Applies the type letter and its size; returns the column's row width, or -1 for an
// unknown letter.
int32_t apply_type(DescRecord* r, char letter, Cursor& entry, const FixedColumn* cat) {
    int32_t size = 0, scale = 0;
    // Date, time and timestamp letters take no size. Every other letter may carry digits and a ':'
    // scale, e.g. N10:2 gives size 10 and scale 2.
    if (letter != 'D' && letter != 'T' && letter != 'S') {
        entry.digits(&size);
        if (entry.peek() == ':') {
            ++entry.pos;
            entry.digits(&scale);
        }
    }
    if (letter == 'F' && cat) letter = 'N';  // a catalog column has the type its table gives
    // A number column of a catalog result has the SQL type that ODBC defines for it, the one
    // its C type stands for: SMALLINT or INTEGER.
    const int16_t catalog_number_type =
        !cat                                                                        ? SQL_NUMERIC
        : cat->default_c_type == SQL_C_SHORT                                        ? SQL_SMALLINT
        : (cat->default_c_type == SQL_C_LONG || cat->default_c_type == SQL_C_ULONG) ? SQL_INTEGER
                                                                                    : SQL_NUMERIC;
    switch (letter) {
        case 'C':
            // A catalog type-code column is described as a four-digit number, but its row width is
            // still the size the server sent.
            if (cat && cat->type_code != CODE_NONE) {
                set_numeric_shape(r, catalog_number_type);
                r->precision = 4;
                r->display_size = 4;
                r->unsigned_ = SQL_FALSE;
                return size;
            }
            // A plain character column: length, octet length and display size all equal the sent
            // size.
            r->type = r->concise_type = SQL_CHAR;
            r->datetime_interval_code = 0;
            r->length = static_cast<uint32_t>(size);
            r->octet_length = size;
            r->display_size = size;
            r->case_sensitive = SQL_TRUE;
            std::strcpy(r->literal_prefix, "'");
            std::strcpy(r->literal_suffix, "'");
            r->type_name = r->local_type_name = "CHAR";
            r->nullable = SQL_NO_NULLS;
            r->unsigned_ = SQL_TRUE;
            return size;
        case 'N':
        case 'U': {
            // One extra character is added for the decimal point when there is a scale. N10:2
            // gives width and display size 11, precision 10 and scale 2.
            const int32_t width = size + (scale > 0 ? 1 : 0);
            set_numeric_shape(r, cat ? catalog_number_type : SQL_NUMERIC);
            r->display_size = width;
            r->precision = static_cast<int16_t>(std::min<int32_t>(size, INT16_MAX));
            // Without a positive scale, the record's scale and fixed_prec_scale are not written
            // here.
            if (scale > 0) {
                r->scale = static_cast<int16_t>(std::min<int32_t>(scale, INT16_MAX));
                r->fixed_prec_scale = SQL_TRUE;
            }
            // A column sent as a letter or a number reads as four digits, like the type-code case
            // of 'C'.
            if (cat && cat->type_code == CODE_LETTER_OR_NUMBER && letter == 'N') r->precision = 4;
            r->unsigned_ = letter == 'U' ? SQL_TRUE : SQL_FALSE;
            return width;
        }
        case 'F':
            // An approximate number: a double, never an exact number of some scale.
            set_numeric_shape(r, SQL_DOUBLE);
            r->type_name = r->local_type_name = "DOUBLE";
            r->precision = DOUBLE_PRECISION;
            r->octet_length = sizeof(double);
            r->display_size = DOUBLE_DISPLAY_SIZE;
            r->unsigned_ = SQL_FALSE;
            // The row width is the size the server sent, while the value is described as an 8-byte
            // double.
            return size;
        case 'D':
        case 'T':
        case 'S': {
            // Per letter: display width (yyyy-mm-dd is 10, a time with milliseconds 12, a
            // timestamp 23), octets of the ODBC date, time or timestamp struct, and precision 3
            // for fractional seconds.
            static constexpr struct {
                char letter;
                int16_t concise, code;
                int32_t width, octet;
                int16_t precision;
                const char* name;
            } shapes[] = {{'D', SQL_TYPE_DATE, 1, 10, 6, 0, "DATE"},
                          {'T', SQL_TYPE_TIME, 2, 12, 6, 3, "TIME"},
                          {'S', SQL_TYPE_TIMESTAMP, 3, 23, 16, 3, "TIMESTAMP"}};
            for (const auto& s : shapes) {
                if (s.letter != letter) continue;
                r->type = SQL_DATETIME;
                r->concise_type = s.concise;
                r->datetime_interval_code = s.code;
                r->length = static_cast<uint32_t>(s.width);
                r->octet_length = s.octet;
                r->display_size = s.width;
                // A zero precision, as for DATE, leaves the record's precision unchanged.
                if (s.precision) r->precision = s.precision;
                r->case_sensitive = SQL_FALSE;
                std::strcpy(r->literal_prefix, "'");
                std::strcpy(r->literal_suffix, "'");
                r->type_name = r->local_type_name = s.name;
                r->nullable = SQL_NULLABLE;
                r->unsigned_ = SQL_TRUE;
                return s.width;
            }
            return -1;
        }
        default:
            return -1;
    }
}

// One column entry: optional name, then "(" type [size][:scale] [,fields] ")".
int describe_column(DescRecord* r, Cursor& in, const FixedColumn* cat, Carries& carries, int16_t updatability,
                    int32_t* width, DiagArea* diag) {
    r->default_c_type = 0;
    in.skip_blanks();
    // A catalog column takes its name from the layout and reads none from the text. An ordinary
    // column's name is everything from the first non-blank up to '(', cut to the name size.
    if (cat) {
        set_name(r->name, cat->name);
        r->unnamed = SQL_NAMED;
        r->searchable = SQL_PRED_NONE;
        r->default_c_type = cat->default_c_type;
    } else {
        size_t open = in.text.find('(', in.pos);
        if (open == std::string_view::npos) open = in.text.size();
        std::string_view name = in.text.substr(in.pos, open - in.pos);
        in.pos = open;
        set_name(r->name, name);
        r->unnamed = name.empty() ? SQL_UNNAMED : SQL_NAMED;
        r->searchable = SQL_PRED_SEARCHABLE;
    }
    // Label and base column name start as the column name; the optional fields may replace them.
    std::memcpy(r->label, r->name, sizeof r->label);
    std::memcpy(r->base_column_name, r->name, sizeof r->base_column_name);
    r->auto_unique_value = SQL_FALSE;
    r->rowver = SQL_FALSE;
    r->updatable = updatability;
    *width = 0;

    // A column the server describes without its type part (or that the description lacks
    // altogether) is a broken reply, never a column of type 0.
    if (!cat && (in.peek() != '(' || closing_paren(in.text, in.pos + 1) <= in.pos + 1)) {
        diag_add(diag, diag::general_error, "column description without a type returned from server");
        return -1;
    }
    // A catalog column without '(' skips the type part and keeps only the names and flags set
    // above, with width 0.
    if (in.peek() == '(') {
        size_t close = closing_paren(in.text, in.pos + 1);
        std::string_view part = in.text.substr(in.pos + 1, close - in.pos - 1);
        if (!part.empty()) {
            // entry starts after the type letter at part[0].
            Cursor entry{part, 1};
            int32_t w = apply_type(r, part[0], entry, cat);
            if (w < 0) {
                diag_addf(diag, diag::general_error, "unrecognized column type returned from server (0x%02X)",
                          static_cast<unsigned char>(part[0]));
                return -1;
            }
            *width = w;
            // The fields begin at the first comma after the size and scale digits.
            size_t comma = part.find(',', entry.pos);
            if (comma != std::string_view::npos) apply_fields(r, part.substr(comma), carries);
        }
        // Moves past ')' or, when nothing closed the part, to the end of the text.
        in.pos = std::min(close + 1, in.text.size());
    }
    // Carried names apply to every column, including those whose own fields were empty. The base
    // table sets both names, then a carried table overrides table_name.
    if (carries.base_table[0]) {
        set_name(r->base_table_name, carries.base_table);
        set_name(r->table_name, carries.base_table);
    }
    if (carries.table[0]) set_name(r->table_name, carries.table);
    return 0;
}
}  // namespace

int parse_column_description(StmtHandle* stmt, DiagArea* diag, const char* text, int32_t length,
                             const FixedLayout* layout) {
    // A null text or a non-positive length parses as an empty text.
    Cursor in{std::string_view(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0)};

    in.skip_blanks();
    // After NONE no id is read, so the statement's id and STMT_OPEN_RESULT are left as they were.
    if (in.text.substr(in.pos, 4) == "NONE") {
        in.pos += 4;
    } else {
        size_t start = in.pos;
        int32_t ignored;
        size_t n = in.digits(&ignored);
        if (n > sizeof stmt->server_statement_id) {
            diag_add(diag, diag::link_failure, "result id of more than 8 digits returned from server");
            return -1;
        }
        // The id is stored right-aligned with leading blanks, e.g. 42 fills the last two bytes.
        // With no digits the id is all blanks and STMT_OPEN_RESULT is not set.
        std::memset(stmt->server_statement_id, ' ', sizeof stmt->server_statement_id);
        std::memcpy(stmt->server_statement_id + sizeof stmt->server_statement_id - n, in.text.data() + start,
                    n);
        if (n) stmt->state |= STMT_OPEN_RESULT;
    }

    // A fixed-layout result defaults to read-only and any other to writable. A W, R or U letter
    // overrides the default.
    int16_t updatability = layout ? SQL_ATTR_READONLY : SQL_ATTR_WRITE;
    in.skip_blanks();
    switch (in.peek()) {
        case 'W':
            updatability = SQL_ATTR_WRITE;
            ++in.pos;
            break;
        case 'R':
            updatability = SQL_ATTR_READONLY;
            ++in.pos;
            break;
        case 'U':
            updatability = SQL_ATTR_READWRITE_UNKNOWN;
            ++in.pos;
            break;
        default:
            break;
    }

    in.skip_blanks();
    // '*' marks an unknown row count, stored as -1. Otherwise the digits give the count, 0 when
    // there are none.
    if (in.peek() == '*') {
        ++in.pos;
        stmt->row_count = -1;
        stmt->state |= STMT_COUNT_UNKNOWN;
    } else {
        in.digits(&stmt->row_count);
        stmt->state &= ~STMT_COUNT_UNKNOWN;
    }
    // The new result starts before its first row, with no rowset and no column read by SQLGetData.
    stmt->row_position = 0;
    stmt->row_number = 0;
    stmt->rowset_active = false;
    stmt->cursor_parked_at = 0;
    stmt->row_buffer_parked = false;
    stmt->getdata_column = NO_COLUMN_READ;

    in.skip_blanks();
    int32_t count = 0;
    // A fixed layout's column count replaces the server's, and the cap keeps it within the IRD's
    // 16-bit count.
    in.digits(&count);
    const FixedColumn* table = layout ? layout->columns : nullptr;
    if (table) count = layout->count;
    count = std::min<int32_t>(count, UINT16_MAX);

    // Every described record starts as a new one, so nothing of an earlier result
    // (scale, radix, table names) leaks into this one.
    DescHandle* ird = stmt->ird;
    // The count is zeroed before allocating, so a failed allocation leaves the IRD with no
    // columns.
    ird->count = 0;
    if (count > 0 && !desc_record(ird, count, true)) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    ird->count = static_cast<uint16_t>(count);

    Carries carries{};
    int64_t offset = 0;
    DescRecord* r = ird->first_record;
    // row_offset sums the widths of the sent columns before each record, capped at INT32_MAX. For
    // example, widths 10 and 11 give offsets 0, 10 and 21.
    for (int k = 1; k <= count && r; ++k, r = r->next) {
        const FixedColumn* cat = table ? &table[k - 1] : nullptr;
        r->row_offset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
        int32_t width = 0;
        int rc;
        // A column the server does not send is described from its local entry. It reads no server
        // text, takes width 0 and does not move the offset, but carried table names still apply to
        // it.
        if (cat && !cat->sent) {
            Cursor local{cat->local_description};
            rc = describe_column(r, local, cat, carries, updatability, &width, diag);
            width = 0;
        } else {
            rc = describe_column(r, in, cat, carries, updatability, &width, diag);
            offset += width;
        }
        if (rc < 0) return -1;
        // The layout's nullability overrides whatever the type letter set.
        if (cat) r->nullable = cat->nullable;
        r->row_width = width;
    }
    // Executions and describes add only STMT_HAS_RESULT; a fixed layout also adds its kind bit.
    stmt->state |= STMT_HAS_RESULT | (layout ? layout->kind : 0);
    return 0;
}
