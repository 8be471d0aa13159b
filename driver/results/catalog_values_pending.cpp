// Placeholder until the derived values of catalog result columns are built: every
// column keeps the server's field. Replace this file with the real catalog_column_value.
#include "results/results.h"

int32_t catalog_column_value(const StmtHandle* stmt, int column, int16_t* c_type, char* out) {
    (void)stmt, (void)column, (void)c_type, (void)out;
    return -1;
}
