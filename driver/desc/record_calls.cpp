// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc: whole records at a time.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/entry.h"
#include "core/text_out.h"
#include "desc/type_rules.h"

namespace {
// Only implementation descriptors carry names and nullability, so get_rec reports those two fields
// for these kinds alone.
bool describes_parameters_or_columns(int32_t kind) {
    return kind == DESC_IPD || kind == DESC_IRD;
}

SQLRETURN get_rec(DescHandle& d, SQLSMALLINT n, SQLCHAR* name, SQLSMALLINT buffer_length,
                  SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                  SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    // Record numbers start at 1. A negative number is rejected, and 0, the bookmark record, is
    // rejected with its own message.
    if (n < 0) {
        diag_add(&d.diagnostics, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    if (n == 0) {
        diag_add(&d.diagnostics, diag::invalid_descriptor_index, "Bookmarks are not supported");
        return SQL_ERROR;
    }
    // Past the last record the call returns SQL_NO_DATA and adds no diagnostic, so an application
    // can loop until it sees that code.
    if (n > d.count) return SQL_NO_DATA;
    DescRecord* rec = desc_record(&d, n, false);
    if (!rec) {
        diag_add(&d.diagnostics, diag::no_memory);
        return SQL_ERROR;
    }
    const bool described = describes_parameters_or_columns(d.kind);
    // Application descriptors yield an empty name. strnlen stops at DESC_NAME_SIZE, so a name that
    // fills the array without a terminator is read no further than the array.
    std::string_view text = described ? std::string_view(rec->name, strnlen(rec->name, DESC_NAME_SIZE)) : "";
    // The full length is stored before the copy, so a caller whose buffer was too small learns the
    // size it needs. copy_text_out returns true when it had to cut.
    store_length(name_length, int64_t(text.size()));
    bool cut = copy_text_out(text, name, buffer_length);
    store_length(type, rec->type);
    store_length(subtype, rec->datetime_interval_code);
    store_length(length, rec->octet_length);
    store_length(precision, rec->precision);
    store_length(scale, rec->scale);
    if (described) store_length(nullable, rec->nullable);
    // Truncation is recorded as a diagnostic, while the code returned here stays SQL_SUCCESS.
    if (cut) diag_add(&d.diagnostics, diag::truncated);
    return SQL_SUCCESS;
}

SQLRETURN set_rec(DescHandle& d, SQLSMALLINT n, SQLSMALLINT type, SQLSMALLINT subtype, SQLLEN length,
                  SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* octet_length_ptr,
                  SQLLEN* indicator_ptr) {
    DiagArea* diag = &d.diagnostics;
    // This check comes before the record number is examined, so an IRD handle gets this error
    // whatever number is passed.
    if (d.kind == DESC_IRD) {
        diag_add(diag, diag::cannot_modify_ird);
        return SQL_ERROR;
    }
    if (n == 0) {
        diag_add(diag, diag::invalid_descriptor_index, "Bookmarks not supported");
        return SQL_ERROR;
    }
    if (n < 0) {
        diag_add(diag, diag::invalid_descriptor_index);
        return SQL_ERROR;
    }
    // With init true, records up to n are created or revived with their kind's defaults. The count
    // is raised to n before the type is checked, so it stays raised even if desc_set_type then
    // rejects the type.
    DescRecord* rec = desc_record(&d, n, true);
    if (!rec) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    if (d.count < n) d.count = uint16_t(n);
    // On every return from here, the guard frees an application record's data-at-execution buffer
    // if its SQL_DESC_TYPE or SQL_DESC_CONCISE_TYPE ended up different.
    TypeChangeGuard guard(d.kind, rec);
    // The interval code must be set before desc_set_type, which derives the concise type from it.
    // Subtype SQL_CODE_TIMESTAMP (3) gives SQL_TYPE_DATE + 2, the timestamp concise type. For any
    // other type the subtype is not stored.
    if (type == SQL_DATETIME) rec->datetime_interval_code = subtype;
    if (desc_set_type(type, d.kind, rec, diag) < 0) return SQL_ERROR;
    rec->octet_length = length;
    rec->precision = precision;
    rec->scale = scale;
    // Implementation parameter descriptors stop here, because the data, octet-length and indicator
    // pointers are stored only on application descriptors.
    if (d.kind != DESC_APP) return SQL_SUCCESS;
    rec->data_ptr = data;
    // A null data pointer unbinds record n. When n is the last record, desc_unbind lowers the
    // count to the highest record below n that still has data bound.
    if (!data) {
        if (desc_unbind(&d, n) < 0) {
            diag_add(diag, diag::general_error, "desc_unbind failed");
            return SQL_ERROR;
        }
    } else if (!consistency_check(&d, rec)) {
        return SQL_ERROR;
    }
    rec->octet_length_ptr = octet_length_ptr;
    rec->indicator_ptr = indicator_ptr;
    return SQL_SUCCESS;
}

// Copies one record. The source is taken by value so that a descriptor copied onto itself
// reads what it writes.
void copy_record(const DescRecord src, int32_t src_kind, DescRecord& dst, int32_t dst_kind) {
    dst.concise_type = src.concise_type;
    dst.type = src.type;
    dst.datetime_interval_code = src.datetime_interval_code;
    dst.datetime_interval_precision = src.datetime_interval_precision;
    dst.length = src.length;
    dst.num_prec_radix = src.num_prec_radix;
    dst.octet_length = src.octet_length;
    dst.precision = src.precision;
    dst.scale = src.scale;
    if (src_kind == DESC_APP && dst_kind == DESC_APP) {
        // The bindings travel; the collection buffer stays with the record that owns it.
        dst.data_ptr = src.data_ptr;
        dst.indicator_ptr = src.indicator_ptr;
        dst.octet_length_ptr = src.octet_length_ptr;
    }
    if (src_kind == DESC_IRD && dst_kind == DESC_IPD) {
        dst.case_sensitive = src.case_sensitive;
        dst.fixed_prec_scale = src.fixed_prec_scale;
        dst.local_type_name = src.local_type_name;
        std::memcpy(dst.name, src.name, DESC_NAME_SIZE);
        dst.name[DESC_NAME_SIZE - 1] = '\0';
        dst.nullable = src.nullable;
        dst.type_name = src.type_name;
        dst.unnamed = src.unnamed;
        dst.unsigned_ = src.unsigned_;
    }
}

SQLRETURN copy_desc(DescHandle& source, DescHandle& target) {
    DiagArea* diag = &target.diagnostics;
    if (target.kind == DESC_IRD) {
        diag_add(diag, diag::cannot_modify_ird);
        return SQL_ERROR;
    }
    // Header fields are copied before any record is touched, so they change even if a later step
    // fails.
    target.array_size = source.array_size;
    target.array_status_ptr = source.array_status_ptr;
    target.bind_offset_ptr = source.bind_offset_ptr;
    target.bind_type = source.bind_type;
    target.rows_processed_ptr = source.rows_processed_ptr;

    const int count = source.count;
    // Asking for record count with init true extends the target list to count records. A target
    // that already has that many records is left as it is.
    if (count > target.count && !desc_record(&target, count, true)) {
        diag_add(diag, diag::no_memory);
        return SQL_ERROR;
    }
    // The count is set even when it shrinks, and the records past it stay linked in the list.
    target.count = uint16_t(count);
    if (count == 0) return SQL_SUCCESS;
    // Both lists hold at least `count` records now: walk them side by side.
    DescRecord* src = desc_record(&source, 1, false);
    DescRecord* dst = desc_record(&target, 1, false);
    for (int i = 1; i <= count; ++i, src = src->next, dst = dst->next) {
        // A list shorter than its count breaks an invariant, and it is reported as an internal
        // fault that carries the record number.
        if (!src || !dst) throw InternalFault{i};
        TypeChangeGuard guard(target.kind, dst);
        copy_record(*src, source.kind, *dst, target.kind);
        // Only an application target with bound data is checked. The first inconsistent record
        // ends the copy: the records before it are already copied and the ones after it are
        // unchanged.
        if (target.kind == DESC_APP && dst->data_ptr && !consistency_check(&target, dst)) return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT rec_number, SQLCHAR* name,
                                          SQLSMALLINT buffer_length, SQLSMALLINT* string_length,
                                          SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                          SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    return odbc_entry<DescHandle>(handle, "SQLGetDescRec", 0, [&](DescHandle& d) {
        return get_rec(d, rec_number, name, buffer_length, string_length, type, subtype, length, precision,
                       scale, nullable);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT rec_number, SQLSMALLINT type,
                                          SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                                          SQLSMALLINT scale, SQLPOINTER data, SQLLEN* string_length,
                                          SQLLEN* indicator) {
    return odbc_entry<DescHandle>(handle, "SQLSetDescRec", 0, [&](DescHandle& d) {
        return set_rec(d, rec_number, type, subtype, length, precision, scale, data, string_length,
                       indicator);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source_handle, SQLHDESC target_handle) {
    return odbc_entry<DescHandle>(target_handle, "SQLCopyDesc", 0, [&](DescHandle& target) -> SQLRETURN {
        // The source is resolved here, inside the target's entry call, so an invalid source handle
        // returns SQL_INVALID_HANDLE from that call.
        DescHandle* source = handle_cast<DescHandle>(source_handle);
        if (!source) return SQL_INVALID_HANDLE;
        return copy_desc(*source, target);
    });
}
