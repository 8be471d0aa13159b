// SQLGetDiagRec and SQLGetDiagField. Neither takes the lock nor changes any area: they
// read a copy taken at their start.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/entry.h"
#include "core/text_out.h"

namespace {
// A snapshot of one handle's diagnostic area, with the handle kind and pointer kept so that
// server_name can still follow the live handle to its connection.
struct AreaCopy {
    DiagArea area;
    SQLSMALLINT type;
    void* handle;
};

// Finds the area by the handle's kind and tag, then copies it byte for byte; an unknown kind or a
// tag that does not match gives false and leaves out unset.
bool copy_area(SQLSMALLINT type, SQLHANDLE h, AreaCopy& out) {
    const DiagArea* src = nullptr;
    switch (type) {
        case SQL_HANDLE_ENV:
            if (auto* e = handle_cast<EnvHandle>(h)) src = &e->diagnostics;
            break;
        case SQL_HANDLE_DBC:
            if (auto* c = handle_cast<ConnHandle>(h)) src = &c->diagnostics;
            break;
        case SQL_HANDLE_STMT:
            if (auto* s = handle_cast<StmtHandle>(h)) src = &s->diagnostics;
            break;
        case SQL_HANDLE_DESC:
            if (auto* d = handle_cast<DescHandle>(h)) src = &d->diagnostics;
            break;
        default:
            return false;
    }
    if (!src) return false;
    std::memcpy(&out.area, src, sizeof out.area);
    // A record count outside 0..DIAG_MAX_RECORDS is read as empty, so a rec_number that passes the
    // count check indexes within the records array.
    if (out.area.record_count < 0 || out.area.record_count > DIAG_MAX_RECORDS) out.area.record_count = 0;
    out.type = type;
    out.handle = h;
    return true;
}

// "[Kelo Software][QD6 ODBC Driver]" and the message; returns its length.
size_t tagged_message(const DiagRecord& r, char (&buf)[256]) {
    // The message is capped at 160 characters after the two tags; snprintf's count is returned as
    // it is, and a negative count becomes 0.
    int n =
        std::snprintf(buf, sizeof buf, "%.*s%.*s%.160s", int(DIAG_VENDOR_TAG.size()), DIAG_VENDOR_TAG.data(),
                      int(DIAG_COMPONENT_TAG.size()), DIAG_COMPONENT_TAG.data(), r.message);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// The data-source name of the connection behind a handle, as SQL_DIAG_SERVER_NAME reports it.
std::string_view server_name(const AreaCopy& c) {
    const ConnHandle* conn = nullptr;
    // copy_area has already checked the tag for each of these kinds, so the casts take the handle
    // as that kind; an environment matches none of them and gets the empty name.
    if (c.type == SQL_HANDLE_DBC) conn = static_cast<ConnHandle*>(c.handle);
    if (c.type == SQL_HANDLE_STMT) conn = static_cast<StmtHandle*>(c.handle)->connection;
    if (c.type == SQL_HANDLE_DESC) conn = static_cast<DescHandle*>(c.handle)->owner_connection;
    if (!conn || conn->tag != TAG_DBC || !conn->data_source_name) return {};
    std::string_view name(conn->data_source_name);
    return name.substr(0, 193);
}

SQLRETURN put_string(std::string_view text, SQLPOINTER info, SQLSMALLINT buflen, SQLSMALLINT* outlen) {
    // The full length is stored before copying, so an application whose buffer was too short
    // learns the size it needs; copy_text_out returning true is what becomes
    // SQL_SUCCESS_WITH_INFO.
    store_length(outlen, static_cast<int64_t>(text.size()));
    if (info && copy_text_out(text, info, buflen)) return SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
}

SQLRETURN put_integer(SQLINTEGER value, SQLPOINTER info, SQLSMALLINT* outlen) {
    // Fixed-size output: buflen plays no part, and info must have room for an SQLINTEGER.
    if (info) std::memcpy(info, &value, sizeof value);
    store_length(outlen, sizeof(SQLINTEGER));
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec_number,
                                          SQLCHAR* sqlstate, SQLINTEGER* native, SQLCHAR* message,
                                          SQLSMALLINT buflen, SQLSMALLINT* textlen) {
    AreaCopy c;
    // A kind outside ENV..DESC is an argument error; a known kind with a null or mistagged handle
    // is SQL_INVALID_HANDLE. For example, kind 3 with an environment handle fails the statement
    // tag check and gives SQL_INVALID_HANDLE.
    if (!copy_area(type, handle, c))
        return type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC ? SQL_ERROR : SQL_INVALID_HANDLE;
    if (rec_number < 1 || buflen < 0) return SQL_ERROR;
    // With two records, rec_number 2 reads records[1] and rec_number 3 gives SQL_NO_DATA.
    if (rec_number > c.area.record_count) return SQL_NO_DATA;
    const DiagRecord& r = c.area.records[rec_number - 1];
    if (sqlstate) {
        // Exactly five characters and a terminator are written, so the caller's sqlstate buffer
        // must hold six.
        std::memcpy(sqlstate, r.sqlstate, 5);
        sqlstate[5] = '\0';
    }
    if (native) *native = r.native_error;
    char text[256];
    size_t len = tagged_message(r, text);
    store_length(textlen, static_cast<int64_t>(len));
    if (message && copy_text_out(std::string_view(text, len), message, buflen)) return SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
}

QD_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec_number,
                                            SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT buflen,
                                            SQLSMALLINT* outlen) {
    AreaCopy c;
    if (!copy_area(type, handle, c))
        return type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC ? SQL_ERROR : SQL_INVALID_HANDLE;
    const bool is_stmt = type == SQL_HANDLE_STMT;
    // Header fields ignore rec_number; only the record fields below need it to name an existing
    // record.
    switch (identifier) {
        case SQL_DIAG_NUMBER:
            return put_integer(c.area.record_count, info, outlen);
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (!is_stmt) return SQL_ERROR;
            // This count is read from the statement handle itself, not from the copy.
            return put_integer(static_cast<StmtHandle*>(handle)->row_count, info, outlen);
        case SQL_DIAG_ROW_COUNT:
            if (!is_stmt) return SQL_ERROR;
            return put_integer(c.area.row_count, info, outlen);
        case SQL_DIAG_DYNAMIC_FUNCTION:
            if (!is_stmt) return SQL_ERROR;
            // Terminates the copied array in its last byte so the string_view built from it stops
            // inside the copy.
            c.area.dynamic_function[sizeof c.area.dynamic_function - 1] = '\0';
            return put_string(c.area.dynamic_function, info, buflen, outlen);
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (!is_stmt) return SQL_ERROR;
            return put_integer(c.area.dynamic_function_code, info, outlen);
        default:
            break;
    }
    if (rec_number < 1) return SQL_ERROR;
    if (rec_number > c.area.record_count) return SQL_NO_DATA;
    const DiagRecord& r = c.area.records[rec_number - 1];
    switch (identifier) {
        case SQL_DIAG_SQLSTATE:
            // strnlen bounds the scan at five characters, the SQLSTATE's length, in case the field
            // holds no terminator.
            return put_string(std::string_view(r.sqlstate, strnlen(r.sqlstate, 5)), info, buflen, outlen);
        case SQL_DIAG_NATIVE:
            return put_integer(r.native_error, info, outlen);
        case SQL_DIAG_MESSAGE_TEXT: {
            char text[256];
            size_t len = tagged_message(r, text);
            return put_string(std::string_view(text, len), info, buflen, outlen);
        }
        case SQL_DIAG_CLASS_ORIGIN:
            return put_string(diag_class_origin(r.sqlstate), info, buflen, outlen);
        case SQL_DIAG_SUBCLASS_ORIGIN:
            return put_string(diag_subclass_origin(r.sqlstate), info, buflen, outlen);
        case SQL_DIAG_CONNECTION_NAME:
            return put_string("", info, buflen, outlen);
        case SQL_DIAG_SERVER_NAME:
            // An environment has no connection, so it reports an empty name.
            return put_string(type == SQL_HANDLE_ENV ? std::string_view() : server_name(c), info, buflen,
                              outlen);
        case SQL_DIAG_ROW_NUMBER:
            // Row and column numbers are answered only for statement handles; other kinds get
            // SQL_ERROR.
            if (!is_stmt) return SQL_ERROR;
            return put_integer(r.row_number, info, outlen);
        case SQL_DIAG_COLUMN_NUMBER:
            if (!is_stmt) return SQL_ERROR;
            return put_integer(r.column_number, info, outlen);
        default:
            return SQL_ERROR;
    }
}
