// Result descriptions as the server sends them, for executions and for the catalog layouts:
// every record comes out with its names inside their fields and its row layout gapless,
// and a description written from known columns parses back to those columns.
// Input: one byte choosing the layout (none or a catalog kind), then the description.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"

namespace {
// Built once per process and shared by every input, so each parse must reset what the last input
// left behind; a failed allocation traps because nothing can run without the handle.
StmtHandle* statement() {
    static StmtHandle* s = [] {
        SQLHANDLE env, dbc, stmt;
        if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) __builtin_trap();
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) __builtin_trap();
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) __builtin_trap();
        return static_cast<StmtHandle*>(stmt);
    }();
    return s;
}

// Entry 0 means an execution description with no fixed layout; the others select a catalog layout.
// The input's first byte picks one modulo 7.
constexpr uint32_t layout_kinds[] = {0,
                                     RESULT_COLUMNS,
                                     RESULT_PRIMARYKEYS,
                                     RESULT_SPECIALCOLUMNS,
                                     RESULT_STATISTICS,
                                     RESULT_TABLES,
                                     RESULT_TYPEINFO};

// True only when a NUL falls inside the field, so a field of DESC_NAME_SIZE bytes with no NUL
// fails.
bool name_field_ok(const char (&field)[DESC_NAME_SIZE]) {
    return strnlen(field, DESC_NAME_SIZE) < DESC_NAME_SIZE;
}

// Clears diagnostics and state first, because the shared handle still holds the previous input's
// result.
int parse(StmtHandle* s, std::string_view text, const FixedLayout* layout) {
    diag_clear(&s->diagnostics);
    s->state = 0;
    // An exactly sized copy, so a read past the description is a read past the block.
    std::vector<char> copy(text.begin(), text.end());
    int rc =
        parse_column_description(s, &s->diagnostics, copy.data(), static_cast<int32_t>(copy.size()), layout);
    s->state &= ~STMT_OPEN_RESULT;  // there is no server to give the result back to
    return rc;
}

// Checks the invariants every successfully parsed description must keep, whatever the input bytes
// were.
void check_records(StmtHandle* s, const FixedLayout* layout) {
    const DescHandle* ird = s->ird;
    // A catalog layout fixes the number of records the description must produce.
    if (layout && ird->count != layout->count) __builtin_trap();
    // The statement id field holds only blanks and digits.
    for (char c : s->server_statement_id)
        if (c != ' ' && (c < '0' || c > '9')) __builtin_trap();
    // The row count is exactly -1 when flagged unknown, and otherwise never negative.
    if ((s->state & STMT_COUNT_UNKNOWN) ? s->row_count != -1 : s->row_count < 0) __builtin_trap();
    int64_t offset = 0;
    const DescRecord* r = ird->first_record;
    for (int k = 1; k <= ird->count; ++k, r = r->next) {
        if (!r) __builtin_trap();
        if (!name_field_ok(r->name) || !name_field_ok(r->label) || !name_field_ok(r->base_column_name) ||
            !name_field_ok(r->base_table_name) || !name_field_ok(r->table_name))
            __builtin_trap();
        // Each offset is the running sum of earlier widths, capped at INT32_MAX: widths 5 and 3
        // give offsets 0, 5 and 8.
        if (r->row_width < 0 || r->row_offset != (offset < INT32_MAX ? offset : INT32_MAX)) __builtin_trap();
        offset += r->row_width;
        switch (r->concise_type) {
            case 0:
                break;  // an entry without a type
            case SQL_CHAR:
                // In an execution description a character column's length equals its row width;
                // catalog layouts are exempt.
                if (!layout && r->length != static_cast<uint32_t>(r->row_width)) __builtin_trap();
                break;
            case SQL_NUMERIC:
            case SQL_SMALLINT:
            case SQL_INTEGER:
                break;
            case SQL_DOUBLE:
                // An execution description's approximate column always carries precision 15.
                if (layout || r->precision != 15) __builtin_trap();  // catalogs have no approximate column
                break;
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIME:
            case SQL_TYPE_TIMESTAMP:
                // Dates take 10 characters, times 12 and timestamps 23, the same widths round_trip
                // expects.
                if (r->length != (r->concise_type == SQL_TYPE_DATE   ? 10u
                                  : r->concise_type == SQL_TYPE_TIME ? 12u
                                                                     : 23u))
                    __builtin_trap();
                break;
            default:
                __builtin_trap();
        }
        // Any typed record must carry a type name.
        if (r->concise_type && !r->type_name) __builtin_trap();
        if (layout) {
            const FixedColumn& c = layout->columns[k - 1];
            if (std::strcmp(r->name, c.name) != 0 || r->nullable != c.nullable) __builtin_trap();
            // A layout column the server does not send takes no room in the row.
            if (!c.sent && r->row_width != 0) __builtin_trap();
        }
    }
}

// Known columns written as the server writes them, their names and labels escaped where a
// byte would end a field, parse back to those columns.
void round_trip(StmtHandle* s, const uint8_t* data, size_t size) {
    // C is character, N and U are numeric, F is double, D is date, T is time, and S falls to the
    // timestamp default.
    static constexpr char letters[] = "CNUDTSF";
    static constexpr char plain[] = "ABCXYZabc019_$#. ";
    struct Expected {
        int16_t type;
        int32_t width;
        std::string name, base, label, base_table, table;
    };
    std::vector<Expected> columns;
    std::string entries, base_carry, table_carry;
    size_t i = 0;
    // Returns 0 once the input is used up, so the generator never reads past it.
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto word = [&](size_t n) {
        std::string w;
        for (size_t k = 0; k < n; ++k) w += plain[next() % (sizeof plain - 1)];
        return w;
    };
    // A column is built only while more than six bytes remain, and there are at most 40 columns.
    while (i + 6 < size && columns.size() < 40) {
        Expected e{};
        const char letter = letters[next() % 7];
        // Two bytes make the size: bytes 3 and 7 give 3*40+7 = 127, and the maximum is 255*40+255
        // = 10455.
        const int32_t size_digits = next() * 40 + next();
        const int32_t scale = letter == 'N' || letter == 'U' ? next() % 20 : 0;
        const uint8_t shape = next();
        e.name = word(shape % 40);
        while (!e.name.empty() && e.name[0] == ' ') e.name.erase(0, 1);  // leading blanks are skipped
        std::string entry = e.name + "(" + letter;
        switch (letter) {
            case 'C':
                e.type = SQL_CHAR, e.width = size_digits;
                entry += std::to_string(size_digits);
                break;
            case 'N':
            case 'U':
                // A positive scale adds one to the width for the point: N12:2 gives width 13.
                e.type = SQL_NUMERIC, e.width = size_digits + (scale > 0);
                entry += std::to_string(size_digits) + ":" + std::to_string(scale);
                break;
            case 'F':
                e.type = SQL_DOUBLE, e.width = size_digits;
                entry += std::to_string(size_digits);
                break;
            case 'D':
                e.type = SQL_TYPE_DATE, e.width = 10;
                break;
            case 'T':
                e.type = SQL_TYPE_TIME, e.width = 12;
                break;
            default:
                e.type = SQL_TYPE_TIMESTAMP, e.width = 23;
                break;
        }
        e.base = e.label = e.name;
        // The high bit adds explicit base, label, base table and table fields to the entry.
        if (shape & 0x80) {
            const std::string base = word(next() % 36);
            std::string label, escaped;
            for (size_t n = next() % 40; n; --n) {
                const char c = ",)\\ab"[next() % 5];
                label += c;
                // A comma, closing parenthesis or backslash would end the field, so the written
                // form gets a backslash before it while the expected label keeps the raw byte.
                if (c == ',' || c == ')' || c == '\\') escaped += '\\';
                escaped += c;
            }
            const uint8_t tables = next();
            // An odd byte gives "*", which clears the carried base table. Otherwise it is a word
            // of tables%7 characters; an empty word keeps the earlier carry.
            const std::string base_table = tables & 1 ? "*" : word(tables % 7);
            const std::string table = tables & 2 ? word(tables % 5) : "";
            entry += "," + base + "," + escaped + "," + base_table + "," + table;
            if (!base.empty()) e.base = e.label = base;
            if (!label.empty()) e.label = label;
            // The carries hold the parser's state across entries: an empty field keeps the
            // previous name and "*" resets it.
            if (base_table == "*")
                base_carry.clear();
            else if (!base_table.empty())
                base_carry = base_table;
            if (table == "*")
                table_carry.clear();
            else if (!table.empty())
                table_carry = table;
        }
        e.base_table = base_carry;
        // With no table name carried, the table falls back to the base table.
        e.table = !table_carry.empty() ? table_carry : base_carry;
        // The parser stores at most DESC_NAME_SIZE-1 bytes of a name, so the expected values are
        // cut to match.
        for (std::string* f : {&e.name, &e.base, &e.label, &e.base_table, &e.table})
            if (f->size() > DESC_NAME_SIZE - 1) f->resize(DESC_NAME_SIZE - 1);
        entries += entry + ")";
        columns.push_back(e);
    }
    // At most 8 digits, so it fits the 8-byte id field, right-aligned with blanks as checked
    // below.
    const std::string id = std::to_string(size % 100000000);
    // Written as the id, R, the row count, the column count, then the entries.
    const std::string text =
        id + " R " + std::to_string(size) + " " + std::to_string(columns.size()) + " " + entries;
    if (parse(s, text, nullptr) != 0) __builtin_trap();
    if (std::string_view(s->server_statement_id, 8) != std::string(8 - id.size(), ' ') + id) __builtin_trap();
    // The row count written above is the input size.
    if (s->row_count != static_cast<int32_t>(size) || s->ird->count != columns.size()) __builtin_trap();
    const DescRecord* r = s->ird->first_record;
    for (const Expected& e : columns) {
        if (r->concise_type != e.type || r->row_width != e.width || r->updatable != SQL_ATTR_READONLY)
            __builtin_trap();
        if (e.name != r->name || e.base != r->base_column_name || e.label != r->label) __builtin_trap();
        if (e.base_table != r->base_table_name || e.table != r->table_name) __builtin_trap();
        r = r->next;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    StmtHandle* s = statement();
    // The first byte picks the layout; the remaining bytes are the description.
    const uint32_t kind = layout_kinds[data[0] % (sizeof layout_kinds / sizeof layout_kinds[0])];
    const FixedLayout* layout = kind ? catalog_layout(kind) : nullptr;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (parse(s, text, layout) == 0) {
        // A successful parse must mark a result and, for a catalog, that layout's kind bit.
        if (!(s->state & STMT_HAS_RESULT) || (layout && !(s->state & layout->kind))) __builtin_trap();
        check_records(s, layout);
    } else if (s->diagnostics.record_count == 0 || (s->state & STMT_HAS_RESULT)) {
        __builtin_trap();
    }
    // Runs on the same bytes whether or not the description parsed.
    round_trip(s, data + 1, size - 1);
    return 0;
}
