// SQLSetStmtAttr and SQLGetStmtAttr: one table row per attribute says where it lives
// (the statement or one of its descriptors), how wide it is and what a set does.
#include "core/core.h"
#include "desc/desc.h"
#include "info/attribute_values.h"

namespace {
enum class StmtSet : uint8_t {
    store,
    ignore,          // accepted; nothing changes
    no_async,        // asynchronous execution is refused; other values are stored
    array_size,      // 1 up to MAX_ARRAY_SIZE; 0 is refused, a larger size lowered with 01S02
    only_off,        // bookmarks and automatic IPD: asking for them is answered with 01S02
    app_row_desc,    // the current ARD: null or the implicit one restores the implicit ARD
    app_param_desc,  // the current APD, likewise
};

struct StmtAttr {
    SQLINTEGER id;
    const char* name;
    AttrWidth width;
    StmtSet set;
    AttrField (*where)(StmtHandle&);
};

// clang-format off
#define ROW(id, width, set, expr) \
    StmtAttr { id, #id, AttrWidth::width, StmtSet::set, [](StmtHandle& s) { (void)s; return expr; } }

const StmtAttr stmt_attributes[] = {
    ROW(SQL_ATTR_QUERY_TIMEOUT, ulen, store, field(s.query_timeout)),
    ROW(SQL_ATTR_MAX_ROWS, ulen, store, field(s.max_rows)),
    ROW(SQL_ATTR_NOSCAN, ulen, store, field(s.noscan)),
    ROW(SQL_ATTR_MAX_LENGTH, ulen, store, field(s.max_length)),
    ROW(SQL_ATTR_ASYNC_ENABLE, ulen, no_async, field(s.async_enable)),
    ROW(SQL_ATTR_ROW_BIND_TYPE, ulen, store, field(s.current_ard->bind_type)),
    ROW(SQL_ATTR_CURSOR_TYPE, ulen, store, field(s.cursor_type)),
    ROW(SQL_ATTR_CONCURRENCY, ulen, store, field(s.concurrency)),
    ROW(SQL_ATTR_KEYSET_SIZE, ulen, store, field(s.keyset_size)),
    ROW(SQL_ROWSET_SIZE, ulen, array_size, field(s.rowset_size)),
    ROW(SQL_ATTR_SIMULATE_CURSOR, ulen, store, field(s.simulate_cursor)),
    ROW(SQL_ATTR_RETRIEVE_DATA, ulen, store, field(s.retrieve_data)),
    ROW(SQL_ATTR_USE_BOOKMARKS, ulen, only_off, field(s.use_bookmarks)),
    ROW(SQL_ATTR_ROW_NUMBER, ulen, ignore, (s.state & STMT_ON_ROW) ? field(s.row_number) : constant(0)),
    ROW(SQL_ATTR_ENABLE_AUTO_IPD, ulen, only_off, field(s.enable_auto_ipd)),
    ROW(SQL_ATTR_FETCH_BOOKMARK_PTR, pointer, ignore, field(s.fetch_bookmark_ptr)),
    ROW(SQL_ATTR_PARAM_BIND_OFFSET_PTR, pointer, store, field(s.current_apd->bind_offset_ptr)),
    ROW(SQL_ATTR_PARAM_BIND_TYPE, ulen, store, field(s.current_apd->bind_type)),
    ROW(SQL_ATTR_PARAM_OPERATION_PTR, pointer, store, field(s.current_apd->array_status_ptr)),
    ROW(SQL_ATTR_PARAM_STATUS_PTR, pointer, store, field(s.ipd->array_status_ptr)),
    ROW(SQL_ATTR_PARAMS_PROCESSED_PTR, pointer, store, field(s.ipd->rows_processed_ptr)),
    ROW(SQL_ATTR_PARAMSET_SIZE, ulen, store, field(s.current_apd->array_size)),
    ROW(SQL_ATTR_ROW_BIND_OFFSET_PTR, pointer, store, field(s.current_ard->bind_offset_ptr)),
    ROW(SQL_ATTR_ROW_OPERATION_PTR, pointer, store, field(s.current_ard->array_status_ptr)),
    ROW(SQL_ATTR_ROW_STATUS_PTR, pointer, store, field(s.ird->array_status_ptr)),
    ROW(SQL_ATTR_ROWS_FETCHED_PTR, pointer, store, field(s.ird->rows_processed_ptr)),
    ROW(SQL_ATTR_ROW_ARRAY_SIZE, ulen, array_size, field(s.current_ard->array_size)),
    ROW(SQL_ATTR_CURSOR_SCROLLABLE, ulen, store, field(s.cursor_scrollable)),
    ROW(SQL_ATTR_CURSOR_SENSITIVITY, ulen, store, field(s.cursor_sensitivity)),
    ROW(SQL_ATTR_APP_ROW_DESC, pointer, app_row_desc, field(s.current_ard)),
    ROW(SQL_ATTR_APP_PARAM_DESC, pointer, app_param_desc, field(s.current_apd)),
    ROW(SQL_ATTR_IMP_ROW_DESC, pointer, ignore, field(s.ird)),
    ROW(SQL_ATTR_IMP_PARAM_DESC, pointer, ignore, field(s.ipd)),
    ROW(SQL_ATTR_METADATA_ID, ulen, store, field(s.metadata_id)),
};
#undef ROW
// clang-format on

const StmtAttr* find_attribute(SQLINTEGER id) {
    for (const StmtAttr& a : stmt_attributes)
        if (a.id == id) return &a;
    return nullptr;
}

// Points the statement's current application descriptor at `value`. The descriptor must
// be an explicit one of the statement's own connection: anything else would later be
// bound and written through as if it were.
SQLRETURN set_app_desc(StmtHandle& s, DescHandle*& current, DescHandle* implicit, SQLPOINTER value) {
    // Explicit descriptors are freed under the lock, which also puts statements back
    // on their implicit ones.
    if (!value || value == implicit) {
        current = implicit;
        return SQL_SUCCESS;
    }
    DescHandle* d = handle_cast<DescHandle>(value);
    if (!d) {
        diag_add(&s.diagnostics, diag::invalid_attribute_value);
        return SQL_ERROR;
    }
    if (d->alloc_type != SQL_DESC_ALLOC_USER) {
        diag_add(&s.diagnostics, diag::implicit_descriptor);
        return SQL_ERROR;
    }
    if (d->owner_connection != s.connection) {
        diag_add(&s.diagnostics, diag::invalid_attribute_value);
        return SQL_ERROR;
    }
    current = d;
    return SQL_SUCCESS;
}

SQLRETURN set_stmt_attr(StmtHandle& s, SQLINTEGER id, SQLPOINTER value) {
    const StmtAttr* a = find_attribute(id);
    if (!a) {
        diag_add(&s.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }
    uint64_t v = attr_integer(value);
    switch (a->set) {
        case StmtSet::ignore:
            return SQL_SUCCESS;
        case StmtSet::no_async:
            if (v == SQL_ASYNC_ENABLE_ON) {
                diag_add(&s.diagnostics, diag::not_implemented,
                         "driver does not support asynchronous execution");
                return SQL_ERROR;
            }
            break;
        case StmtSet::array_size:
            if (!accept_array_size(&s.diagnostics, &v)) return SQL_ERROR;
            break;
        case StmtSet::only_off:
            // SQL_UB_VARIABLE asks for bookmarks just as SQL_UB_ON does.
            if (v != 0) diag_add(&s.diagnostics, diag::option_changed);
            return SQL_SUCCESS;
        case StmtSet::app_row_desc:
            return set_app_desc(s, s.current_ard, s.implicit_ard, value);
        case StmtSet::app_param_desc:
            return set_app_desc(s, s.current_apd, s.implicit_apd, value);
        case StmtSet::store:
            break;
    }
    return attr_store(&s.diagnostics, a->width, a->where(s), v) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN get_stmt_attr(StmtHandle& s, SQLINTEGER id, SQLPOINTER value, SQLINTEGER* length) {
    const StmtAttr* a = find_attribute(id);
    if (!a) {
        diag_add(&s.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }
    return attr_put_value(a->width, a->where(s).get(), value, length);
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER /*length*/) {
    return odbc_entry<StmtHandle>(handle, "SQLSetStmtAttr", 0,
                                  [&](StmtHandle& s) { return set_stmt_attr(s, attribute, value); });
}

QD_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER /*buffer_length*/, SQLINTEGER* length) {
    return odbc_entry<StmtHandle>(handle, "SQLGetStmtAttr", 0,
                                  [&](StmtHandle& s) { return get_stmt_attr(s, attribute, value, length); });
}
