// SQLBindParameter and the literal made from each bound value at execution.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/text_scan.h"

using namespace exec_detail;

namespace {
enum Form { FORM_CHARACTER, FORM_NUMBER, FORM_DATE, FORM_TIME, FORM_TIMESTAMP };

bool accepted_c_type(int t) {
    switch (t) {
        case SQL_C_CHAR: case SQL_C_DEFAULT:
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
        case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
        case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_NUMERIC:
        case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

bool is_character_sql_type(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }

bool accepted_sql_type(int t) {
    return is_character_sql_type(t) || t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_DATE ||
           t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

// Bytes a fixed-size C value occupies (0 for character data).
int32_t c_type_size(int t) {
    switch (t) {
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT:
            return 4;
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
            return 2;
        case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
            return 1;
        case SQL_C_DOUBLE:
            return 8;
        case SQL_C_NUMERIC:
            return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_TYPE_DATE:
            return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIME:
            return sizeof(SQL_TIME_STRUCT);
        case SQL_C_TYPE_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default:
            return 0;
    }
}

// Record n of a descriptor's list, whatever its count; never creates one.
const DescRecord* list_record(const DescHandle* d, int32_t n) {
    const DescRecord* r = d ? d->first_record : nullptr;
    for (int32_t i = 1; r && i < n; ++i) r = r->next;
    return r;
}

const DescRecord empty_record{};

template <class T>
T read_value(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // application buffers need not be aligned
    return v;
}

// The lowest `width` decimal digits of v, zero-padded.
char* put_digits(char* p, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

uint32_t magnitude(int v) { return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v); }

char* put_date(char* p, const SQL_DATE_STRUCT& d) {
    p = put_digits(p, magnitude(d.year), 4);
    *p++ = '-';
    p = put_digits(p, d.month, 2);
    *p++ = '-';
    return put_digits(p, d.day, 2);
}

char* put_time(char* p, unsigned h, unsigned m, unsigned s) {
    p = put_digits(p, h, 2);
    *p++ = ':';
    p = put_digits(p, m, 2);
    *p++ = ':';
    return put_digits(p, s, 2);
}

// An exact numeric literal: optional sign, digits with at most one period, at least one
// digit, blanks around. Anything else could carry SQL of its own.
bool is_exact_numeric(const char* t, int32_t n) {
    int32_t i = 0, digits = 0, periods = 0;
    while (i < n && t[i] == ' ') ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < n && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            if (++periods > 1) return false;
        } else {
            ++digits;
        }
    }
    while (i < n && t[i] == ' ') ++i;
    return i == n && digits > 0;
}

// A number goes in unquoted; after a "-" of the statement its own sign would open a
// "--" comment that swallows the rest of the statement, so a blank separates them.
void append_number(TextBuilder* out, const char* t, int32_t n) {
    if (n > 0 && t[0] == '-' && out->length > 0 && out->data[out->length - 1] == '-') tb_put(out, ' ');
    tb_append(out, t, n);
}

// Quoted literal in the server's dialect: a backslash before each apostrophe and backslash.
// Every other byte, a NUL included, is copied as it stands: the request carries its length.
void append_quoted(TextBuilder* out, const char* t, int32_t n) {
    tb_put(out, '\'');
    int32_t run = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (t[i] != '\'' && t[i] != '\\') continue;
        tb_append(out, t + run, i - run);
        tb_put(out, '\\');
        run = i;  // the special character itself starts the next run
    }
    tb_append(out, t + run, n - run);
    tb_put(out, '\'');
}

// {d '...'}, {t '...'} or {ts '...'} whose body is one quoted literal without apostrophe or
// backslash inside: the body is sent as it stands. False for anything else.
bool datetime_escape_body(const char* t, int32_t n, int32_t* body, int32_t* body_length) {
    if (n < 4 || t[0] != '{' || t[n - 1] != '}') return false;
    int32_t drop;
    if (t[1] == 't' && t[2] == 's') {
        drop = 4;
    } else if (t[1] == 'd' || t[1] == 't') {
        drop = 3;
    } else {
        return false;
    }
    const int32_t end = n - 1;
    int32_t i = drop;
    while (i < end && t[i] == ' ') ++i;
    if (i >= end || t[i] != '\'') return false;
    for (++i; i < end && t[i] != '\''; ++i)
        if (t[i] == '\\') return false;
    if (i >= end) return false;
    for (++i; i < end && t[i] == ' ';) ++i;
    if (i != end) return false;
    *body = drop;
    *body_length = end - drop;
    return true;
}

void refuse_form(DiagArea* diag, int c_type, int sql_type) {
    char message[DIAG_MAX_MESSAGE + 1];
    std::snprintf(message, sizeof message, "%s: Binding parameters: Unable to convert C type %d to SQL type %d",
                  diag::not_implemented.message, c_type, sql_type);
    diag_add(diag, diag::not_implemented.sqlstate, message);
}

int fail_if_overflow(TextBuilder* out, DiagArea* diag) {
    if (!out->overflow) return 0;
    report_text_overflow(diag);
    return -1;
}
}  // namespace

int numeric_struct_text(const SQL_NUMERIC_STRUCT* value, int scale, char* out) {
    unsigned __int128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | value->val[i];
    char digits[40];  // 2^128 has 39 decimal digits
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    const bool zero = nd == 1 && digits[0] == '0';
    const bool negative = value->sign != 1 && !zero;

    // A negative scale multiplies by ten per step; a zero stays "0".
    const int trailing_zeros = (scale < 0 && !zero) ? -scale : 0;
    const int frac = scale > 0 ? scale : 0;
    const int64_t total =
        (negative ? 1 : 0) + (frac > 0 ? 1 + std::max(nd - frac, 0) + frac : nd + int64_t{trailing_zeros});
    if (scale < 0 && zero) {
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    if (total > NUMERIC_TEXT_SIZE - 1) return -1;
    char* p = out;
    if (negative) *p++ = '-';
    if (frac == 0) {
        for (int i = nd - 1; i >= 0; --i) *p++ = digits[i];
        for (int i = 0; i < trailing_zeros; ++i) *p++ = '0';
    } else {
        for (int i = nd - 1; i >= frac; --i) *p++ = digits[i];
        *p++ = '.';
        for (int i = frac - 1; i >= 0; --i) *p++ = i < nd ? digits[i] : '0';
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

int check_parameter_set_size(StmtHandle* s, DiagArea* diag) {
    if (s->current_apd && s->current_apd->array_size > 1) {
        diag_add(diag, diag::not_implemented, "parameter arrays (SQL_ATTR_PARAMSET_SIZE above 1)");
        return -1;
    }
    return 0;
}

int parameter_value_text(StmtHandle* s, DiagArea* diag, int32_t number, TextBuilder* out) {
    const DescHandle* apd = s->current_apd;
    if (!apd || number < 1 || number > apd->count) {
        char message[DIAG_MAX_MESSAGE + 1];
        std::snprintf(message, sizeof message, "%s, too few bound parameters", diag::count_field_incorrect.message);
        diag_add(diag, diag::count_field_incorrect.sqlstate, message);
        return -1;
    }
    const DescRecord* a = list_record(apd, number);
    const DescRecord* p = list_record(s->ipd, number);
    if (!a) a = &empty_record;
    if (!p) p = &empty_record;  // an IPD without this record: its type is unknown
    const int sql_type = p->concise_type;
    int c_type = a->concise_type;
    if (c_type == SQL_C_DEFAULT) {
        c_type = sql_type == SQL_TYPE_DATE        ? SQL_C_TYPE_DATE
                 : sql_type == SQL_TYPE_TIME      ? SQL_C_TYPE_TIME
                 : sql_type == SQL_TYPE_TIMESTAMP ? SQL_C_TYPE_TIMESTAMP
                                                  : SQL_C_CHAR;
    }
    if (!accepted_c_type(c_type)) {
        char message[DIAG_MAX_MESSAGE + 1];
        std::snprintf(message, sizeof message, "%s: Binding parameters: Unexpected C data type: %d",
                      diag::invalid_buffer_type.message, c_type);
        diag_add(diag, diag::invalid_buffer_type.sqlstate, message);
        return -1;
    }
    if (!accepted_sql_type(sql_type)) {
        char message[DIAG_MAX_MESSAGE + 1];
        std::snprintf(message, sizeof message, "%s: Binding parameters: Unsupported SQL data type: %d",
                      diag::invalid_buffer_type.message, sql_type);
        diag_add(diag, diag::invalid_buffer_type.sqlstate, message);
        return -1;
    }

    // The bind offset moves every pointer of the record, as it does for columns.
    const SQLLEN offset = apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0;
    auto moved = [offset](const void* ptr) -> const char* {
        return ptr ? static_cast<const char*>(ptr) + offset : nullptr;
    };
    const char* data = moved(a->data_ptr);
    const auto* length_ptr = reinterpret_cast<const SQLLEN*>(moved(a->octet_length_ptr));
    const auto* indicator_ptr = reinterpret_cast<const SQLLEN*>(moved(a->indicator_ptr));
    SQLLEN len_value = 0, ind_value = 0;
    if (length_ptr) std::memcpy(&len_value, length_ptr, sizeof len_value);
    if (indicator_ptr) std::memcpy(&ind_value, indicator_ptr, sizeof ind_value);

    bool null = (indicator_ptr && ind_value == SQL_NULL_DATA) || (length_ptr && len_value == SQL_NULL_DATA);
    Form form = FORM_NUMBER;
    const char* text = nullptr;
    int32_t text_length = 0;
    char local[48];

    auto need_data = [&]() {
        if (data) return true;
        diag_add(diag, diag::null_pointer, "parameter has no data buffer");
        return false;
    };

    if (c_type == SQL_C_CHAR) {
        form = FORM_CHARACTER;
        if (!null) {
            if (!length_ptr || len_value == SQL_NTS) {
                if (!need_data()) return -1;
                text = data;
                size_t n = std::strlen(data);
                text_length = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
            } else if (len_value >= 0) {
                if (len_value > 0 && !need_data()) return -1;
                text = data;
                text_length = len_value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len_value);
            } else {
                // Collected at execution; no data at all is a null value.
                text = a->deferred_buffer;
                text_length = text ? std::min(a->deferred_length, a->deferred_capacity) : 0;
                if (text_length <= 0) null = true;
            }
        }
    } else {
        if (c_type == SQL_C_TYPE_DATE) form = FORM_DATE;
        if (c_type == SQL_C_TYPE_TIME) form = FORM_TIME;
        if (c_type == SQL_C_TYPE_TIMESTAMP) form = FORM_TIMESTAMP;
        const char* src = nullptr;
        if (!null) {
            const bool at_execution =
                length_ptr && (len_value == SQL_DATA_AT_EXEC || len_value <= SQL_LEN_DATA_AT_EXEC_OFFSET);
            if (at_execution) {
                if (!a->deferred_buffer || a->deferred_length <= 0) {
                    null = true;
                } else if (a->deferred_length < c_type_size(c_type) || a->deferred_capacity < c_type_size(c_type)) {
                    diag_add(diag, diag::invalid_string_length, "value sent at execution is shorter than its C type");
                    return -1;
                } else {
                    src = a->deferred_buffer;
                }
            } else {
                if (!need_data()) return -1;
                src = data;
            }
        }
        if (src) {
            char* e = local;
            switch (c_type) {
                case SQL_C_LONG: case SQL_C_SLONG:
                    e = std::to_chars(local, local + sizeof local, read_value<int32_t>(src)).ptr;
                    break;
                case SQL_C_ULONG:
                    e = std::to_chars(local, local + sizeof local, read_value<uint32_t>(src)).ptr;
                    break;
                case SQL_C_SHORT: case SQL_C_SSHORT:
                    e = std::to_chars(local, local + sizeof local, read_value<int16_t>(src)).ptr;
                    break;
                case SQL_C_USHORT:
                    e = std::to_chars(local, local + sizeof local, read_value<uint16_t>(src)).ptr;
                    break;
                case SQL_C_TINYINT: case SQL_C_STINYINT:
                    e = std::to_chars(local, local + sizeof local, static_cast<int>(read_value<int8_t>(src))).ptr;
                    break;
                case SQL_C_UTINYINT:
                    e = std::to_chars(local, local + sizeof local, static_cast<int>(read_value<uint8_t>(src))).ptr;
                    break;
                case SQL_C_FLOAT: case SQL_C_DOUBLE: {
                    const double v = c_type == SQL_C_FLOAT ? read_value<float>(src) : read_value<double>(src);
                    if (!std::isfinite(v)) {
                        // nan or inf would reach the server as a bare word.
                        diag_add(diag, diag::numeric_out_of_range, "parameter value is not a finite number");
                        return -1;
                    }
                    // Formatted in the area's free tail, two bytes on, so that the literal can
                    // be written over it in place however long the text is; independent of locale.
                    const int scale = std::max<int>(p->scale, 0);
                    const int32_t at = out->length + 2;
                    if (out->overflow || at >= out->capacity) {
                        out->overflow = true;
                        return fail_if_overflow(out, diag);
                    }
                    auto r = std::to_chars(out->data + at, out->data + out->capacity, v, std::chars_format::fixed,
                                           scale);
                    if (r.ec != std::errc{}) {
                        out->overflow = true;
                        return fail_if_overflow(out, diag);
                    }
                    text = out->data + at;
                    text_length = static_cast<int32_t>(r.ptr - text);
                    break;
                }
                case SQL_C_NUMERIC: {
                    const auto ns = read_value<SQL_NUMERIC_STRUCT>(src);
                    char digits[NUMERIC_TEXT_SIZE];
                    int n = numeric_struct_text(&ns, a->scale, digits);
                    if (n < 0) {
                        diag_add(diag, diag::numeric_out_of_range, "numeric value and scale need over 63 characters");
                        return -1;
                    }
                    std::memcpy(local, digits, static_cast<size_t>(n));
                    e = local + n;
                    break;
                }
                case SQL_C_TYPE_DATE:
                    e = put_date(local, read_value<SQL_DATE_STRUCT>(src));
                    break;
                case SQL_C_TYPE_TIME: {
                    const auto t = read_value<SQL_TIME_STRUCT>(src);
                    e = put_time(local, t.hour, t.minute, t.second);
                    break;
                }
                case SQL_C_TYPE_TIMESTAMP: {
                    const auto ts = read_value<SQL_TIMESTAMP_STRUCT>(src);
                    e = put_date(local, SQL_DATE_STRUCT{ts.year, ts.month, ts.day});
                    *e++ = ' ';
                    e = put_time(e, ts.hour, ts.minute, ts.second);
                    *e++ = '.';
                    e = put_digits(e, ts.fraction / 1000000, 3);
                    break;
                }
            }
            if (!text) {
                text = local;
                text_length = static_cast<int32_t>(e - local);
            }
        }
    }

    // What the SQL type makes of the value's form.
    char joined[24];
    switch (sql_type) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            if (form != FORM_NUMBER && form != FORM_CHARACTER) {
                refuse_form(diag, c_type, sql_type);
                return -1;
            }
            if (null || text_length == 0) {
                tb_append(out, "NULL", 4);
            } else if (form == FORM_CHARACTER && !is_exact_numeric(text, text_length)) {
                diag_add(diag, diag::invalid_char_value);
                return -1;
            } else {
                append_number(out, text, text_length);
            }
            return fail_if_overflow(out, diag);
        case SQL_TYPE_DATE:
            if (form == FORM_TIMESTAMP) {
                if (!null) text_length = 10;
            } else if (form != FORM_DATE && form != FORM_CHARACTER) {
                refuse_form(diag, c_type, sql_type);
                return -1;
            }
            form = FORM_DATE;
            break;
        case SQL_TYPE_TIME:
            if (form == FORM_TIMESTAMP) {
                if (!null) {
                    text += 11;
                    text_length = 12;
                }
            } else if (form != FORM_TIME && form != FORM_CHARACTER) {
                refuse_form(diag, c_type, sql_type);
                return -1;
            }
            form = FORM_TIME;
            break;
        case SQL_TYPE_TIMESTAMP:
            if (form == FORM_DATE || form == FORM_TIME) {
                if (!null) {
                    // Date and time texts come from the C structures: 10 and 8 characters.
                    const int32_t n = std::min(text_length, 10);
                    int32_t k = 0;
                    if (form == FORM_TIME) {
                        std::memcpy(joined, "0000-00-00 ", 11);
                        k = 11;
                    }
                    std::memcpy(joined + k, text, static_cast<size_t>(n));
                    k += n;
                    if (form == FORM_DATE) {
                        std::memcpy(joined + k, " 00:00:00", 9);
                        k += 9;
                    }
                    text = joined;
                    text_length = k;
                }
            } else if (form != FORM_TIMESTAMP && form != FORM_CHARACTER) {
                refuse_form(diag, c_type, sql_type);
                return -1;
            }
            form = FORM_TIMESTAMP;
            break;
        default:  // the character types take any form
            break;
    }

    // A null value is sent as NULL, whatever its type.
    if (null) {
        tb_append(out, "NULL", 4);
        return fail_if_overflow(out, diag);
    }
    int32_t body = 0, body_length = 0;
    if ((form == FORM_DATE || form == FORM_TIME || form == FORM_TIMESTAMP) && s->noscan != SQL_NOSCAN_ON &&
        datetime_escape_body(text, text_length, &body, &body_length)) {
        tb_append(out, text + body, body_length);
    } else {
        append_quoted(out, text, text_length);
    }
    return fail_if_overflow(out, diag);
}

namespace {
int16_t clamp16(SQLULEN v) { return v > INT16_MAX ? INT16_MAX : static_cast<int16_t>(v); }
uint32_t clamp32(SQLULEN v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Date/time types are verbose SQL_DATETIME with their interval code.
void set_types(DescRecord* r, int16_t concise) {
    r->concise_type = concise;
    if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP) {
        r->type = SQL_DATETIME;
        r->datetime_interval_code = static_cast<int16_t>(concise - SQL_TYPE_DATE + 1);
    } else {
        r->type = concise;
        r->datetime_interval_code = 0;
    }
}

SQLRETURN bind_parameter(StmtHandle& s, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                         SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits, SQLPOINTER value,
                         SQLLEN buffer_length, SQLLEN* indicator) {
    DiagArea* diag = &s.diagnostics;
    // The driver manager maps the old SQLSetParam onto this form.
    if (io_type == SQL_PARAM_INPUT_OUTPUT && buffer_length == SQL_SETPARAM_VALUE_MAX) io_type = SQL_PARAM_INPUT;
    if (io_type != SQL_PARAM_INPUT) {
        diag_addf(diag, diag::invalid_parameter_type, "Binding parameters: Unsupported Parameter type: %d", io_type);
        return SQL_ERROR;
    }
    if (number == 0) {
        diag_add(diag, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    if (!accepted_c_type(c_type)) {
        diag_addf(diag, diag::invalid_buffer_type, "Binding parameters: Unsupported C data type: %d", c_type);
        return SQL_ERROR;
    }
    if (!accepted_sql_type(sql_type)) {
        diag_addf(diag, diag::invalid_sql_type, "Binding parameters: Unsupported SQL data type: %d", sql_type);
        return SQL_ERROR;
    }
    if (!value && (!indicator || (*indicator != SQL_NULL_DATA && *indicator != SQL_DATA_AT_EXEC))) {
        diag_add(diag, diag::null_pointer, "Invalid value of StrLen_or_Ind");
        return SQL_ERROR;
    }

    DriverLock lock;
    DescHandle* apd = s.current_apd;
    DescRecord* a = desc_record(apd, number, true);
    if (!a) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    set_types(a, c_type);
    if (c_type == SQL_C_NUMERIC) {
        a->precision = 31;
        a->scale = 0;
    }
    a->data_ptr = value;
    a->octet_length = buffer_length;
    a->indicator_ptr = indicator;
    a->octet_length_ptr = indicator;
    heap_free(a->deferred_buffer);
    a->deferred_buffer = nullptr;
    a->deferred_mode = a->deferred_length = a->deferred_capacity = 0;
    if (apd->count < number) apd->count = number;

    DescRecord* p = desc_record(s.ipd, number, true);
    if (!p) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    set_types(p, sql_type);
    if (is_character_sql_type(sql_type)) p->length = clamp32(column_size);
    if (sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL) {
        p->precision = clamp16(column_size);
        p->scale = decimal_digits;
    }
    if (sql_type == SQL_TYPE_TIME || sql_type == SQL_TYPE_TIMESTAMP) p->precision = decimal_digits;
    if (s.ipd->count < number) s.ipd->count = number;
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                             SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                             SQLSMALLINT decimal_digits, SQLPOINTER value, SQLLEN buffer_length,
                                             SQLLEN* indicator) {
    return odbc_entry<StmtHandle>(handle, "SQLBindParameter", 0, [&](StmtHandle& s) {
        return bind_parameter(s, number, io_type, c_type, sql_type, column_size, decimal_digits, value,
                              buffer_length, indicator);
    });
}
