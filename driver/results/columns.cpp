// SQLBindCol, SQLDescribeCol and SQLColAttribute: binding columns into the ARD and
// reading the column description from the IRD.
#include <cstring>

#include "core/core.h"
#include "core/unicode.h"
#include "exec/exec.h"
#include "results/results.h"

namespace {
// C types SQLBindCol accepts; bind_col refuses any other code with a not-implemented diagnostic
// before it touches the ARD.
constexpr int16_t bindable_c_types[] = {
    SQL_C_CHAR,    SQL_C_DEFAULT, SQL_C_LONG,      SQL_C_SLONG,     SQL_C_ULONG,          SQL_C_SHORT,
    SQL_C_SSHORT,  SQL_C_USHORT,  SQL_C_TINYINT,   SQL_C_STINYINT,  SQL_C_UTINYINT,       SQL_C_DOUBLE,
    SQL_C_FLOAT,   SQL_C_NUMERIC, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_WCHAR,
    SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_BIT,
};

// A linear scan over the short table; SQL_C_DEFAULT is listed, so it binds and stays unresolved in
// the record.
bool bindable(int16_t c_type) {
    for (int16_t t : bindable_c_types)
        if (t == c_type) return true;
    return false;
}

// The type fields a binding sets, so that the record is consistent with its C type.
void set_bound_type(DescRecord* r, int16_t c_type, SQLLEN buffer_length) {
    // Cleared for every C type, so no interval precision from an earlier binding of this record
    // survives.
    r->datetime_interval_precision = 0;
    switch (c_type) {
        case SQL_C_TYPE_DATE:
            r->type = SQL_DATETIME, r->concise_type = c_type, r->datetime_interval_code = SQL_CODE_DATE;
            r->length = 10;
            break;
        case SQL_C_TYPE_TIME:
            r->type = SQL_DATETIME, r->concise_type = c_type, r->datetime_interval_code = SQL_CODE_TIME;
            r->length = 8;
            r->precision = 0;
            break;
        case SQL_C_TYPE_TIMESTAMP:
            r->type = SQL_DATETIME, r->concise_type = c_type, r->datetime_interval_code = SQL_CODE_TIMESTAMP;
            r->length = 22;
            r->precision = 2;
            break;
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
            // For character targets the record's length is the application's buffer length in
            // bytes, not a column size.
            r->type = r->concise_type = c_type;
            r->length = static_cast<uint32_t>(buffer_length);
            break;
        case SQL_C_NUMERIC:
            r->type = r->concise_type = c_type;
            r->precision = 31;
            r->scale = 0;
            break;
        default:
            r->type = r->concise_type = c_type;
            // Any other C type stores the buffer length, cut to int16_t, in both precision and
            // scale.
            r->precision = r->scale = static_cast<int16_t>(buffer_length);
            break;
    }
}

// A null target and a null indicator together mean unbind. Otherwise the C type is checked, the
// record is created if needed and then overwritten field by field.
SQLRETURN bind_col(StmtHandle& s, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* strlen_or_ind) {
    DiagArea* diag = &s.diagnostics;
    if (column == 0) {
        diag_add(diag, diag::not_implemented, "bookmarks not supported");
        return SQL_ERROR;
    }
    DescHandle* ard = s.current_ard;
    // Checked before the C type, so an unbind succeeds whatever target_type holds.
    if (!target && !strlen_or_ind) {
        if (desc_unbind(ard, column) < 0) {
            diag_add(diag, diag::general_error, "desc_unbind failed");
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    }
    if (!bindable(target_type)) {
        diag_addf(diag, diag::not_implemented, "unsupported C data type: %d", target_type);
        return SQL_ERROR;
    }
    DescRecord* r = desc_record(ard, column, true);
    if (!r) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    // Binding column 5 into an ARD that counts 2 raises the count to 5. Binding a lower column
    // leaves the count alone.
    if (ard->count < column) ard->count = column;
    set_bound_type(r, target_type, buffer_length);
    r->octet_length = buffer_length;
    r->data_ptr = target;
    // One application pointer serves as both indicator and length, as SQLBindCol gives only one.
    r->indicator_ptr = r->octet_length_ptr = strlen_or_ind;
    // A new binding drops the record's deferred buffer and its length, capacity and mode, so no
    // partial value from the previous binding is continued.
    heap_free(r->deferred_buffer);
    r->deferred_buffer = nullptr;
    r->deferred_length = r->deferred_capacity = r->deferred_mode = 0;
    return SQL_SUCCESS;
}

// Text of a name field into an application buffer: the full length is reported, 01004
// when it was cut (the entry point turns that record into SQL_SUCCESS_WITH_INFO).
// Names come from the description one Latin-1 byte per character; a UTF-8 application gets
// them in UTF-8.
void name_out(DiagArea* diag, const char* text, SQLPOINTER buf, SQLSMALLINT buflen, SQLSMALLINT* length_ptr,
              AppCharset charset) {
    // A null name reads as empty, so a missing field still reports length 0.
    std::string_view name(text ? text : "");
    // Latin-1 to UTF-8 takes at most 2 bytes per character, so a name of up to 256 bytes always
    // fits once converted.
    char converted[2 * 256];
    if (charset == CHARSET_UTF8 && ascii_prefix_length(name.data(), name.size()) != name.size() &&
        name.size() <= sizeof converted / 2)
        name = std::string_view(converted, app_text_to_utf8(name.data(), name.size(), CHARSET_LATIN1,
                                                            converted, sizeof converted));
    // The full length in the application's encoding is stored before any cutting, so the caller
    // can size a new buffer.
    store_length(length_ptr, static_cast<int64_t>(name.size()));
    // A cut name ends before the character that does not fit whole, never inside it.
    std::string_view stored = name;
    // Example: "café" in UTF-8 is 5 bytes. With buflen 5, n starts at 4, which is the continuation
    // byte of "é", and steps back to 3, so "caf" is stored and 5 is reported.
    if (charset == CHARSET_UTF8 && buflen > 0 && name.size() >= static_cast<size_t>(buflen)) {
        size_t n = static_cast<size_t>(buflen - 1);
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        stored = name.substr(0, n);
    }
    copy_text_out(stored, buf, buflen);
    // With a buffer given and buflen zero or below, 01004 is added even for an empty name, because
    // there is no room for the terminator.
    if (buf && name.size() >= static_cast<size_t>(std::max<SQLSMALLINT>(buflen, 0)))
        diag_add(diag, diag::truncated);
}

// Columns whose size is a precision in digits, with a scale.
bool is_numeric(const DescRecord& r) {
    // Only NUMERIC and DOUBLE columns report precision and scale in describe_col and in the size
    // attributes. Every other type reports its length.
    return r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DOUBLE;
}

AppCharset charset_of(const StmtHandle& s) {
    // A statement without a connection is treated as a Latin-1 application.
    return s.connection ? static_cast<AppCharset>(s.connection->app_charset) : CHARSET_LATIN1;
}

// Fills the IRD first when the statement is only prepared, then reads one record. Each output
// pointer is written through store_length.
SQLRETURN describe_col(StmtHandle& s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buffer_length,
                       SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                       SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    DiagArea* diag = &s.diagnostics;
    if (column == 0) {
        diag_add(diag, diag::invalid_descriptor_index, "Bookmarks are not supported");
        return SQL_ERROR;
    }
    // A statement with a result reads the IRD as it stands. An executed statement without a result
    // is an error. An unprepared one is a sequence error. A prepared one gets its description from
    // exec_columninfo.
    if (!(s.state & STMT_HAS_RESULT)) {
        if (s.state & STMT_EXECUTED) {
            diag_add(diag, diag::not_a_query, "No result set");
            return SQL_ERROR;
        }
        if (!(s.state & STMT_PREPARED)) {
            diag_add(diag, diag::sequence_error, "Statement has not been executed or prepared");
            return SQL_ERROR;
        }
        if (exec_columninfo(&s, diag) < 0) return SQL_ERROR;
    }
    // A column past the described count is SQL_NO_DATA, not an error.
    if (column > s.ird->count) return SQL_NO_DATA;
    const DescRecord* r = desc_record(s.ird, column, false);
    if (!r) throw InternalFault{0};  // a counted record is always on the list
    name_out(diag, r->name, name, buffer_length, name_length, charset_of(s));
    const bool numeric = is_numeric(*r);
    store_length(data_type, r->concise_type);
    // Example: a NUMERIC(10,2) column reports size 10 and 2 digits. A VARCHAR of length 30 reports
    // size 30 and 0 digits.
    store_length(column_size, numeric ? r->precision : static_cast<int64_t>(r->length));
    store_length(decimal_digits, numeric ? r->scale : 0);
    store_length(nullable, r->nullable);
    return SQL_SUCCESS;
}

// ---- SQLColAttribute: one row per identifier, reading either a number or a text.

struct Attribute {
    // Each row sets exactly one of number and text. col_attribute calls text whenever number is
    // null.
    SQLUSMALLINT id;
    SQLLEN (*number)(const DescRecord&);
    const char* (*text)(const DescRecord&);
};

// Identifiers missing from this table, other than SQL_DESC_COUNT, are answered with
// invalid_field_identifier.
constexpr Attribute attributes[] = {
    {SQL_DESC_CONCISE_TYPE, [](const DescRecord& r) -> SQLLEN { return r.concise_type; }, nullptr},
    {SQL_COLUMN_LENGTH,
     [](const DescRecord& r) -> SQLLEN {
         // A NUMERIC column reads its precision plus 2, so precision 10 gives 12. Every other type
         // reads its octet length.
         return r.concise_type == SQL_NUMERIC ? r.precision + 2 : r.octet_length;
     },
     nullptr},
    {SQL_COLUMN_PRECISION,
     [](const DescRecord& r) -> SQLLEN {
         // The old-style precision reads length for non-numeric columns, matching describe_col's
         // column size.
         return is_numeric(r) ? r.precision : static_cast<SQLLEN>(r.length);
     },
     nullptr},
    {SQL_COLUMN_SCALE, [](const DescRecord& r) -> SQLLEN { return is_numeric(r) ? r.scale : r.precision; },
     nullptr},
    {SQL_DESC_DISPLAY_SIZE, [](const DescRecord& r) -> SQLLEN { return r.display_size; }, nullptr},
    {SQL_DESC_UNSIGNED, [](const DescRecord& r) -> SQLLEN { return r.unsigned_; }, nullptr},
    {SQL_DESC_FIXED_PREC_SCALE, [](const DescRecord& r) -> SQLLEN { return r.fixed_prec_scale; }, nullptr},
    {SQL_DESC_UPDATABLE, [](const DescRecord& r) -> SQLLEN { return r.updatable; }, nullptr},
    {SQL_DESC_AUTO_UNIQUE_VALUE, [](const DescRecord& r) -> SQLLEN { return r.auto_unique_value; }, nullptr},
    {SQL_DESC_CASE_SENSITIVE, [](const DescRecord& r) -> SQLLEN { return r.case_sensitive; }, nullptr},
    {SQL_DESC_SEARCHABLE, [](const DescRecord& r) -> SQLLEN { return r.searchable; }, nullptr},
    {SQL_DESC_TYPE_NAME, nullptr, [](const DescRecord& r) { return r.type_name; }},
    {SQL_DESC_TABLE_NAME, nullptr, [](const DescRecord& r) -> const char* { return r.table_name; }},
    {SQL_DESC_SCHEMA_NAME, nullptr, [](const DescRecord& r) -> const char* { return r.schema_name; }},
    {SQL_DESC_CATALOG_NAME, nullptr, [](const DescRecord& r) -> const char* { return r.catalog_name; }},
    {SQL_DESC_LABEL, nullptr, [](const DescRecord& r) -> const char* { return r.label; }},
    {SQL_DESC_BASE_COLUMN_NAME, nullptr,
     [](const DescRecord& r) -> const char* { return r.base_column_name; }},
    {SQL_DESC_BASE_TABLE_NAME, nullptr, [](const DescRecord& r) -> const char* { return r.base_table_name; }},
    {SQL_DESC_LITERAL_PREFIX, nullptr, [](const DescRecord& r) -> const char* { return r.literal_prefix; }},
    {SQL_DESC_LITERAL_SUFFIX, nullptr, [](const DescRecord& r) -> const char* { return r.literal_suffix; }},
    {SQL_DESC_LOCAL_TYPE_NAME, nullptr, [](const DescRecord& r) { return r.local_type_name; }},
    {SQL_DESC_NUM_PREC_RADIX, [](const DescRecord& r) -> SQLLEN { return r.num_prec_radix; }, nullptr},
    {SQL_DESC_TYPE, [](const DescRecord& r) -> SQLLEN { return r.type; }, nullptr},
    {SQL_DESC_LENGTH, [](const DescRecord& r) -> SQLLEN { return static_cast<SQLLEN>(r.length); }, nullptr},
    {SQL_DESC_PRECISION, [](const DescRecord& r) -> SQLLEN { return r.precision; }, nullptr},
    {SQL_DESC_SCALE, [](const DescRecord& r) -> SQLLEN { return r.scale; }, nullptr},
    {SQL_DESC_NULLABLE, [](const DescRecord& r) -> SQLLEN { return r.nullable; }, nullptr},
    {SQL_DESC_NAME, nullptr, [](const DescRecord& r) -> const char* { return r.name; }},
    {SQL_DESC_UNNAMED, [](const DescRecord& r) -> SQLLEN { return r.unnamed; }, nullptr},
    {SQL_DESC_OCTET_LENGTH, [](const DescRecord& r) -> SQLLEN { return r.octet_length; }, nullptr},
};

// SQL_DESC_COUNT is answered first, so it works for any column number, 0 included. Every other
// field needs a column of 1 or more and a row in the attribute table.
SQLRETURN col_attribute(StmtHandle& s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text_out,
                        SQLSMALLINT buffer_length, SQLSMALLINT* string_length, SQLLEN* number_out) {
    DiagArea* diag = &s.diagnostics;
    if (field == SQL_DESC_COUNT) {
        store_length(number_out, s.ird->count);
        return SQL_SUCCESS;
    }
    if (column == 0) {
        diag_add(diag, diag::invalid_descriptor_index, "Bookmarks are not supported");
        return SQL_ERROR;
    }
    const Attribute* attribute = nullptr;
    // The scan runs through the whole table without stopping, so the last row with a matching id
    // is used.
    for (const Attribute& a : attributes)
        if (a.id == field) attribute = &a;
    if (!attribute) {
        diag_add(diag, diag::invalid_field_identifier);
        return SQL_ERROR;
    }
    // Beyond the result's columns every attribute reads as zero or empty.
    static const DescRecord empty{};
    // A column past the count reads a value-initialised record: numbers are 0, and null names come
    // out empty through name_out.
    const DescRecord* r = column <= s.ird->count ? desc_record(s.ird, column, false) : &empty;
    if (!r) throw InternalFault{0};
    if (attribute->number) {
        SQLLEN value = attribute->number(*r);
        // Lengths in bytes follow the application's character set: a UTF-8 character takes up
        // to 4 bytes. Sizes in characters (length, display size) stay as described.
        const bool octets = field == SQL_DESC_OCTET_LENGTH || field == SQL_COLUMN_LENGTH;
        const bool text = r->concise_type == SQL_CHAR || r->concise_type == SQL_VARCHAR ||
                          r->concise_type == SQL_LONGVARCHAR;
        // Example: a VARCHAR column with octet length 20 reads 80 for a UTF-8 application and 20
        // for a Latin-1 one. SQL_DESC_LENGTH and display size are not multiplied.
        if (octets && text && s.connection && s.connection->app_charset == CHARSET_UTF8) value *= 4;
        store_length(number_out, value);
        return SQL_SUCCESS;
    }
    // Text attributes go through name_out, so they get the same Latin-1 to UTF-8 conversion,
    // cutting and 01004 as column names.
    name_out(diag, attribute->text(*r), text_out, buffer_length, string_length, charset_of(s));
    return SQL_SUCCESS;
}
}  // namespace

// Each entry point passes its handle and name to odbc_entry, and the lambda forwards the arguments
// unchanged to the matching helper.
QD_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT target_type,
                                       SQLPOINTER target, SQLLEN buffer_length, SQLLEN* strlen_or_ind) {
    return odbc_entry<StmtHandle>(handle, "SQLBindCol", 0, [&](StmtHandle& s) {
        return bind_col(s, column, target_type, target, buffer_length, strlen_or_ind);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name,
                                           SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                           SQLSMALLINT* data_type, SQLULEN* column_size,
                                           SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    return odbc_entry<StmtHandle>(handle, "SQLDescribeCol", 0, [&](StmtHandle& s) {
        return describe_col(s, column, name, buffer_length, name_length, data_type, column_size,
                            decimal_digits, nullable);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                            SQLPOINTER text_out, SQLSMALLINT buffer_length,
                                            SQLSMALLINT* string_length, SQLLEN* number_out) {
    return odbc_entry<StmtHandle>(handle, "SQLColAttribute", 0, [&](StmtHandle& s) {
        return col_attribute(s, column, field, text_out, buffer_length, string_length, number_out);
    });
}
