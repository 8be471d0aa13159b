/*
 * Moves attribute values across the interface in both directions. attr_put_value and attr_put_text
 * write an answer and its length into the application's buffers through store_length. attr_store
 * narrows or range-checks a value by its AttrWidth before handing it to the field's writer.
 */
#include "info/attribute_values.h"

#include <cstring>
#include <string_view>

SQLRETURN attr_put_value(AttrWidth width, uint64_t v, SQLPOINTER out, SQLINTEGER* length) {
    switch (width) {
        case AttrWidth::u32:
            // A null out still gets its length, so a caller can learn the size of the answer
            // alone.
            if (out) *static_cast<SQLUINTEGER*>(out) = static_cast<SQLUINTEGER>(v);
            store_length(length, sizeof(SQLUINTEGER));
            break;
        case AttrWidth::ulen:
            if (out) *static_cast<SQLULEN*>(out) = static_cast<SQLULEN>(v);
            store_length(length, sizeof(SQLULEN));
            break;
        case AttrWidth::pointer:
            if (out) *static_cast<SQLPOINTER*>(out) = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v));
            store_length(length, sizeof(SQLPOINTER));
            break;
        case AttrWidth::text:
        case AttrWidth::none:
            // Text and none widths write nothing here and report length 0; text answers go through
            // attr_put_text instead.
            store_length(length, 0);
            break;
    }
    return SQL_SUCCESS;
}

SQLRETURN attr_put_text(DiagArea* diag, const char* text, SQLPOINTER out, SQLINTEGER buffer_length,
                        SQLINTEGER* length) {
    std::string_view s = text ? text : "";
    // The whole string's length is stored even when the copy below is cut short; truncation only
    // adds a diagnostic, and the call still succeeds.
    store_length(length, static_cast<int64_t>(s.size()));
    if (copy_text_out(s, out, buffer_length)) diag_add(diag, diag::truncated);
    return SQL_SUCCESS;
}

int attr_store(DiagArea* diag, AttrWidth width, const AttrField& f, uint64_t v) {
    // Example: 0x100000005 keeps 5 for a u32 attribute, but the same value for an ulen attribute
    // is refused.
    if (width == AttrWidth::u32) v = static_cast<uint32_t>(v);
    if (width == AttrWidth::ulen && v > UINT32_MAX) {
        diag_add(diag, diag::invalid_attribute_value);
        return -1;
    }
    f.set(v);
    return 0;
}
