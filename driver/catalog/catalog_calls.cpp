// SQLTables, SQLColumns, SQLStatistics, SQLSpecialColumns and SQLPrimaryKeys: one CATALOG
// request each, whose reply describes the columns the server sends; the rest of each
// result's layout comes from the catalog column tables.
#include <algorithm>
#include <cstring>

#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"
#include "protocol/protocol.h"

namespace {
struct CatalogQuery {
    uint32_t kind;
    const char* word;  // the sub-function; null: nothing is sent and the result is empty
    const CatalogName* names;
    int name_count;
    bool identifiers;  // the names are escaped so the server's pattern matching takes them literally
    const char* flag;  // a final argument after the names, or null
};

SQLRETURN run_catalog_query(StmtHandle& s, const CatalogQuery& q) {
    char area[CATALOG_AREA_SIZE];
    int32_t data_length = 0;
    if (q.word) {
        data_length =
            build_catalog_request(area, q.word, q.names, q.name_count, q.identifiers, q.flag, &s.diagnostics);
        if (data_length < 0) return SQL_ERROR;
    }
    if (s.state & STMT_HAS_RESULT) {
        diag_add(&s.diagnostics, diag::invalid_cursor_state);
        return SQL_ERROR;
    }
    if (release_open_result(&s) < 0) return SQL_ERROR;
    s.state = 0;
    s.row_count = -1;

    int16_t reply = REPLY_SET;
    int32_t reply_length = 0;
    if (q.word) {
        reply_length = CATALOG_AREA_SIZE;
        reply = server_exchange(s.connection, NO_STATEMENT_ID, "CATALOG ", area, data_length, &s.diagnostics,
                                area, &reply_length);
        if (reply != REPLY_SET && reply != REPLY_NONE) {
            // A failed exchange has recorded why; a reply of another kind has not.
            if (reply > 0) diag_add(&s.diagnostics, diag::general_error, "unexpected reply to CATALOG");
            return SQL_ERROR;
        }
        // The server announces the full length; only what fitted the area was delivered.
        reply_length = std::clamp<int32_t>(reply_length, 0, CATALOG_AREA_SIZE);
    }

    const bool described =
        parse_column_description(&s, &s.diagnostics, area, reply_length, catalog_layout(q.kind)) == 0;
    if (!described || reply == REPLY_NONE) release_open_result(&s);
    if (!described) {
        s.state = 0;
        return SQL_ERROR;
    }
    if (reply == REPLY_NONE) {
        // No rows and no server result to fetch them from: whatever count the description
        // gave, the cursor must not ask the server for rows of a result it no longer has.
        s.row_count = 0;
        s.state &= ~STMT_COUNT_UNKNOWN;
    }
    s.state |= STMT_EXECUTED;
    return SQL_SUCCESS;
}

bool metadata_id(const StmtHandle& s) {
    return s.metadata_id == SQL_TRUE;
}

// With SQL_ATTR_METADATA_ID on, a name argument is an identifier and must be given.
bool require_identifier(StmtHandle& s, const CatalogName& name) {
    if (!metadata_id(s) || name.text) return true;
    diag_addf(&s.diagnostics, diag::null_pointer, "%s cannot be NULL", name.argument);
    return false;
}

// The list of table types: one row, TABLE, held by the driver. The row carries the two
// columns a tables result receives from the server, blank (read as null).
SQLRETURN table_types(StmtHandle& s) {
    if (s.state & STMT_HAS_RESULT) {
        diag_add(&s.diagnostics, diag::invalid_cursor_state);
        return SQL_ERROR;
    }
    if (release_open_result(&s) < 0) return SQL_ERROR;
    if (!reserve_row_buffer(s, TABLE_TYPES_ROW_SIZE)) {
        diag_add(&s.diagnostics, diag::no_memory);
        return SQL_ERROR;
    }
    std::memset(s.row_buffer, ' ', TABLE_TYPES_ROW_SIZE);
    static constexpr char description[] = "NONE 1 2 (C31)(C63)";
    s.state = 0;
    s.row_count = -1;
    if (parse_column_description(&s, &s.diagnostics, description, sizeof description - 1,
                                 catalog_layout(RESULT_TABLES)) < 0) {
        s.state = 0;
        return SQL_ERROR;
    }
    s.state |= STMT_EXECUTED | RESULT_TABLE_TYPES;
    return SQL_SUCCESS;
}

SQLRETURN tables(StmtHandle& s, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                 SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* type,
                 SQLSMALLINT type_length) {
    CatalogName c, sc, t, ty;
    if (resolve_catalog_name(&c, "CatalogName", catalog, catalog_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&sc, "SchemaName", schema, schema_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&t, "TableName", table, table_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&ty, "TableType", type, type_length, &s.diagnostics) < 0)
        return SQL_ERROR;
    if (c.length == 1 && c.text[0] == '%' && sc.length == 0 && t.length == 0) {
        diag_add(&s.diagnostics, diag::driver_not_capable, "QD does not have Catalogs");
        return SQL_ERROR;
    }
    // The lists ODBC asks for with "%" and empty names (a null catalog or schema counts as
    // empty: clients pass either; the table name must be given and empty).
    const bool empty_table = t.text && t.length == 0;
    if (c.length == 0 && empty_table) {
        if (sc.length == 1 && sc.text[0] == '%')
            return run_catalog_query(s, {RESULT_TABLES, nullptr, &t, 0, false, nullptr});
        if (sc.length == 0 && ty.length == 1 && ty.text[0] == '%') return table_types(s);
    }
    if (!require_identifier(s, t)) return SQL_ERROR;
    return run_catalog_query(s, {RESULT_TABLES, "TABLES", &t, 1, metadata_id(s), nullptr});
}

SQLRETURN columns(StmtHandle& s, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                  SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* column,
                  SQLSMALLINT column_length) {
    CatalogName c, sc, names[2];
    if (resolve_catalog_name(&c, "CatalogName", catalog, catalog_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&sc, "SchemaName", schema, schema_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&names[0], "TableName", table, table_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&names[1], "ColumnName", column, column_length, &s.diagnostics) < 0)
        return SQL_ERROR;
    if (!require_identifier(s, names[0]) || !require_identifier(s, names[1])) return SQL_ERROR;
    return run_catalog_query(s, {RESULT_COLUMNS, "COLUMNS", names, 2, metadata_id(s), nullptr});
}

// The calls whose only name that is sent is the table name, as a plain name.
SQLRETURN table_query(StmtHandle& s, uint32_t kind, const char* word, SQLCHAR* catalog,
                      SQLSMALLINT catalog_length, SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                      SQLSMALLINT table_length, const char* flag) {
    CatalogName c, sc, t;
    if (resolve_catalog_name(&c, "CatalogName", catalog, catalog_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&sc, "SchemaName", schema, schema_length, &s.diagnostics) < 0 ||
        resolve_catalog_name(&t, "TableName", table, table_length, &s.diagnostics) < 0)
        return SQL_ERROR;
    return run_catalog_query(s, {kind, word, &t, 1, false, flag});
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                      SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                      SQLSMALLINT table_length, SQLCHAR* table_type,
                                      SQLSMALLINT table_type_length) {
    return odbc_entry<StmtHandle>(handle, "SQLTables", 0, [&](StmtHandle& s) {
        return tables(s, catalog, catalog_length, schema, schema_length, table, table_length, table_type,
                      table_type_length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                       SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                       SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
    return odbc_entry<StmtHandle>(handle, "SQLColumns", 0, [&](StmtHandle& s) {
        return columns(s, catalog, catalog_length, schema, schema_length, table, table_length, column,
                       column_length);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                          SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                          SQLSMALLINT table_length, SQLUSMALLINT unique,
                                          SQLUSMALLINT /*accuracy*/) {
    return odbc_entry<StmtHandle>(handle, "SQLStatistics", 0, [&](StmtHandle& s) {
        return table_query(s, RESULT_STATISTICS, "STATS", catalog, catalog_length, schema, schema_length,
                           table, table_length, unique == SQL_INDEX_UNIQUE ? "0" : "1");
    });
}

QD_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT identifier_type, SQLCHAR* catalog,
                                              SQLSMALLINT catalog_length, SQLCHAR* schema,
                                              SQLSMALLINT schema_length, SQLCHAR* table,
                                              SQLSMALLINT table_length, SQLUSMALLINT /*scope*/,
                                              SQLUSMALLINT /*nullable*/) {
    // The server knows no row-version columns: any other identifier type has an empty result.
    const char* word = identifier_type == SQL_BEST_ROWID ? "BESTROWID" : nullptr;
    return odbc_entry<StmtHandle>(handle, "SQLSpecialColumns", 0, [&](StmtHandle& s) {
        return table_query(s, RESULT_SPECIALCOLUMNS, word, catalog, catalog_length, schema, schema_length,
                           table, table_length, nullptr);
    });
}

QD_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                           SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                           SQLSMALLINT table_length) {
    return odbc_entry<StmtHandle>(handle, "SQLPrimaryKeys", 0, [&](StmtHandle& s) {
        return table_query(s, RESULT_PRIMARYKEYS, "PRIMARY", catalog, catalog_length, schema, schema_length,
                           table, table_length, nullptr);
    });
}
