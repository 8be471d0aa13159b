// SQLGetDescField and SQLSetDescField. Two tables say what each descriptor kind keeps:
// a field a kind does not keep reads as zero, null or "", and is ignored when set.
#include <cstring>
#include <string_view>

#include "core/entry.h"
#include "core/text_out.h"
#include "desc/type_rules.h"

namespace {
// How a field crosses the interface.
enum class Form : uint8_t { i16, i32, len, ulen, ptr, text };

// Kind masks for the tables.
constexpr uint8_t APP = 1u << DESC_APP;
// Each descriptor kind owns one bit, so a table entry can list several kinds at once, such as IPD
// | IRD, and a lookup tests one kind with a single AND.
constexpr uint8_t IPD = 1u << DESC_IPD;
constexpr uint8_t IRD = 1u << DESC_IRD;
// Maps a handle's kind to its mask bit. A kind outside DESC_APP..DESC_IRD gives 0, so such a
// descriptor matches no record field and every record field reads as empty.
constexpr uint8_t kind_bit(int32_t kind) {
    return (kind >= DESC_APP && kind <= DESC_IRD) ? uint8_t(1u << kind) : 0;
}

// One field's value as read from a descriptor. write_value uses only the member that matches the
// field's Form. A default Value (0, null, "") is what a kind that does not keep a field gets back.
struct Value {
    int64_t number = 0;
    const void* pointer = nullptr;
    std::string_view text;
};
Value number(int64_t n) {
    return Value{n, nullptr, {}};
}
Value pointer(const void* p) {
    return Value{0, p, {}};
}
// A null C string reads as empty text, so a missing name goes out as "" with length 0.
Value text(const char* s) {
    return Value{0, nullptr, s ? std::string_view(s) : std::string_view()};
}
// For a fixed char array the length stops at the first NUL or at N, so a field filled to the brim
// without a terminator is still read within its bounds.
template <size_t N>
Value text(const char (&s)[N]) {
    return Value{0, nullptr, std::string_view(s, strnlen(s, N))};
}

// Header fields belong to every kind. get_field reads them without looking at the kind or at the
// record number.
struct HeaderField {
    SQLSMALLINT id;
    Form form;
    Value (*read)(const DescHandle&);
};

// Searched before any record-number check, so reading a header field succeeds whatever n the
// application passes.
constexpr HeaderField header_fields[] = {
    {SQL_DESC_ALLOC_TYPE, Form::i16, [](const DescHandle& d) { return number(d.alloc_type); }},
    {SQL_DESC_ARRAY_SIZE, Form::ulen, [](const DescHandle& d) { return number(int64_t(d.array_size)); }},
    {SQL_DESC_ARRAY_STATUS_PTR, Form::ptr, [](const DescHandle& d) { return pointer(d.array_status_ptr); }},
    {SQL_DESC_BIND_OFFSET_PTR, Form::ptr, [](const DescHandle& d) { return pointer(d.bind_offset_ptr); }},
    {SQL_DESC_BIND_TYPE, Form::i32, [](const DescHandle& d) { return number(d.bind_type); }},
    {SQL_DESC_COUNT, Form::i16, [](const DescHandle& d) { return number(d.count); }},
    {SQL_DESC_ROWS_PROCESSED_PTR, Form::ptr,
     [](const DescHandle& d) { return pointer(d.rows_processed_ptr); }},
};

// One row per record field: its interface width, the kinds that keep it, and how to read it from a
// record.
struct RecordField {
    SQLSMALLINT id;
    Form form;
    uint8_t kinds;  // the kinds that keep the field
    Value (*read)(const DescRecord&);
};

constexpr RecordField record_fields[] = {
    {SQL_DESC_AUTO_UNIQUE_VALUE, Form::i32, IRD,
     [](const DescRecord& r) { return number(r.auto_unique_value); }},
    {SQL_DESC_BASE_COLUMN_NAME, Form::text, IRD,
     [](const DescRecord& r) { return text(r.base_column_name); }},
    {SQL_DESC_BASE_TABLE_NAME, Form::text, IRD, [](const DescRecord& r) { return text(r.base_table_name); }},
    {SQL_DESC_CASE_SENSITIVE, Form::i32, IPD | IRD,
     [](const DescRecord& r) { return number(r.case_sensitive); }},
    {SQL_DESC_CATALOG_NAME, Form::text, IRD, [](const DescRecord& r) { return text(r.catalog_name); }},
    {SQL_DESC_CONCISE_TYPE, Form::i16, APP | IPD | IRD,
     [](const DescRecord& r) { return number(r.concise_type); }},
    {SQL_DESC_DATA_PTR, Form::ptr, APP | IPD, [](const DescRecord& r) { return pointer(r.data_ptr); }},
    {SQL_DESC_DATETIME_INTERVAL_CODE, Form::i16, APP | IPD | IRD,
     [](const DescRecord& r) { return number(r.datetime_interval_code); }},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, Form::i32, APP | IPD | IRD,
     [](const DescRecord& r) { return number(r.datetime_interval_precision); }},
    {SQL_DESC_DISPLAY_SIZE, Form::len, IRD, [](const DescRecord& r) { return number(r.display_size); }},
    {SQL_DESC_FIXED_PREC_SCALE, Form::i16, IPD | IRD,
     [](const DescRecord& r) { return number(r.fixed_prec_scale); }},
    {SQL_DESC_INDICATOR_PTR, Form::ptr, APP, [](const DescRecord& r) { return pointer(r.indicator_ptr); }},
    {SQL_DESC_LABEL, Form::text, IRD, [](const DescRecord& r) { return text(r.label); }},
    {SQL_DESC_LENGTH, Form::ulen, APP | IPD | IRD, [](const DescRecord& r) { return number(r.length); }},
    {SQL_DESC_LITERAL_PREFIX, Form::text, IRD, [](const DescRecord& r) { return text(r.literal_prefix); }},
    {SQL_DESC_LITERAL_SUFFIX, Form::text, IRD, [](const DescRecord& r) { return text(r.literal_suffix); }},
    {SQL_DESC_LOCAL_TYPE_NAME, Form::text, IPD | IRD,
     [](const DescRecord& r) { return text(r.local_type_name); }},
    {SQL_DESC_NAME, Form::text, IPD | IRD, [](const DescRecord& r) { return text(r.name); }},
    {SQL_DESC_NULLABLE, Form::i16, IPD | IRD, [](const DescRecord& r) { return number(r.nullable); }},
    {SQL_DESC_NUM_PREC_RADIX, Form::i32, APP | IPD | IRD,
     [](const DescRecord& r) { return number(r.num_prec_radix); }},
    {SQL_DESC_OCTET_LENGTH, Form::len, APP | IPD | IRD,
     [](const DescRecord& r) { return number(r.octet_length); }},
    {SQL_DESC_OCTET_LENGTH_PTR, Form::ptr, APP,
     [](const DescRecord& r) { return pointer(r.octet_length_ptr); }},
    {SQL_DESC_PARAMETER_TYPE, Form::i16, IPD, [](const DescRecord& r) { return number(r.parameter_type); }},
    {SQL_DESC_PRECISION, Form::i16, APP | IPD | IRD, [](const DescRecord& r) { return number(r.precision); }},
    {SQL_DESC_ROWVER, Form::i16, IPD | IRD, [](const DescRecord& r) { return number(r.rowver); }},
    {SQL_DESC_SCALE, Form::i16, APP | IPD | IRD, [](const DescRecord& r) { return number(r.scale); }},
    {SQL_DESC_SCHEMA_NAME, Form::text, IRD, [](const DescRecord& r) { return text(r.schema_name); }},
    {SQL_DESC_SEARCHABLE, Form::i16, IRD, [](const DescRecord& r) { return number(r.searchable); }},
    {SQL_DESC_TABLE_NAME, Form::text, IRD, [](const DescRecord& r) { return text(r.table_name); }},
    {SQL_DESC_TYPE, Form::i16, APP | IPD | IRD, [](const DescRecord& r) { return number(r.type); }},
    {SQL_DESC_TYPE_NAME, Form::text, IPD | IRD, [](const DescRecord& r) { return text(r.type_name); }},
    {SQL_DESC_UNNAMED, Form::i16, IPD | IRD, [](const DescRecord& r) { return number(r.unnamed); }},
    {SQL_DESC_UNSIGNED, Form::i16, IPD | IRD, [](const DescRecord& r) { return number(r.unsigned_); }},
    {SQL_DESC_UPDATABLE, Form::i16, IRD, [](const DescRecord& r) { return number(r.updatable); }},
};

// A linear scan over a small constant table that returns the first entry with the id, or null when
// the id is absent.
template <class T, size_t N>
const T* find_field(const T (&table)[N], SQLSMALLINT id) {
    for (const T& f : table)
        if (f.id == id) return &f;
    return nullptr;
}

// Writes the value at its own width through memcpy, so out need not be aligned, and reports sizeof
// as the length. For example, an i16 field writes 2 bytes and stores 2.
template <class T>
void put(SQLPOINTER out, SQLINTEGER* out_length, T value) {
    if (out) std::memcpy(out, &value, sizeof value);
    store_length(out_length, sizeof value);
}

// Numbers and pointers go out at their interface width whatever BufferLength says; text
// follows the one buffer rule. True when text was cut.
bool write_value(Form form, const Value& v, SQLPOINTER out, SQLINTEGER buffer_length,
                 SQLINTEGER* out_length) {
    // Numeric forms narrow v.number with a plain cast and ignore buffer_length. An i16 field
    // holding 70000 would go out as 4464.
    switch (form) {
        case Form::i16:
            put(out, out_length, SQLSMALLINT(v.number));
            return false;
        case Form::i32:
            put(out, out_length, SQLINTEGER(v.number));
            return false;
        case Form::len:
            put(out, out_length, SQLLEN(v.number));
            return false;
        case Form::ulen:
            put(out, out_length, SQLULEN(v.number));
            return false;
        case Form::ptr:
            put(out, out_length, const_cast<void*>(v.pointer));
            return false;
        // The full length is stored before the copy, so an application with a short buffer learns
        // the room it needs. For example, a 10-character label into a 6-byte buffer stores 10,
        // writes 5 characters and a NUL, and reports a cut.
        case Form::text:
            store_length(out_length, int64_t(v.text.size()));
            return copy_text_out(v.text, out, buffer_length);
    }
    return false;
}

// Record 0 is the bookmark record; both reading and writing refuse it with the same diagnostic.
void bookmark_refused(DiagArea* diag) {
    diag_add(diag, diag::bookmark_record_zero);
}

// Checks run in a fixed order: header field, negative n, n = 0, n past the count, unknown field
// id, then the record itself. A record past the count therefore gives SQL_NO_DATA before the field
// id is looked at.
SQLRETURN get_field(DescHandle& d, SQLSMALLINT n, SQLSMALLINT id, SQLPOINTER out, SQLINTEGER buffer_length,
                    SQLINTEGER* out_length) {
    if (const HeaderField* h = find_field(header_fields, id)) {
        write_value(h->form, h->read(d), out, buffer_length, out_length);
        return SQL_SUCCESS;
    }
    if (n < 0) {
        diag_add(&d.diagnostics, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    if (n == 0) {
        bookmark_refused(&d.diagnostics);
        return SQL_ERROR;
    }
    if (n > d.count) return SQL_NO_DATA;
    const RecordField* f = find_field(record_fields, id);
    if (!f) {
        diag_add(&d.diagnostics, diag::invalid_field_identifier);
        return SQL_ERROR;
    }
    // n is within the count here, so no record is created. A null result is still reported as no
    // memory.
    DescRecord* rec = desc_record(&d, n, false);
    if (!rec) {
        diag_add(&d.diagnostics, diag::no_memory);
        return SQL_ERROR;
    }
    // A field the kind does not keep reads as a default Value written at the field's width. For
    // example, SQL_DESC_LABEL on an IPD gives "" with length 0.
    Value v = (f->kinds & kind_bit(d.kind)) ? f->read(*rec) : Value{};
    // A cut text adds a truncation record to the descriptor's diagnostics.
    if (write_value(f->form, v, out, buffer_length, out_length)) diag_add(&d.diagnostics, diag::truncated);
    return SQL_SUCCESS;
}

// What SQLSetDescField hands to a field's setter: the value argument as the application
// passed it (an integer in the pointer for numeric fields).
struct FieldWrite {
    DescHandle& desc;
    DescRecord& rec;
    // The 1-based record number. Setters use it to unbind that record or to raise the count to
    // cover it.
    SQLSMALLINT n;
    SQLPOINTER value;
    // BufferLength as the application passed it. Only the name setter reads it, with SQL_NTS
    // meaning NUL-terminated.
    SQLINTEGER length;
    DiagArea* diag;

    // Numeric values arrive in the bits of the pointer itself, and these keep only the low bits.
    // For example, a pointer holding 0x10002 reads as 2 through as_i16.
    int16_t as_i16() const { return int16_t(reinterpret_cast<intptr_t>(value)); }
    int32_t as_i32() const { return int32_t(reinterpret_cast<intptr_t>(value)); }
};
using Setter = int (*)(const FieldWrite&);  // 0, 1 after a warning, -1 after an error

// The pointer is stored first, whatever follows. A null pointer unbinds record n. A non-null
// pointer must pass the consistency check, after which the count grows to cover n.
int set_data_ptr(const FieldWrite& w) {
    w.rec.data_ptr = w.value;
    if (!w.value) {
        if (desc_unbind(&w.desc, w.n) == 0) return 0;
        diag_add(w.diag, diag::general_error, "desc_unbind failed");
        return -1;
    }
    if (!consistency_check(&w.desc, &w.rec)) return -1;
    // For example, binding record 5 on a descriptor whose count is 3 raises the count to 5.
    if (w.desc.count < w.n) w.desc.count = uint16_t(w.n);
    return 0;
}

// A null value clears the name and marks the record unnamed. A negative length other than SQL_NTS
// is refused. A longer name keeps DESC_NAME_SIZE - 1 characters, records 22001 and returns the
// warning result 1.
int set_ipd_name(const FieldWrite& w) {
    constexpr size_t max_name = DESC_NAME_SIZE - 1;
    if (!w.value) {
        w.rec.name[0] = '\0';
        w.rec.unnamed = SQL_UNNAMED;
        return 0;
    }
    if (w.length < 0 && w.length != SQL_NTS) {
        diag_add(w.diag, diag::invalid_string_length);
        return -1;
    }
    const char* name = static_cast<const char*>(w.value);
    size_t length = w.length == SQL_NTS ? std::strlen(name) : size_t(w.length);
    size_t kept = length < max_name ? length : max_name;
    std::memcpy(w.rec.name, name, kept);
    w.rec.name[kept] = '\0';
    w.rec.unnamed = SQL_NAMED;
    if (length > max_name) {
        diag_add(w.diag, diag::string_truncated_22001);
        return 1;
    }
    return 0;
}

// Only 0, 2 and 10 are accepted. Any other value leaves the record's radix as it was.
int set_radix(const FieldWrite& w) {
    int32_t radix = w.as_i32();
    if (radix != 0 && radix != 2 && radix != 10) {
        diag_add(w.diag, diag::inconsistent_descriptor, "SQL_DESC_NUM_PREC_RADIX must be 0, 2, 10");
        return -1;
    }
    w.rec.num_prec_radix = radix;
    return 0;
}

// SQL_UNNAMED is the only value this field takes. Anything else is refused without touching the
// record.
int set_unnamed(const FieldWrite& w) {
    // A name can only be given through SQL_DESC_NAME.
    if (w.as_i32() != SQL_UNNAMED) {
        diag_add(w.diag, diag::invalid_field_identifier);
        return -1;
    }
    w.rec.unnamed = SQL_UNNAMED;
    return 0;
}

// One writable field and its setter for each kind the setter runs on. An id absent from the table,
// or a null setter for the handle's kind, is ignored with SQL_SUCCESS.
struct WritableField {
    SQLSMALLINT id;
    Setter app;  // null: ignored on application descriptors
    Setter ipd;  // null: ignored on the IPD
};

// Hands the type to desc_set_type with the descriptor's kind; its 0 or -1 is the setter's result.
constexpr Setter set_type = [](const FieldWrite& w) {
    return desc_set_type(w.as_i16(), w.desc.kind, &w.rec, w.diag);
};
// Passes the concise type on with the descriptor's kind; the callee's result is the setter's
// result.
constexpr Setter set_concise = [](const FieldWrite& w) {
    return desc_set_concise_type(w.as_i16(), w.desc.kind, &w.rec, w.diag);
};
// The value is taken from the pointer's bits and kept in 32 bits.
constexpr Setter set_length = [](const FieldWrite& w) {
    w.rec.length = uint32_t(reinterpret_cast<uintptr_t>(w.value));
    return 0;
};
// Unlike length, the octet length keeps the pointer's bits as a signed 64-bit value.
constexpr Setter set_octet_length = [](const FieldWrite& w) {
    w.rec.octet_length = int64_t(reinterpret_cast<intptr_t>(w.value));
    return 0;
};
constexpr Setter set_precision = [](const FieldWrite& w) {
    w.rec.precision = w.as_i16();
    return 0;
};
constexpr Setter set_scale = [](const FieldWrite& w) {
    w.rec.scale = w.as_i16();
    return 0;
};
constexpr Setter set_interval_code = [](const FieldWrite& w) {
    w.rec.datetime_interval_code = w.as_i16();
    return 0;
};
constexpr Setter set_interval_precision = [](const FieldWrite& w) {
    w.rec.datetime_interval_precision = w.as_i32();
    return 0;
};
// Stored as given. The table offers this setter on application descriptors only.
constexpr Setter set_indicator_ptr = [](const FieldWrite& w) {
    w.rec.indicator_ptr = static_cast<SQLLEN*>(w.value);
    return 0;
};
constexpr Setter set_octet_length_ptr = [](const FieldWrite& w) {
    w.rec.octet_length_ptr = static_cast<SQLLEN*>(w.value);
    return 0;
};
// Stored as given, with no check of the value. The table offers this setter on the IPD only.
constexpr Setter set_parameter_type = [](const FieldWrite& w) {
    w.rec.parameter_type = w.as_i16();
    return 0;
};

constexpr WritableField writable_fields[] = {
    {SQL_DESC_TYPE, set_type, set_type},
    {SQL_DESC_CONCISE_TYPE, set_concise, set_concise},
    {SQL_DESC_DATA_PTR, set_data_ptr, nullptr},
    {SQL_DESC_INDICATOR_PTR, set_indicator_ptr, nullptr},
    {SQL_DESC_OCTET_LENGTH_PTR, set_octet_length_ptr, nullptr},
    {SQL_DESC_LENGTH, set_length, set_length},
    {SQL_DESC_OCTET_LENGTH, set_octet_length, set_octet_length},
    {SQL_DESC_PRECISION, set_precision, set_precision},
    {SQL_DESC_SCALE, set_scale, set_scale},
    {SQL_DESC_DATETIME_INTERVAL_CODE, set_interval_code, set_interval_code},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, set_interval_precision, set_interval_precision},
    {SQL_DESC_NUM_PREC_RADIX, set_radix, set_radix},
    {SQL_DESC_PARAMETER_TYPE, nullptr, set_parameter_type},
    {SQL_DESC_NAME, nullptr, set_ipd_name},
    {SQL_DESC_UNNAMED, nullptr, set_unnamed},
};

// These ids go to set_header before the record number is checked, so the record number plays no
// part for them.
bool is_header_setting(SQLSMALLINT id) {
    switch (id) {
        case SQL_DESC_ARRAY_SIZE:
        case SQL_DESC_ARRAY_STATUS_PTR:
        case SQL_DESC_BIND_OFFSET_PTR:
        case SQL_DESC_BIND_TYPE:
        case SQL_DESC_ROWS_PROCESSED_PTR:
        case SQL_DESC_COUNT:
            return true;
        default:
            return false;
    }
}

// The descriptor kind decides the outcome. Array size, bind offset and bind type are kept only on
// application descriptors. The rows-processed pointer is kept only on the IPD and IRD. The status
// pointer and the count are kept on every kind. A field a kind does not keep still returns
// SQL_SUCCESS.
SQLRETURN set_header(DescHandle& d, SQLSMALLINT id, SQLPOINTER value) {
    const bool app = d.kind == DESC_APP;
    switch (id) {
        case SQL_DESC_ARRAY_SIZE: {
            if (!app) return SQL_SUCCESS;
            // A size of 0 is refused and the old size stays. A size above MAX_ARRAY_SIZE is stored
            // as MAX_ARRAY_SIZE.
            uint64_t size = reinterpret_cast<SQLULEN>(value);
            if (!accept_array_size(&d.diagnostics, &size)) return SQL_ERROR;
            d.array_size = size;
            return SQL_SUCCESS;
        }
        case SQL_DESC_ARRAY_STATUS_PTR:
            d.array_status_ptr = static_cast<SQLUSMALLINT*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            if (app) d.bind_offset_ptr = static_cast<SQLLEN*>(value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            if (app) d.bind_type = int32_t(reinterpret_cast<intptr_t>(value));
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            if (!app) d.rows_processed_ptr = static_cast<SQLULEN*>(value);
            return SQL_SUCCESS;
        // Raising the count creates the records up to it first, so a failed allocation leaves the
        // count unchanged. Lowering it only changes the count; this code frees no record.
        default: {  // SQL_DESC_COUNT
            auto count = int16_t(reinterpret_cast<intptr_t>(value));
            if (count < 0) {
                diag_add(&d.diagnostics, diag::invalid_descriptor_index);
                return SQL_ERROR;
            }
            if (count > d.count && !desc_record(&d, count, true)) {
                diag_add(&d.diagnostics, diag::no_memory);
                return SQL_ERROR;
            }
            d.count = uint16_t(count);
            return SQL_SUCCESS;
        }
    }
}

// These three fields are the binding itself, so setting them must not first drop the binding they
// belong to.
bool binds_in_place(SQLSMALLINT id) {
    return id == SQL_DESC_DATA_PTR || id == SQL_DESC_INDICATOR_PTR || id == SQL_DESC_OCTET_LENGTH_PTR;
}

// Header settings skip the record-number checks. For a record field, the record is created past
// the count when needed before the setter is chosen.
SQLRETURN set_field(DescHandle& d, SQLSMALLINT n, SQLSMALLINT id, SQLPOINTER value, SQLINTEGER length) {
    DiagArea* diag = &d.diagnostics;
    if (is_header_setting(id)) return set_header(d, id, value);
    if (n < 0) {
        diag_add(diag, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    if (n == 0) {
        bookmark_refused(diag);
        return SQL_ERROR;
    }
    // Changing how a record is described drops its binding. The IPD binds nothing, and
    // "unbinding" its last record would only pull its count down to 0.
    if (d.kind == DESC_APP && !binds_in_place(id)) desc_unbind(&d, n);
    // init is true: setting a field on record 7 of a 3-record descriptor creates records up to 7.
    DescRecord* rec = desc_record(&d, n, true);
    if (!rec) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    const WritableField* f = find_field(writable_fields, id);
    // Application descriptors use the app column and every other kind uses the ipd column. The IRD
    // never gets here with a record field because SQLSetDescField refuses it first.
    Setter setter = !f ? nullptr : d.kind == DESC_APP ? f->app : f->ipd;
    if (!setter) return SQL_SUCCESS;
    TypeChangeGuard guard(d.kind, rec);
    // The setter's 0, 1 or -1 goes through sql_result to become the call's SQLRETURN.
    return sql_result(setter(FieldWrite{d, *rec, n, value, length, diag}));
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT rec_number, SQLSMALLINT field_id,
                                            SQLPOINTER value, SQLINTEGER buffer_length,
                                            SQLINTEGER* string_length) {
    // The body runs through odbc_entry with the handle as a DescHandle; every check on the
    // arguments happens in get_field.
    return odbc_entry<DescHandle>(handle, "SQLGetDescField", 0, [&](DescHandle& d) {
        return get_field(d, rec_number, field_id, value, buffer_length, string_length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT rec_number, SQLSMALLINT field_id,
                                            SQLPOINTER value, SQLINTEGER buffer_length) {
    return odbc_entry<DescHandle>(handle, "SQLSetDescField", 0, [&](DescHandle& d) -> SQLRETURN {
        // The IRD is read-only except for its two header pointers, which pass on to set_header
        // like any other header field.
        if (d.kind == DESC_IRD && field_id != SQL_DESC_ARRAY_STATUS_PTR &&
            field_id != SQL_DESC_ROWS_PROCESSED_PTR) {
            diag_add(&d.diagnostics, diag::cannot_modify_ird);
            return SQL_ERROR;
        }
        return set_field(d, rec_number, field_id, value, buffer_length);
    });
}

// For example, 0 returns false with the size untouched. A size above MAX_ARRAY_SIZE is lowered in
// place and still returns true, so the caller stores the lowered value.
bool accept_array_size(DiagArea* diag, uint64_t* size) {
    if (*size == 0) {
        diag_add(diag, diag::invalid_attribute_value);
        return false;
    }
    if (*size > MAX_ARRAY_SIZE) {
        diag_add(diag, diag::option_changed);
        *size = MAX_ARRAY_SIZE;
    }
    return true;
}
