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
// fetch_row_into_buffer(stmt, target, true) for a row that follows one just brought in (the
// rows of a rowset after its first): the same result, from the rows read ahead directly.
int fetch_following_row(StmtHandle& stmt, int64_t target);
// Brings the application's current row back into the row buffer (and the server's cursor
// onto it) when a rowset left them on its last row. 0, or -1 with a record.
int rowset_unpark(StmtHandle& stmt);

// Converts every bound column of the current row into element `index` of the current ARD's
// arrays (row-wise or column-wise, with the binding offset). Diagnostics it records carry
// the row (index + 1) and the column. SQL_ERROR stops at the failing column.
SQLRETURN convert_bound_row(StmtHandle* stmt, SQLULEN index);

// Where one bound column's elements lie in a rowset: the first element's addresses (the
// binding offset applied; 0 where nothing is bound) and the bytes from one element to the next.
struct RowsetColumn {
    uintptr_t data;
    uintptr_t length;
    uintptr_t indicator;  // the indicator variable, even where it is the length variable too
    SQLLEN data_stride;
    SQLLEN length_stride;
    SQLLEN indicator_stride;
};
// The most bound columns a conversion plan takes; more go through the general conversion.
inline constexpr int ROWSET_PLAN_COLUMNS = 32;
// A rowset's bound columns, worked out once for all its rows.
struct RowsetBinding {
    const struct BoundPlan* plan;  // null: each row goes through convert_bound_row
    bool odbc2;
    RowsetColumn columns[ROWSET_PLAN_COLUMNS];
};
// Works out where each bound column's elements lie for a rowset of `size` rows of the current
// ARD. The plan stays null where the rows must go through convert_bound_row one by one: no
// plan, a result whose values the driver derives, or an element address that would wrap
// (which convert_bound_row reports for the row that reaches it).
void rowset_binding_open(StmtHandle* stmt, SQLULEN size, RowsetBinding* binding);
// convert_bound_row by the addresses worked out for the rowset: the same values, lengths,
// diagnostics and return codes.
SQLRETURN convert_rowset_row(StmtHandle* stmt, const RowsetBinding& binding, SQLULEN index);

// The fetch of a rowset of the current ARD's SQL_DESC_ARRAY_SIZE rows, and any fetch that
// follows one (its SQL_FETCH_NEXT steps by the earlier size). Fills the row status array and
// the rows-fetched variable; a conversion error marks its row SQL_ROW_ERROR and the others are
// still fetched. Afterwards the server's cursor and the row buffer stand on the first row.
SQLRETURN fetch_rowset(StmtHandle& stmt, SQLSMALLINT orientation, SQLLEN offset);
