// Rows and their fields: a row as the server sends it, read through the description the
// server sent with it, converted to every C type the driver offers, whole and in pieces,
// by the fetch's bound-column plan and by the general conversion. Nothing is written
// outside the application's buffers, numbers and dates read as their text says, pieces add
// up to the whole value and both conversion paths agree. The protocol's decimal fields
// and tokens are checked on the same bytes.
// Input: a byte choosing the layout (none or a catalog kind), a byte choosing buffer sizes
// and C types, the description, "\n", the row.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "core/core.h"
#include "core/unicode.h"
#include "exec/exec.h"
#include "protocol/protocol.h"
#include "results/results.h"

namespace {
SQLHANDLE statement_handle() {
    static SQLHANDLE stmt = [] {
        SQLHANDLE env, dbc, h;
        if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) __builtin_trap();
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) __builtin_trap();
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h) != SQL_SUCCESS) __builtin_trap();
        return h;
    }();
    return stmt;
}

constexpr uint32_t layout_kinds[] = {0,
                                     RESULT_COLUMNS,
                                     RESULT_PRIMARYKEYS,
                                     RESULT_SPECIALCOLUMNS,
                                     RESULT_STATISTICS,
                                     RESULT_TABLES,
                                     RESULT_TYPEINFO};

struct CType {
    int16_t code;
    int32_t size;  // 0 for text
};
constexpr CType c_types[] = {
    {SQL_C_CHAR, 0},
    {SQL_C_LONG, 4},
    {SQL_C_SHORT, 2},
    {SQL_C_UTINYINT, 1},
    {SQL_C_BIT, 1},
    {SQL_C_SBIGINT, 8},
    {SQL_C_DOUBLE, 8},
    {SQL_C_FLOAT, 4},
    {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_BINARY, 0},  // no conversion: an error, nothing written
};

constexpr int GUARD = 16;
constexpr unsigned char FILL = 0xA5;

// An application buffer with guard bytes on both sides.
struct Guarded {
    std::vector<unsigned char> bytes;
    explicit Guarded(size_t n) : bytes(n + 2 * GUARD, FILL) {}
    void* data() { return bytes.data() + GUARD; }
    size_t size() const { return bytes.size() - 2 * GUARD; }
    bool guards_intact() const {
        for (int i = 0; i < GUARD; ++i)
            if (bytes[i] != FILL || bytes[bytes.size() - 1 - i] != FILL) return false;
        return true;
    }
};

size_t leading_blanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// Blanks, an optional minus, digits (max_digits at most), then for fractions an optional point
// and up to six digits, then blanks.
bool plain_number(std::string_view s, size_t max_digits, bool fraction) {
    if (s.size() > 64) return false;  // the readers look at 64 bytes of a field
    size_t i = leading_blanks(s);
    if (i < s.size() && s[i] == '-') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start || i - start > max_digits) return false;
    if (fraction && i < s.size() && s[i] == '.') {
        const size_t point = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i - point > 6) return false;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return i == s.size();
}

int digits_at(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// One field converted to one C type into a guarded buffer of `room` bytes (text) or the
// type's size, checked against what the field says.
void convert_one(StmtHandle* s, const DescRecord* ird, std::string_view field, const CType& t, SQLLEN room) {
    const bool text = t.code == SQL_C_CHAR;
    Guarded out(text ? static_cast<size_t>(room) : std::max<int32_t>(t.size, 1));
    SQLLEN length = -7;
    int32_t consumed = -1;
    const ColumnBinding to{t.code, 31, 0, out.data(), text ? room : 0, &length, &length, 0};
    diag_clear(&s->diagnostics);
    const SQLRETURN rc = convert_field(s, ird, field, to, &consumed);
    if (!out.guards_intact()) __builtin_trap();
    if (rc == SQL_ERROR) {
        if (s->diagnostics.record_count == 0) __builtin_trap();
        return;
    }
    if (consumed < 0 || static_cast<size_t>(consumed) > field.size()) __builtin_trap();
    const size_t lead = leading_blanks(field);
    if (length == SQL_NULL_DATA) {
        if (ird->nullable != SQL_NULLABLE || lead != field.size()) __builtin_trap();
        return;
    }
    const ColumnClass cls = column_class(ird->concise_type);
    if (text) {
        const std::string_view value = cls == COL_NUMERIC ? field.substr(lead) : field;
        // Bytes beyond ASCII are characters re-encoded for a Latin-1 application: their
        // count and bytes differ from the field's (the pieces check covers them).
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return;
        if (length != static_cast<SQLLEN>(value.size())) __builtin_trap();
        if ((rc == SQL_SUCCESS_WITH_INFO) != (static_cast<SQLLEN>(value.size()) >= room)) __builtin_trap();
        if (room > 0) {
            const size_t stored = std::min<size_t>(value.size(), room - 1);
            const char* p = static_cast<const char*>(out.data());
            if ((stored && std::memcmp(p, value.data(), stored) != 0) || p[stored] != '\0') __builtin_trap();
        }
        return;
    }
    if (rc != SQL_SUCCESS || length != t.size) __builtin_trap();
    if (cls != COL_CHAR && cls != COL_NUMERIC) {
        if (t.code == SQL_C_TYPE_DATE && (cls == COL_DATE || cls == COL_TIMESTAMP) && field.size() >= 10 &&
            ird->length >= 10) {
            const int y = digits_at(field, 0, 4), m = digits_at(field, 5, 2), d = digits_at(field, 8, 2);
            DATE_STRUCT v;
            std::memcpy(&v, out.data(), sizeof v);
            if (y >= 0 && m >= 0 && d >= 0 && (v.year != y || v.month != m || v.day != d)) __builtin_trap();
        }
        return;
    }
    const std::string copy(field);
    if (t.code == SQL_C_LONG && plain_number(field, 18, false)) {
        const long long expected =
            std::clamp<long long>(std::strtoll(copy.c_str(), nullptr, 10), INT32_MIN, INT32_MAX);
        int32_t v;
        std::memcpy(&v, out.data(), sizeof v);
        if (v != expected) __builtin_trap();
    }
    if (t.code == SQL_C_DOUBLE && plain_number(field, 15, true)) {
        double v;
        std::memcpy(&v, out.data(), sizeof v);
        if (v != std::strtod(copy.c_str(), nullptr)) __builtin_trap();
    }
}

// SQLGetData in pieces of `piece` bytes gives the same text as one read of the whole value:
// a later piece is never a null and keeps its blanks.
void pieces_add_up(StmtHandle* s, SQLHANDLE h, int column, size_t row_size, SQLLEN piece) {
    std::vector<char> whole(row_size + CATALOG_DERIVED_SIZE + 2);
    SQLLEN whole_length = 0;
    s->getdata_column = 0;
    const SQLRETURN rc = SQLGetData(h, column, SQL_C_CHAR, whole.data(), whole.size(), &whole_length);
    if (rc == SQL_ERROR) return;
    // The buffer holds every field whole: the only warning may be a character the
    // application's character set lacks (01S07), never a truncation.
    if (rc == SQL_SUCCESS_WITH_INFO)
        for (int32_t i = 0; i < s->diagnostics.record_count; ++i)
            if (std::strcmp(s->diagnostics.records[i].sqlstate, "01S07") != 0) __builtin_trap();
    const std::string_view value(whole.data(), whole_length >= 0 ? whole_length : 0);
    s->getdata_column = 0;
    std::string joined;
    std::vector<char> buffer(piece);
    for (size_t calls = 0;; ++calls) {
        if (calls > whole.size()) __builtin_trap();  // every piece makes progress
        SQLLEN length = 0;
        const SQLRETURN r = SQLGetData(h, column, SQL_C_CHAR, buffer.data(), piece, &length);
        if (r == SQL_NO_DATA) break;
        if (r == SQL_ERROR) __builtin_trap();
        if (length == SQL_NULL_DATA) {
            if (calls != 0 || whole_length != SQL_NULL_DATA) __builtin_trap();
            return;
        }
        if (length < 0) __builtin_trap();
        joined.append(buffer.data(), std::min<SQLLEN>(length, piece - 1));
    }
    if (whole_length == SQL_NULL_DATA || joined != value) __builtin_trap();
}

// The fetch's plan and the general conversion give the same bytes for each bound column
// up to the first one that fails.
void plan_matches_general(StmtHandle* s, SQLHANDLE h, uint8_t choice) {
    const int columns = std::min<int>(s->ird->count, 40);
    std::vector<Guarded> planned, general;
    std::vector<SQLLEN> planned_length(columns, -7), general_length(columns, -7);
    planned.reserve(columns);
    general.reserve(columns);
    const DescRecord* column = s->ird->first_record;
    for (int k = 1; k <= columns; ++k, column = column->next) {
        // SQLBindCol takes every type of the table but bit, bigint and binary. Mostly a type
        // the column converts to, so that a row's columns get past the first refusal; with
        // the high bit of the choice, any of them.
        static constexpr int bindable[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11};
        static constexpr int fitting[COL_CLASSES][4] = {
            {0, 1, 6, 0}, {0, 1, 6, 8}, {0, 9, 11, 0}, {0, 10, 11, 0}, {0, 9, 10, 11}};
        const int pick = (choice + k * 5) & 0x7F;
        const CType& t = choice & 0x80 ? c_types[bindable[pick % (sizeof bindable / sizeof bindable[0])]]
                                       : c_types[fitting[column_class(column->concise_type)][pick % 4]];
        const SQLLEN room = t.size ? t.size : 1 + (choice * 3 + k) % 40;
        planned.emplace_back(room);
        general.emplace_back(room);
        if (SQLBindCol(h, k, t.code, planned.back().data(), room, &planned_length[k - 1]) != SQL_SUCCESS)
            __builtin_trap();
    }
    diag_clear(&s->diagnostics);
    const SQLRETURN plan_rc = convert_bound_columns(s);
    SQLRETURN general_rc = SQL_SUCCESS;
    const DescRecord* a = s->current_ard->first_record;
    const DescRecord* r = s->ird->first_record;
    for (int k = 1; k <= columns; ++k, a = a->next, r = r->next) {
        std::string_view field = row_field(s, r);
        char scratch[CATALOG_DERIVED_SIZE];
        if (catalog_result(*s)) field = catalog_column_value(*s, k, field, scratch);
        const ColumnBinding to{a->concise_type,
                               a->precision,
                               a->scale,
                               general[k - 1].data(),
                               static_cast<SQLLEN>(a->octet_length),
                               &general_length[k - 1],
                               &general_length[k - 1],
                               0};
        const SQLRETURN rc = convert_field(s, r, field, to);
        if (!planned[k - 1].guards_intact() || !general[k - 1].guards_intact()) __builtin_trap();
        if (rc == SQL_ERROR) {
            general_rc = SQL_ERROR;
            break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO) general_rc = rc;
        if (planned[k - 1].bytes != general[k - 1].bytes || planned_length[k - 1] != general_length[k - 1])
            __builtin_trap();
    }
    if (plan_rc != general_rc) __builtin_trap();
    SQLFreeStmt(h, SQL_UNBIND);
}

// The protocol's fixed-width decimals and quoted tokens, on the same bytes.
void protocol_fields(const uint8_t* data, size_t size) {
    int32_t value = 0;
    if (size >= 5) std::memcpy(&value, data, sizeof value);
    // The lowest value has no positive counterpart and is never a length or a count.
    if (size >= 5 && value != INT32_MIN) {
        const int32_t width = 1 + data[4] % 12;
        char field[12 + 2 * GUARD];
        std::memset(field, FILL, sizeof field);
        format_decimal_field(value, field + GUARD, width);
        for (int i = 0; i < GUARD; ++i)
            if (static_cast<unsigned char>(field[i]) != FILL ||
                static_cast<unsigned char>(field[GUARD + width + i]) != FILL)
                __builtin_trap();
        int32_t back = 0;
        if (parse_decimal_field(field + GUARD, width, &back) != 0) __builtin_trap();
        // A value too wide for its field keeps its lowest digits and loses its sign.
        const std::string digits = std::to_string(value < 0 ? -int64_t(value) : int64_t(value));
        const bool fits = digits.size() + (value < 0) <= static_cast<size_t>(width);
        const int64_t low =
            std::stoll(digits.substr(digits.size() > static_cast<size_t>(width) ? digits.size() - width : 0));
        if (back != (fits ? value : low)) __builtin_trap();
    }
    std::vector<char> text(data, data + size);
    std::vector<char> token(2 * size + 2 + GUARD, FILL);
    const int32_t n = quote_token(token.data(), text.data(), static_cast<int32_t>(size));
    if (n < static_cast<int32_t>(size) || (size == 0 && n != 2) || n > static_cast<int32_t>(2 * size + 2))
        __builtin_trap();
    for (size_t i = 2 * size + 2; i < token.size(); ++i)
        if (static_cast<unsigned char>(token[i]) != FILL) __builtin_trap();
    // Read back: a backslash keeps the next byte, an unescaped quote is no part of the value.
    std::string read;
    for (int32_t i = 0; i < n; ++i) {
        if (token[i] == '\\' && i + 1 < n)
            read += token[++i];
        else if (token[i] != '"')
            read += token[i];
    }
    if (read != std::string_view(text.data(), size)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    SQLHANDLE h = statement_handle();
    StmtHandle* s = static_cast<StmtHandle*>(h);
    const uint32_t kind = layout_kinds[data[0] % (sizeof layout_kinds / sizeof layout_kinds[0])];
    const uint8_t choice = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) return 0;
    protocol_fields(reinterpret_cast<const uint8_t*>(rest.data()) + newline + 1, rest.size() - newline - 1);

    std::vector<char> description(rest.begin(), rest.begin() + newline);
    s->state = 0;
    diag_clear(&s->diagnostics);
    if (parse_column_description(s, &s->diagnostics, description.data(),
                                 static_cast<int32_t>(description.size()),
                                 kind ? catalog_layout(kind) : nullptr) != 0)
        return 0;
    // The row in a block of its own size, as the fetch leaves it in the row buffer.
    std::vector<char> row(rest.begin() + newline + 1, rest.end());
    s->row_buffer = row.data();
    s->row_length = s->row_capacity = static_cast<int32_t>(row.size());
    // As the fetch does: a byte from 0x80 up begins a character of several bytes on the wire,
    // so only a plain ASCII row has as many characters as bytes.
    s->row_multibyte = false;
    if (ascii_prefix_length(row.data(), row.size()) != row.size()) locate_multibyte_fields(s);
    s->state = (s->state & ~STMT_OPEN_RESULT) | STMT_EXECUTED | STMT_ON_ROW;
    s->row_count = 1;

    const int columns = std::min<int>(s->ird->count, 24);
    const DescRecord* r = s->ird->first_record;
    for (int k = 1; k <= columns; ++k, r = r->next) {
        std::string_view field = row_field(s, r);
        if (!field.empty() &&
            (field.data() < row.data() || field.data() + field.size() > row.data() + row.size()))
            __builtin_trap();
        // At most the column's width in characters.
        const auto* field_bytes = reinterpret_cast<const unsigned char*>(field.data());
        if (utf8_wire_skip(field_bytes, field.size(), static_cast<size_t>(std::max(r->row_width, 0))) !=
            field.size())
            __builtin_trap();
        char scratch[CATALOG_DERIVED_SIZE];
        if (catalog_result(*s)) {
            for (int32_t capacity : {0, 1, 3, CATALOG_DERIVED_SIZE}) {
                Guarded out(capacity);
                const int32_t n = catalog_derived_value(*s, k, static_cast<char*>(out.data()), capacity);
                if (!out.guards_intact() || (n != CATALOG_NOT_DERIVED && (n < 0 || n > capacity)))
                    __builtin_trap();
            }
            field = catalog_column_value(*s, k, field, scratch);
            const bool in_scratch =
                field.data() >= scratch && field.data() + field.size() <= scratch + sizeof scratch;
            const bool in_row =
                field.data() >= row.data() && field.data() + field.size() <= row.data() + row.size();
            if (!field.empty() && !in_scratch && !in_row) __builtin_trap();
        }
        for (const CType& t : c_types) convert_one(s, r, field, t, (choice + k) % (field.size() + 3));
        pieces_add_up(s, h, k, row.size(), 2 + (choice + k) % 7);
    }
    plan_matches_general(s, h, choice);

    s->row_buffer = nullptr;
    s->row_length = s->row_capacity = 0;
    return 0;
}
