// SQLGetInfo: every answer is a row of one table; the code below only looks rows up and
// writes them out.
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/core.h"
#include "info/info.h"

namespace {
// clang-format off
#define TEXT(t, s) InfoEntry{t, #t, InfoKind::text, InfoSource::constant, s, 0, 0, 0}
// This defines a text answer with no constant text. get_info passes src to connection_text, so
// FROM_CONN(SQL_USER_NAME, user_name) answers with the connection's user_name, or an empty string
// when that is null.
#define FROM_CONN(t, src) InfoEntry{t, #t, InfoKind::text, InfoSource::src, nullptr, 0, 0, 0}
// value and older_value are both v and min_version is 0. So any connection whose
// server_version_major is not negative gets v; U16(SQL_MAX_TABLE_NAME_LEN, 32) answers 32. The
// number is cast to SQLUSMALLINT when written.
#define U16(t, v) InfoEntry{t, #t, InfoKind::u16, InfoSource::constant, nullptr, v, 0, v}
// This is the same as U16, but written as a SQLUINTEGER with length 4.
#define U32(t, v) InfoEntry{t, #t, InfoKind::u32, InfoSource::constant, nullptr, v, 0, v}
// Capabilities that only some server versions have: value from version `from` on, else `older`.
#define U16_SINCE(t, from, v, older) InfoEntry{t, #t, InfoKind::u16, InfoSource::constant, nullptr, v, from, older}
// U32_SINCE(SQL_CREATE_TABLE, 4, SQL_CT_CREATE_TABLE, 0) answers SQL_CT_CREATE_TABLE when
// server_version_major is 4 or more. Below 4 it answers 0, and that includes a connection that
// never had a session.
#define U32_SINCE(t, from, v, older) InfoEntry{t, #t, InfoKind::u32, InfoSource::constant, nullptr, v, from, older}
// clang-format on

constexpr InfoEntry info_table[] = {
    // Text answers.
    FROM_CONN(SQL_DATA_SOURCE_NAME, data_source_name),
    TEXT(SQL_DRIVER_NAME, "qd6odbc.dll"),
    TEXT(SQL_DRIVER_VER, "06.00.01.00"),
    TEXT(SQL_ROW_UPDATES, "N"),
    TEXT(SQL_SERVER_NAME, "KELOQD"),
    TEXT(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
    FROM_CONN(SQL_DATABASE_NAME, current_catalog),
    TEXT(SQL_DBMS_NAME, "Kelo QD"),
    FROM_CONN(SQL_DBMS_VER, server_version),
    TEXT(SQL_ACCESSIBLE_TABLES, "Y"),
    TEXT(SQL_ACCESSIBLE_PROCEDURES, "N"),
    TEXT(SQL_PROCEDURES, "N"),
    FROM_CONN(SQL_DATA_SOURCE_READ_ONLY, access_mode),
    TEXT(SQL_EXPRESSIONS_IN_ORDERBY, "N"),
    TEXT(SQL_IDENTIFIER_QUOTE_CHAR, " "),  // quoted identifiers are not supported
    TEXT(SQL_MULT_RESULT_SETS, "N"),
    TEXT(SQL_MULTIPLE_ACTIVE_TXN, "N"),
    TEXT(SQL_OUTER_JOINS, "Y"),
    TEXT(SQL_SCHEMA_TERM, ""),
    TEXT(SQL_PROCEDURE_TERM, "procedure"),
    TEXT(SQL_CATALOG_NAME_SEPARATOR, ""),
    TEXT(SQL_CATALOG_TERM, ""),
    TEXT(SQL_TABLE_TERM, "file"),
    FROM_CONN(SQL_USER_NAME, user_name),
    TEXT(SQL_INTEGRITY, "N"),
    TEXT(SQL_DRIVER_ODBC_VER, "03.80"),
    TEXT(SQL_COLUMN_ALIAS, "Y"),
    TEXT(SQL_KEYWORDS, ""),
    TEXT(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    TEXT(SQL_SPECIAL_CHARACTERS, ""),
    TEXT(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "Y"),
    TEXT(SQL_NEED_LONG_DATA_LEN, "N"),
    TEXT(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    TEXT(SQL_XOPEN_CLI_YEAR, "1995"),
    TEXT(SQL_DESCRIBE_PARAMETER, "N"),
    TEXT(SQL_CATALOG_NAME, "N"),
    TEXT(SQL_COLLATION_SEQ, "ASCII"),

    // 16-bit answers.
    U16_SINCE(SQL_MAX_DRIVER_CONNECTIONS, 3, 0, 100),
    U16_SINCE(SQL_MAX_CONCURRENT_ACTIVITIES, 3, 0, 20),
    U16(SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL1),
    U16(SQL_ODBC_SAG_CLI_CONFORMANCE, 0),
    U16(SQL_ODBC_SQL_CONFORMANCE, SQL_OSC_MINIMUM),
    U16(SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NULL),
    U16(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE),
    U16(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE),
    U16(SQL_IDENTIFIER_CASE, SQL_IC_UPPER),
    U16(SQL_MAX_COLUMN_NAME_LEN, 32),
    // The longest name SQLSetCursorName accepts.
    U16(SQL_MAX_CURSOR_NAME_LEN, 18),
    U16(SQL_MAX_SCHEMA_NAME_LEN, 0),
    U16(SQL_MAX_PROCEDURE_NAME_LEN, 0),
    U16(SQL_MAX_CATALOG_NAME_LEN, 0),
    U16(SQL_MAX_TABLE_NAME_LEN, 32),
    U16(SQL_TXN_CAPABLE, SQL_TC_NONE),
    U16(SQL_CORRELATION_NAME, SQL_CN_ANY),
    U16(SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL),
    U16(SQL_FILE_USAGE, SQL_FILE_NOT_SUPPORTED),
    U16(SQL_NULL_COLLATION, SQL_NC_LOW),
    U16(SQL_GROUP_BY, SQL_GB_GROUP_BY_CONTAINS_SELECT),
    U16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    U16(SQL_MAX_COLUMNS_IN_INDEX, 100),
    U16(SQL_MAX_COLUMNS_IN_ORDER_BY, 100),
    U16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    U16(SQL_MAX_COLUMNS_IN_TABLE, 0),
    U16(SQL_MAX_TABLES_IN_SELECT, 15),
    U16(SQL_MAX_USER_NAME_LEN, 32),
    U16(SQL_CATALOG_LOCATION, 0),
    U16(SQL_ACTIVE_ENVIRONMENTS, 0),
    U16(SQL_MAX_IDENTIFIER_LEN, 32),

    // 32-bit answers.
    U32_SINCE(SQL_FETCH_DIRECTION, 3,
              SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR |
                  SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE,
              SQL_FD_FETCH_NEXT),
    U32(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES),
    U32(SQL_SCROLL_OPTIONS, SQL_SO_STATIC),
    U32_SINCE(SQL_CONVERT_FUNCTIONS, 4, SQL_FN_CVT_CAST, 0),
    U32_SINCE(SQL_STRING_FUNCTIONS, 4, SQL_FN_STR_SUBSTRING, 0),
    U32(SQL_LOCK_TYPES, SQL_LCK_NO_CHANGE),
    U32(SQL_POS_OPERATIONS, SQL_POS_POSITION),
    U32_SINCE(SQL_POSITIONED_STATEMENTS, 3,
              SQL_PS_POSITIONED_DELETE | SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE, 0),
    U32(SQL_GETDATA_EXTENSIONS, SQL_GD_BLOCK),
    U32(SQL_STATIC_SENSITIVITY, SQL_SS_UPDATES),
    U32_SINCE(SQL_ALTER_TABLE, 4, SQL_AT_ADD_COLUMN_DEFAULT | SQL_AT_DROP_COLUMN_DEFAULT, 0),
    U32(SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_SENSITIVE),
    U32(SQL_MAX_INDEX_SIZE, 359),
    U32(SQL_MAX_ROW_SIZE, 32760),
    U32(SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_NOT_ORDERED | SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS),
    U32(SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY),
    U32_SINCE(SQL_DATETIME_LITERALS, 3, SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME, 0),
    U32_SINCE(SQL_CREATE_TABLE, 4, SQL_CT_CREATE_TABLE, 0),
    U32_SINCE(SQL_DROP_TABLE, 4, SQL_DT_DROP_TABLE, 0),
    U32(SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_CORE),
    U32(SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT),
    U32_SINCE(SQL_SQL92_PREDICATES, 3, SQL_SP_BETWEEN | SQL_SP_IN | SQL_SP_LIKE, 0),
    U32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN),
    U32_SINCE(SQL_SQL92_STRING_FUNCTIONS, 4,
              SQL_SSF_LOWER | SQL_SSF_UPPER | SQL_SSF_SUBSTRING | SQL_SSF_TRIM_BOTH | SQL_SSF_TRIM_LEADING |
                  SQL_SSF_TRIM_TRAILING,
              0),
    U32_SINCE(SQL_SQL92_VALUE_EXPRESSIONS, 4, SQL_SVE_CAST, 0),
    U32_SINCE(SQL_STATIC_CURSOR_ATTRIBUTES1, 3,
              SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_POSITIONED_UPDATE |
                  SQL_CA1_POSITIONED_DELETE | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION,
              SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION),
    U32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION),
    U32_SINCE(SQL_AGGREGATE_FUNCTIONS, 3,
              SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM,
              0),
    U32(SQL_ASYNC_MODE, SQL_AM_STATEMENT),
    U32_SINCE(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 3, 0, 20),

    // 32-bit answers that are always 0.
    U32(SQL_DEFAULT_TXN_ISOLATION, 0),
    U32(SQL_NUMERIC_FUNCTIONS, 0),
    U32(SQL_SYSTEM_FUNCTIONS, 0),
    U32(SQL_TIMEDATE_FUNCTIONS, 0),
    U32(SQL_CONVERT_BIGINT, 0),
    U32(SQL_CONVERT_BINARY, 0),
    U32(SQL_CONVERT_BIT, 0),
    U32(SQL_CONVERT_CHAR, 0),
    U32(SQL_CONVERT_DATE, 0),
    U32(SQL_CONVERT_DECIMAL, 0),
    U32(SQL_CONVERT_DOUBLE, 0),
    U32(SQL_CONVERT_FLOAT, 0),
    U32(SQL_CONVERT_INTEGER, 0),
    U32(SQL_CONVERT_LONGVARCHAR, 0),
    U32(SQL_CONVERT_NUMERIC, 0),
    U32(SQL_CONVERT_REAL, 0),
    U32(SQL_CONVERT_SMALLINT, 0),
    U32(SQL_CONVERT_TIME, 0),
    U32(SQL_CONVERT_TIMESTAMP, 0),
    U32(SQL_CONVERT_TINYINT, 0),
    U32(SQL_CONVERT_VARBINARY, 0),
    U32(SQL_CONVERT_VARCHAR, 0),
    U32(SQL_CONVERT_LONGVARBINARY, 0),
    U32(SQL_TXN_ISOLATION_OPTION, 0),
    U32(SQL_BOOKMARK_PERSISTENCE, 0),
    U32(SQL_SCHEMA_USAGE, 0),
    U32(SQL_CATALOG_USAGE, 0),
    U32(SQL_SUBQUERIES, 0),
    U32(SQL_UNION, 0),
    U32(SQL_MAX_STATEMENT_LEN, 0),
    U32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    U32(SQL_TIMEDATE_ADD_INTERVALS, 0),
    U32(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    U32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    U32(SQL_ALTER_DOMAIN, 0),
    U32(SQL_BATCH_ROW_COUNT, 0),
    U32(SQL_BATCH_SUPPORT, 0),
    U32(SQL_CONVERT_WCHAR, 0),
    U32(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    U32(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    U32(SQL_CONVERT_WLONGVARCHAR, 0),
    U32(SQL_CONVERT_WVARCHAR, 0),
    U32(SQL_CREATE_ASSERTION, 0),
    U32(SQL_CREATE_CHARACTER_SET, 0),
    U32(SQL_CREATE_COLLATION, 0),
    U32(SQL_CREATE_DOMAIN, 0),
    U32(SQL_CREATE_SCHEMA, 0),
    U32(SQL_CREATE_TRANSLATION, 0),
    U32(SQL_CREATE_VIEW, 0),
    U32(SQL_DROP_ASSERTION, 0),
    U32(SQL_DROP_CHARACTER_SET, 0),
    U32(SQL_DROP_COLLATION, 0),
    U32(SQL_DROP_DOMAIN, 0),
    U32(SQL_DROP_SCHEMA, 0),
    U32(SQL_DROP_TRANSLATION, 0),
    U32(SQL_DROP_VIEW, 0),
    U32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    U32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_INDEX_KEYWORDS, 0),
    U32(SQL_INFO_SCHEMA_VIEWS, 0),
    U32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0),
    U32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_PARAM_ARRAY_ROW_COUNTS, SQL_PARC_NO_BATCH),
    U32(SQL_SQL92_DATETIME_FUNCTIONS, 0),
    U32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0),
    U32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
    U32(SQL_SQL92_GRANT, 0),
    U32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    U32(SQL_SQL92_REVOKE, 0),
    U32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0),
    U32(SQL_STANDARD_CLI_CONFORMANCE, 0),
    U32(SQL_STATIC_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_DDL_INDEX, 0),
    U32(SQL_INSERT_STATEMENT, 0),
    U32(SQL_CONVERT_GUID, 0),
    U32(SQL_CURSOR_SENSITIVITY, 0),
};
#undef TEXT
#undef FROM_CONN
#undef U16
#undef U32
#undef U16_SINCE
#undef U32_SINCE

// The text of an answer that comes from the connection. `scratch` holds formatted ones.
const char* connection_text(const ConnHandle& c, InfoSource source, char* scratch, size_t size) {
    // This chooses the answer text by source. Connection strings are returned as the connection's
    // own pointers, so the caller must copy them out before the lock is released.
    switch (source) {
        case InfoSource::data_source_name:
            // A null connection field is answered as an empty string, so the reported length is 0
            // and no diagnostic is recorded.
            return c.data_source_name ? c.data_source_name : "";
        case InfoSource::user_name:
            return c.user_name ? c.user_name : "";
        case InfoSource::current_catalog:
            return c.current_catalog ? c.current_catalog : "";
        case InfoSource::access_mode:
            // This is derived from the stored access mode, not from a string. Only
            // SQL_MODE_READ_ONLY gives "Y"; every other value gives "N".
            return c.access_mode == SQL_MODE_READ_ONLY ? "Y" : "N";
        case InfoSource::server_version:
            // This writes the version into the caller's scratch buffer, cut to size - 1 bytes plus
            // a NUL if it is longer. For example, major 6, minor 1 and release 23 give
            // "06.01.0023".
            std::snprintf(scratch, size, "%02d.%02d.%04d", c.server_version_major, c.server_version_minor,
                          c.server_version_release);
            return scratch;
        // get_info never calls this with the constant source, since it uses e->text directly for
        // those rows.
        case InfoSource::constant:
            break;
    }
    // Any source value outside the enumerators also ends here, so the answer is empty rather than
    // an error.
    return "";
}

// This looks up the row and writes either a number at its fixed width or a string under the text
// rule. Unknown types are the only error.
SQLRETURN get_info(ConnHandle& c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buffer_length,
                   SQLSMALLINT* length) {
    const InfoEntry* e = info_lookup(type);
    if (!e) {
        // The unknown type number goes into the diagnostic text, so the application can see which
        // request was refused.
        diag_addf(&c.diagnostics, diag::info_type_out_of_range, "InfoType = %d", static_cast<int>(type));
        return SQL_ERROR;
    }
    if (e->kind != InfoKind::text) {
        // The numeric answer depends on the connected server's major version.
        // SQL_MAX_DRIVER_CONNECTIONS (from 3, value 0, older 100) answers 0 for major 6 but 100
        // for major 2 or 0.
        uint32_t n = c.server_version_major >= e->min_version ? e->value : e->older_value;
        if (e->kind == InfoKind::u16) {
            // A null value still gets the length. buffer_length is not checked for numeric
            // answers, since the width is fixed by the row.
            if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(n);
            store_length(length, sizeof(SQLUSMALLINT));
        } else {
            if (value) *static_cast<SQLUINTEGER*>(value) = n;
            store_length(length, sizeof(SQLUINTEGER));
        }
        return SQL_SUCCESS;
    }
    // The connection's strings are freed by a disconnect on another thread: copy them
    // out under the lock.
    char scratch[48];
    // text points into the constant table, the connection, or scratch. scratch lives only until
    // this function returns, so the copy below must happen here.
    std::string_view text =
        e->source == InfoSource::constant ? e->text : connection_text(c, e->source, scratch, sizeof scratch);
    // The full length is reported even when the copy is truncated, so the application can size its
    // buffer and ask again.
    store_length(length, static_cast<int64_t>(text.size()));
    // A truncated copy records 01004, but the result here stays SQL_SUCCESS.
    if (copy_text_out(text, value, buffer_length)) diag_add(&c.diagnostics, diag::truncated);
    return SQL_SUCCESS;
}
}  // namespace

std::span<const InfoEntry> info_entries() {
    // This is the whole table in declaration order, so tests can walk every answer the driver
    // gives.
    return info_table;
}

const InfoEntry* info_lookup(SQLUSMALLINT type) {
    // This is a linear scan where the first match wins. If a type were listed twice, its later row
    // would never be answered.
    for (const InfoEntry& e : info_table)
        if (e.type == type) return &e;
    return nullptr;
}

QD_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                                       SQLSMALLINT buffer_length, SQLSMALLINT* length) {
    // The lambda runs with the ConnHandle for the handle, and get_info's result is returned
    // unchanged.
    return odbc_entry<ConnHandle>(handle, "SQLGetInfo", 0, [&](ConnHandle& c) {
        return get_info(c, type, value, buffer_length, length);
    });
}
