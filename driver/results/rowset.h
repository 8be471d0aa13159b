// Block cursors inside results/: the rowset loop and the one-row steps it is made of.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/handles.h"

// Brings row `target` into the row buffer: with next, by asking for the row after the
// server's cursor (which must stand on target - 1), else by its absolute number. Leaves the
// server's cursor where a one-row fetch would. 1 = a row, 0 = no row there, -1 = error.
int fetch_row_into_buffer(StmtHandle& stmt, int64_t target, bool next);

// Converts every bound column of the current row into element `index` of the current ARD's
// arrays (row-wise or column-wise, with the binding offset). Diagnostics it records carry
// the row (index + 1) and the column. SQL_ERROR stops at the failing column.
SQLRETURN convert_bound_row(StmtHandle* stmt, SQLULEN index);

// The fetch of a rowset of the current ARD's SQL_DESC_ARRAY_SIZE rows, and any fetch that
// follows one (its SQL_FETCH_NEXT steps by the earlier size). Fills the row status array and
// the rows-fetched variable; a conversion error marks its row SQL_ROW_ERROR and the others are
// still fetched. Afterwards the server's cursor and the row buffer stand on the first row.
SQLRETURN fetch_rowset(StmtHandle& stmt, SQLSMALLINT orientation, SQLLEN offset);
