// SQLSetConnectAttr and SQLGetConnectAttr: one table row per attribute says where it
// lives, how wide it is and what a set does.
#include <cstring>
#include <optional>

#include "core/core.h"
#include "info/attribute_values.h"

namespace {
// What SQLSetConnectAttr does with a value. A get ignores this and goes by the row's width alone.
enum class ConnSet : uint8_t {
    store,
    ignore,     // accepted; nothing changes
    read_only,  // refused: the catalog is the data source's and cannot be changed
    copy_text,  // the connection keeps its own copy of the string
};

// One attribute: its id, its id as text from the macro, the width applications use, the set
// action, and a function that finds its field in a given connection.
struct ConnAttr {
    SQLINTEGER id;
    const char* name;
    AttrWidth width;
    ConnSet set;
    AttrField (*where)(ConnHandle&);
};

// clang-format off
#define ROW(id, width, set, expr) \
    ConnAttr { id, #id, AttrWidth::width, ConnSet::set, [](ConnHandle& c) { (void)c; return expr; } }

// A width of none makes a get report length 0 and write nothing, whatever the row's field is.
const ConnAttr conn_attributes[] = {
    ROW(SQL_ATTR_ASYNC_ENABLE, ulen, store, field(c.async_enable)),
    ROW(SQL_ATTR_ACCESS_MODE, u32, store, field(c.access_mode)),
    ROW(SQL_ATTR_AUTOCOMMIT, u32, store, field(c.autocommit)),
    ROW(SQL_ATTR_LOGIN_TIMEOUT, u32, store, field(c.login_timeout)),
    ROW(SQL_ATTR_TRACE, none, ignore, no_field()),
    ROW(SQL_ATTR_TRACEFILE, none, ignore, no_field()),
    ROW(SQL_ATTR_TRANSLATE_LIB, text, copy_text, field(c.translate_lib)),
    ROW(SQL_ATTR_TRANSLATE_OPTION, u32, store, field(c.translate_option)),
    ROW(SQL_ATTR_TXN_ISOLATION, u32, store, field(c.txn_isolation)),
    ROW(SQL_ATTR_CURRENT_CATALOG, text, read_only, field(c.current_catalog)),
    ROW(SQL_ATTR_ODBC_CURSORS, none, ignore, no_field()),
    ROW(SQL_ATTR_QUIET_MODE, pointer, store, field(c.quiet_mode)),
    ROW(SQL_ATTR_PACKET_SIZE, u32, store, field(c.packet_size)),
    ROW(SQL_ATTR_CONNECTION_TIMEOUT, u32, store, field(c.connection_timeout)),
    ROW(SQL_ATTR_CONNECTION_DEAD, u32, ignore, field(c.connection_dead)),
    ROW(SQL_ATTR_AUTO_IPD, u32, ignore, field(c.auto_ipd)),
    ROW(SQL_ATTR_METADATA_ID, u32, store, field(c.metadata_id)),
};
#undef ROW
// clang-format on

const ConnAttr* find_attribute(SQLINTEGER id) {
    // This is a linear scan where the first matching id wins. An unknown id gives null, which both
    // callers report as not implemented.
    for (const ConnAttr& a : conn_attributes)
        if (a.id == id) return &a;
    return nullptr;
}

// Replaces a connection-owned string with a copy of at most `length` bytes of `value`
// (SQL_NTS: up to its NUL). The old string stays when the copy cannot be made.
int copy_string_attribute(DiagArea* diag, char*& target, SQLPOINTER value, SQLINTEGER length) {
    // A null value is refused before the target is touched, so the old string stays.
    if (!value) {
        diag_add(diag, diag::null_pointer);
        return -1;
    }
    const char* text = static_cast<const char*>(value);
    size_t n;
    if (length == SQL_NTS) {
        n = std::strlen(text);
    } else if (length >= 0) {
        // A counted length still stops at an embedded NUL. For example, length 10 over "abc"
        // followed by a NUL copies 3 bytes.
        n = strnlen(text, static_cast<size_t>(length));
    } else {
        diag_add(diag, diag::invalid_string_length);
        return -1;
    }
    // heap_strndup takes an int32_t, so lengths of INT32_MAX or more are refused rather than cut.
    if (n >= static_cast<size_t>(INT32_MAX)) {
        diag_add(diag, diag::invalid_string_length);
        return -1;
    }
    char* copy = heap_strndup(text, static_cast<int32_t>(n));
    if (!copy) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    // The old string is freed only after the copy exists, so a failed allocation leaves it in
    // place.
    heap_free(target);
    target = copy;
    return 0;
}

SQLRETURN set_connect_attr(ConnHandle& c, SQLINTEGER id, SQLPOINTER value, SQLINTEGER length) {
    const ConnAttr* a = find_attribute(id);
    if (!a) {
        diag_add(&c.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }
    // The field is looked up before the switch. The ignore and read_only rows never use it.
    AttrField f = a->where(c);
    switch (a->set) {
        case ConnSet::ignore:
            return SQL_SUCCESS;
        case ConnSet::read_only:
            diag_add(&c.diagnostics, diag::invalid_catalog_name, "This attribute is read-only.");
            return SQL_ERROR;
        case ConnSet::copy_text:
            // f.at is the address of the connection's char* field, so the new copy replaces that
            // pointer itself.
            return copy_string_attribute(&c.diagnostics, *static_cast<char**>(f.at), value, length) == 0
                       ? SQL_SUCCESS
                       : SQL_ERROR;
        case ConnSet::store:
            // attr_integer takes the integer carried in ValuePtr. attr_store keeps its low 32 bits
            // or refuses it, depending on the width.
            return attr_store(&c.diagnostics, a->width, f, attr_integer(value)) == 0 ? SQL_SUCCESS
                                                                                     : SQL_ERROR;
    }
    // This is reached only for a set value outside the enumerators.
    return SQL_ERROR;
}

SQLRETURN get_connect_attr(ConnHandle& c, SQLINTEGER id, SQLPOINTER value, SQLINTEGER buffer_length,
                           SQLINTEGER* length) {
    const ConnAttr* a = find_attribute(id);
    if (!a) {
        diag_add(&c.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }
    AttrField f = a->where(c);
    // The char* is read through f.at rather than f.get(), so the string itself is copied out
    // rather than its address.
    if (a->width == AttrWidth::text) {
        // A set or a disconnect on another thread frees the string.
        return attr_put_text(&c.diagnostics, *static_cast<char**>(f.at), value, buffer_length, length);
    }
    // A none width writes nothing to value, whatever buffer the application passed.
    if (a->width == AttrWidth::none) return attr_put_value(a->width, 0, nullptr, length);
    // f.get() reads the field zero-extended, or gives the row's constant when there is no field.
    return attr_put_value(a->width, f.get(), value, length);
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER length) {
    // The lambda is given the ConnHandle for the handle, and its result is returned as the call's
    // result.
    return odbc_entry<ConnHandle>(handle, "SQLSetConnectAttr", 0, [&](ConnHandle& c) {
        return set_connect_attr(c, attribute, value, length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER buffer_length, SQLINTEGER* length) {
    return odbc_entry<ConnHandle>(handle, "SQLGetConnectAttr", 0, [&](ConnHandle& c) {
        return get_connect_attr(c, attribute, value, buffer_length, length);
    });
}
