// SQLGetData: one column of the current row on demand, long values in pieces.
#include "catalog/catalog.h"
#include "core/core.h"
#include "exec/exec.h"
#include "results/results.h"

namespace {
// Reads one column of the current row, continuing where the previous call left off when it asks
// for the same column again. Each fetch sets getdata_column to 0, and column 0 is rejected, so the
// first read after a fetch always starts at byte 0.
SQLRETURN get_data(StmtHandle& s, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* strlen_or_ind) {
    DiagArea* diag = &s.diagnostics;
    if (!(s.state & STMT_HAS_RESULT)) {
        if (s.state & STMT_EXECUTED)
            diag_add(diag, diag::invalid_cursor_state, "No result set");
        else
            diag_add(diag, diag::sequence_error, "Statement has not been executed");
        return SQL_ERROR;
    }
    if (!(s.state & STMT_ON_ROW)) {
        diag_add(diag, diag::invalid_cursor_state, "Statement has not been fetched");
        return SQL_ERROR;
    }
    if (column == 0) {
        diag_add(diag, diag::invalid_descriptor_index, "Bookmarks are not supported");
        return SQL_ERROR;
    }
    if (s.row_count == 0) return SQL_NO_DATA;

    int16_t c_type = target_type;
    int precision = 31, scale = 0;
    // These defaults matter only for SQL_C_NUMERIC: 31 and 0 unless the application is ODBC 2,
    // where -1 lets the value decide.
    if (odbc2_application(s)) precision = scale = -1;
    // SQL_ARD_TYPE takes the C type from the bound ARD record. That record's precision and scale
    // apply only when the type is SQL_C_NUMERIC.
    if (target_type == SQL_ARD_TYPE) {
        const DescRecord* arec =
            column <= s.current_ard->count ? desc_record(s.current_ard, column, false) : nullptr;
        if (!arec) {
            diag_add(diag, diag::invalid_descriptor_index, "Column number greater than ARD count");
            return SQL_ERROR;
        }
        c_type = arec->concise_type;
        if (c_type == SQL_C_NUMERIC) precision = arec->precision, scale = arec->scale;
    }
    const DescRecord* irec = column <= s.ird->count ? desc_record(s.ird, column, false) : nullptr;
    if (!irec) {
        diag_add(diag, diag::invalid_descriptor_index, "Column number greater than IRD count");
        return SQL_ERROR;
    }

    char scratch[CATALOG_DERIVED_SIZE];
    std::string_view field = row_field(&s, irec);
    // A catalog column's derived value may be built in scratch, so scratch must outlive field.
    if (catalog_result(s)) field = catalog_column_value(s, column, field, scratch);
    field = trimmed_field(&s, irec, field);
    const bool same_column =
        s.getdata_column != NO_COLUMN_READ && static_cast<uint16_t>(s.getdata_column) == column;
    size_t done = 0;
    // For example, a 10-byte field whose first call consumed 4 bytes resumes at byte 4. Once every
    // byte has been handed over, the call gives SQL_NO_DATA.
    if (same_column) {
        done = s.getdata_offset > 0 ? static_cast<size_t>(s.getdata_offset) : 0;
        if (done >= field.size()) return SQL_NO_DATA;
        field.remove_prefix(done);
    }

    int32_t consumed = 0;
    const ColumnBinding to{c_type, precision, scale, target, buffer_length, strlen_or_ind, strlen_or_ind, 0};
    // A later piece skips the null test and keeps its leading blanks.
    SQLRETURN rc = convert_field(&s, irec, field, to, &consumed, done > 0);
    // On error the read position does not move.
    if (rc == SQL_ERROR) return rc;
    if (same_column) {
        s.getdata_offset += consumed;
    } else {
        s.getdata_column = static_cast<int16_t>(column);
        s.getdata_offset = consumed;
    }
    return rc;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT target_type,
                                       SQLPOINTER target, SQLLEN buffer_length, SQLLEN* strlen_or_ind) {
    return odbc_entry<StmtHandle>(handle, "SQLGetData", 0, [&](StmtHandle& s) {
        return get_data(s, column, target_type, target, buffer_length, strlen_or_ind);
    });
}
