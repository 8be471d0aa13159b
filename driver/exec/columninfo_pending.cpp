// Placeholder until statement execution provides the describe request for prepared
// statements: describing fails cleanly instead of leaving the symbol undefined.
// Replace this file with the real exec_columninfo.
#include "core/core.h"
#include "results/results.h"

int exec_columninfo(StmtHandle* stmt, DiagArea* diag) {
    (void)stmt;
    diag_add(diag, diag::general_error, "statement not described");
    return -1;
}
