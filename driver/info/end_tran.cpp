// SQLEndTran. The server has no transactions (SQL_TXN_CAPABLE is SQL_TC_NONE): every
// statement is committed as it runs, so a commit has nothing to do. A rollback is granted
// when there is nothing it would have to undo: in autocommit mode, or when no statement other
// than a query ran since the connection was made or since the last SQLEndTran. Otherwise it
// stays refused, so that an application never believes a change was undone.
#include "core/core.h"

namespace {
SQLRETURN end_transaction(ConnHandle& c, SQLSMALLINT completion) {
    if (completion == SQL_ROLLBACK && c.autocommit == SQL_AUTOCOMMIT_OFF && c.changed_since_end_tran) {
        diag_add(&c.diagnostics, diag::not_implemented);
        return SQL_ERROR;
    }
    c.changed_since_end_tran = false;
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    // An environment does not know its connections: it cannot tell whether one has changes.
    if (handle_type == SQL_HANDLE_ENV)
        return odbc_entry<EnvHandle>(handle, "SQLEndTran", 0, [&](EnvHandle& e) -> SQLRETURN {
            if (completion != SQL_ROLLBACK) return SQL_SUCCESS;
            diag_add(&e.diagnostics, diag::not_implemented);
            return SQL_ERROR;
        });
    return odbc_entry<ConnHandle>(handle, "SQLEndTran", 0,
                                  [&](ConnHandle& c) { return end_transaction(c, completion); });
}
