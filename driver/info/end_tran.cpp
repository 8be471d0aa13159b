// SQLEndTran. The server has no transactions (SQL_TXN_CAPABLE is SQL_TC_NONE): every
// statement is already committed, so a commit has nothing to do and a rollback cannot
// be honoured.
#include "core/core.h"

namespace {
SQLRETURN end_transaction(DiagArea& diag, SQLSMALLINT completion) {
    if (completion == SQL_ROLLBACK) {
        diag_add(&diag, diag::not_implemented);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (handle_type == SQL_HANDLE_ENV)
        return odbc_entry<EnvHandle>(handle, "SQLEndTran", 0, [&](EnvHandle& e) {
            return end_transaction(e.diagnostics, completion);
        });
    return odbc_entry<ConnHandle>(handle, "SQLEndTran", 0,
                                  [&](ConnHandle& c) { return end_transaction(c.diagnostics, completion); });
}
