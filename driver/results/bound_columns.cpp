// The fetch's plan of bound columns: each bound column of a row converted in place where
// its value allows, through convert_field otherwise.
#include <algorithm>
#include <cstring>

#include "catalog/catalog.h"
#include "core/core.h"
#include "results/results.h"
#include "results/rowset.h"
#include "results/text_values.h"

namespace {
// How a bound column is converted in place. Every kind but GENERAL handles a value that is
// not null, fits its buffer and needs no diagnostic; anything else in that column, and every
// other pairing, goes through convert_field, so both ways give the same result.
enum PlanKind : uint8_t { PLAN_GENERAL, PLAN_TEXT, PLAN_NUMERIC_TEXT, PLAN_LONG, PLAN_DOUBLE, PLAN_DATE };

struct PlanColumn {
    PlanKind kind;
    bool nullable;
    bool trim;  // TrimTrailingBlanks applies to the column
    int32_t row_offset;
    int32_t row_width;
    int32_t column;  // its number in the result (fills what would be padding)
    void* data;
    int64_t room;
    SQLLEN* length;
    SQLLEN* indicator;  // null when it is the length variable too
    const DescRecord* ard;
    const DescRecord* ird;
};

// Worked out from the descriptors once and kept while no descriptor changes (desc_generation),
// the statement keeps the same descriptors and their counts stay the same.
constexpr int PLAN_COLUMNS = ROWSET_PLAN_COLUMNS;
}  // namespace

struct BoundPlan {
    uint64_t generation;
    const DescHandle* ard;
    const DescHandle* ird;
    uint16_t ard_count;
    uint16_t ird_count;
    bool usable;  // false: more bound columns than a plan holds
    bool beyond;  // a bound column after the converted ones lies beyond the result: an error
    int count;
    int64_t row_need;  // a row this long holds every column's whole field (INT64_MAX: none does)
    PlanColumn columns[PLAN_COLUMNS];
};

namespace {
// The conversion's view of a bound column: an ODBC 2 application's numeric takes the shape
// of its value.
ColumnBinding binding_of(const DescRecord* a, SQLLEN offset, bool odbc2) {
    return {a->concise_type,
            odbc2 ? -1 : a->precision,
            odbc2 ? -1 : a->scale,
            a->data_ptr,
            static_cast<SQLLEN>(a->octet_length),
            a->octet_length_ptr,
            a->indicator_ptr,
            offset};
}

PlanKind plan_kind(const DescRecord* ird, const DescRecord* ard) {
    const ColumnClass column = column_class(ird->concise_type);
    switch (ard->concise_type) {
        case SQL_C_CHAR:
            return column == COL_NUMERIC ? PLAN_NUMERIC_TEXT : PLAN_TEXT;
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
            return column == COL_CHAR || column == COL_NUMERIC ? PLAN_LONG : PLAN_GENERAL;
        case SQL_C_DOUBLE:
            return column == COL_CHAR || column == COL_NUMERIC ? PLAN_DOUBLE : PLAN_GENERAL;
        case SQL_C_TYPE_DATE:
            return (column == COL_DATE || column == COL_TIMESTAMP) && ird->length >= 10 ? PLAN_DATE
                                                                                        : PLAN_GENERAL;
        default:
            return PLAN_GENERAL;
    }
}

void build_plan(BoundPlan& plan, const DescHandle* ard, const DescHandle* ird, uint64_t generation,
                bool trim) {
    plan.generation = generation;
    plan.ard = ard;
    plan.ird = ird;
    plan.ard_count = ard->count;
    plan.ird_count = ird->count;
    plan.count = 0;
    plan.usable = true;
    plan.beyond = false;
    plan.row_need = 0;
    const DescRecord* irec = ird->first_record;
    int k = 1;
    for (const DescRecord* arec = ard->first_record; arec && k <= ard->count; arec = arec->next, ++k) {
        const DescRecord* column = (k <= ird->count) ? irec : nullptr;
        if (irec) irec = irec->next;
        if (!arec->data_ptr) continue;
        if (plan.count == PLAN_COLUMNS) {
            plan.usable = false;
            return;
        }
        if (!column) {
            plan.beyond = true;  // an error when the row is converted, after the columns before it
            return;
        }
        PlanColumn& c = plan.columns[plan.count++];
        c.ard = arec;
        c.ird = column;
        c.column = k;
        c.kind = plan_kind(column, arec);
        c.nullable = column->nullable == SQL_NULLABLE;
        c.trim = trim && column_class(column->concise_type) == COL_CHAR;
        c.row_offset = column->row_offset;
        c.row_width = column->row_width;
        c.data = arec->data_ptr;
        c.room = arec->octet_length;
        c.length = arec->octet_length_ptr;
        c.indicator = arec->indicator_ptr != arec->octet_length_ptr ? arec->indicator_ptr : nullptr;
        if (c.row_offset >= 0 && c.row_width > 0)
            plan.row_need = std::max(plan.row_need, int64_t{c.row_offset} + c.row_width);
        else
            plan.row_need = INT64_MAX;
        if (c.kind == PLAN_TEXT || c.kind == PLAN_NUMERIC_TEXT) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(c.data);
            if (c.room <= 0 || start + static_cast<uint64_t>(c.room) < start) c.kind = PLAN_GENERAL;
        }
    }
}

[[gnu::noinline]] BoundPlan* rebuild_plan(StmtHandle* stmt, const DescHandle* ard, const DescHandle* ird,
                                          uint64_t generation);

// The plan for the statement's current descriptors, worked out again when they changed; null
// when there is none (no memory, or too many bound columns), and the general loop serves.
inline BoundPlan* current_plan(StmtHandle* stmt, const DescHandle* ard, const DescHandle* ird) {
    const uint64_t generation = desc_generation();
    BoundPlan* plan = stmt->bound_plan;
    if (plan && plan->generation == generation && plan->ard == ard && plan->ird == ird &&
        plan->ard_count == ard->count && plan->ird_count == ird->count) [[likely]]
        return plan->usable ? plan : nullptr;
    return rebuild_plan(stmt, ard, ird, generation);
}

BoundPlan* rebuild_plan(StmtHandle* stmt, const DescHandle* ard, const DescHandle* ird, uint64_t generation) {
    BoundPlan* plan = stmt->bound_plan;
    if (!plan) {
        plan = static_cast<BoundPlan*>(heap_alloc(sizeof(BoundPlan), false));
        if (!plan) return nullptr;
        stmt->bound_plan = plan;
    }
    build_plan(*plan, ard, ird, generation, stmt->connection && stmt->connection->trim_trailing_blanks);
    return plan->usable ? plan : nullptr;
}

// One column in place into the given element; false (nothing written) when the value needs
// the general conversion.
[[gnu::always_inline]] inline bool convert_in_place(const PlanColumn& c, void* data, SQLLEN* length,
                                                    SQLLEN* indicator, std::string_view field) {
    SQLLEN size;
    switch (c.kind) {
        case PLAN_TEXT:
        case PLAN_NUMERIC_TEXT: {
            const bool numeric = c.kind == PLAN_NUMERIC_TEXT;
            // Only text keeps trailing blanks: a number or a date reads the same without them.
            if (c.trim)
                while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
            const size_t lead = c.nullable || numeric ? first_non_blank(field) : 0;
            if (c.nullable && lead == field.size()) return false;
            const std::string_view text = numeric ? field.substr(lead) : field;
            if (static_cast<int64_t>(text.size()) >= c.room) return false;   // truncated: needs 01004
            if (!text.empty()) std::memcpy(data, text.data(), text.size());  // a missing field has no bytes
            static_cast<char*>(data)[text.size()] = '\0';
            size = static_cast<SQLLEN>(text.size());
            break;
        }
        case PLAN_LONG: {
            uint64_t word;
            int no_fraction;
            int32_t v;
            if (right_aligned_number(field, false, &word, &no_fraction)) {
                v = static_cast<int32_t>(word);  // at most eight digits: within range
            } else {
                const size_t lead = first_non_blank(field);
                if (c.nullable && lead == field.size()) return false;
                v = parse_int32(number_text(field), lead);
            }
            std::memcpy(data, &v, sizeof v);
            size = sizeof v;
            break;
        }
        case PLAN_DOUBLE: {
            uint64_t mantissa;
            int fraction;
            double v;
            if (right_aligned_number(field, true, &mantissa, &fraction)) {
                v = static_cast<double>(mantissa) / eight_powers[fraction];  // exact operands: rounded once
            } else {
                const size_t lead = first_non_blank(field);
                if (c.nullable && lead == field.size()) return false;
                v = parse_double(number_text(field), lead);
            }
            std::memcpy(data, &v, sizeof v);
            size = sizeof v;
            break;
        }
        case PLAN_DATE: {
            if (field.size() < 10) return false;
            // A date that is there starts with a digit; only a blank start needs the whole scan.
            if (c.nullable && field[0] == ' ' && first_non_blank(field) == field.size()) return false;
            const DATE_STRUCT d = read_date(field.data());
            std::memcpy(data, &d, sizeof d);
            size = sizeof d;
            break;
        }
        default:
            return false;
    }
    if (indicator) store_unaligned<SQLLEN>(indicator, 0);
    store_unaligned<SQLLEN>(length, size);
    return true;
}

// A value the plan does not convert in place (a null, a truncation, another pairing): kept
// out of the row loop, which it would only crowd.
[[gnu::noinline, gnu::cold]] SQLRETURN convert_general(StmtHandle* stmt, const PlanColumn& c,
                                                       std::string_view field) {
    return convert_field(stmt, c.ird, trimmed_field(stmt, c.ird, field),
                         binding_of(c.ard, 0, odbc2_application(*stmt)));
}

// A column's field in the current row: where the plan puts it, cut at the row's end unless
// the whole row is there.
[[gnu::always_inline]] inline std::string_view plan_field(const PlanColumn& c, const char* row, int64_t valid,
                                                          bool whole_row) {
    if (whole_row) return {row + c.row_offset, static_cast<size_t>(c.row_width)};
    if (c.row_offset >= 0 && c.row_width > 0 && c.row_offset < valid)
        return {row + c.row_offset,
                static_cast<size_t>(std::min<int64_t>(c.row_width, valid - c.row_offset))};
    return {};
}

// Converts the current row by the plan: in place where the value allows, through
// convert_field otherwise, in column order, stopping at the first error.
SQLRETURN run_plan(StmtHandle* stmt, const BoundPlan& plan) {
    SQLRETURN result = SQL_SUCCESS;
    const char* row = stmt->row_buffer;
    const int64_t valid = row ? std::min<int64_t>(stmt->row_length, stmt->row_capacity) : 0;
    const bool whole_row = valid >= plan.row_need;  // no field is cut short: no bounds per column
    for (int i = 0; i < plan.count; ++i) {
        const PlanColumn& c = plan.columns[i];
        const std::string_view field = plan_field(c, row, valid, whole_row);
        if (convert_in_place(c, c.data, c.length, c.indicator, field)) continue;
        SQLRETURN rc = convert_general(stmt, c, field);
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    if (plan.beyond) {
        diag_add(&stmt->diagnostics, diag::invalid_descriptor_index,
                 "Bound column exceeds number of columns in result set");
        return SQL_ERROR;
    }
    return result;
}
}  // namespace

SQLRETURN convert_bound_columns(StmtHandle* stmt) {
    DescHandle* ard = stmt->current_ard;
    DescHandle* ird = stmt->ird;
    if (!ard || !ird) return SQL_SUCCESS;
    const bool derived = catalog_result(*stmt);
    SQLLEN bind_offset = 0;
    if (ard->bind_offset_ptr) std::memcpy(&bind_offset, ard->bind_offset_ptr, sizeof bind_offset);

    // The plan reads fields where the description puts them, which holds for plain ASCII rows.
    if (!derived && bind_offset == 0 && !stmt->row_multibyte) {
        if (const BoundPlan* plan = current_plan(stmt, ard, ird)) return run_plan(stmt, *plan);
    }
    const bool odbc2 = odbc2_application(*stmt);

    SQLRETURN result = SQL_SUCCESS;
    const DescRecord* irec = ird->first_record;
    const int columns = ird->count;
    int k = 1;
    for (const DescRecord* arec = ard->first_record; arec && k <= ard->count; arec = arec->next, ++k) {
        const DescRecord* column = (k <= columns) ? irec : nullptr;
        if (irec) irec = irec->next;
        if (!arec->data_ptr) continue;
        if (!column) {
            diag_add(&stmt->diagnostics, diag::invalid_descriptor_index,
                     "Bound column exceeds number of columns in result set");
            return SQL_ERROR;
        }
        std::string_view field = row_field(stmt, column);
        char scratch[CATALOG_DERIVED_SIZE];
        if (derived) field = catalog_column_value(*stmt, k, field, scratch);
        field = trimmed_field(stmt, column, field);
        SQLRETURN rc = convert_field(stmt, column, field, binding_of(arec, bind_offset, odbc2));
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    return result;
}

namespace {
// The bytes one element of a column-wise bound array takes: the buffer length for character
// data (and SQL_C_DEFAULT), the C type's own size for the fixed-size types.
SQLLEN element_size(const DescRecord* a) {
    switch (a->concise_type) {
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            return 2;
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_DOUBLE:
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            return 8;
        case SQL_C_NUMERIC:
            return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE:
            return sizeof(DATE_STRUCT);
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME:
            return sizeof(TIME_STRUCT);
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP:
            return sizeof(TIMESTAMP_STRUCT);
        default:
            return a->octet_length;
    }
}

// p moved on by index elements of `stride` bytes; false when the address would wrap. A null
// pointer stays null.
template <class T>
bool element_pointer(T* p, SQLULEN index, SQLLEN stride, T** out) {
    *out = p;
    if (!p || index == 0) return true;
    uint64_t bytes;
    if (stride < 0 ||
        __builtin_mul_overflow(static_cast<uint64_t>(index), static_cast<uint64_t>(stride), &bytes))
        return false;
    uintptr_t moved;
    if (__builtin_add_overflow(reinterpret_cast<uintptr_t>(p), bytes, &moved)) return false;
    *out = reinterpret_cast<T*>(moved);
    return true;
}

// Records added since `from` belong to this row and column of the rowset.
void tag_records(DiagArea* area, int32_t from, SQLULEN index, int column) {
    for (int32_t r = from; r < area->record_count && r < DIAG_MAX_RECORDS; ++r) {
        area->records[r].row_number = static_cast<int32_t>(std::min<SQLULEN>(index + 1, INT32_MAX));
        area->records[r].column_number = column;
    }
}

// p moved to element `index` and by the binding offset; false when the address would wrap.
template <class T>
bool element_at(T* p, SQLULEN index, SQLLEN stride, SQLLEN offset, T** out) {
    if (!element_pointer(p, index, stride, out)) return false;
    if (!*out || offset == 0) return true;
    uintptr_t moved;
    const uintptr_t base = reinterpret_cast<uintptr_t>(*out);
    const bool wrapped = offset > 0 ? __builtin_add_overflow(base, static_cast<uintptr_t>(offset), &moved)
                                    : __builtin_sub_overflow(base, -static_cast<uintptr_t>(offset), &moved);
    if (wrapped || moved == 0) return false;
    *out = reinterpret_cast<T*>(moved);
    return true;
}

}  // namespace

SQLRETURN convert_bound_row(StmtHandle* stmt, SQLULEN index) {
    DescHandle* ard = stmt->current_ard;
    DescHandle* ird = stmt->ird;
    if (!ard || !ird) return SQL_SUCCESS;
    const bool derived = catalog_result(*stmt);
    const bool odbc2 = odbc2_application(*stmt);
    SQLLEN bind_offset = 0;
    if (ard->bind_offset_ptr) std::memcpy(&bind_offset, ard->bind_offset_ptr, sizeof bind_offset);
    // Row-wise binding moves every pointer by the structure's size; column-wise each array
    // by its own element's.
    const bool row_wise = ard->bind_type != SQL_BIND_BY_COLUMN;
    DiagArea* diag = &stmt->diagnostics;

    SQLRETURN result = SQL_SUCCESS;
    const DescRecord* irec = ird->first_record;
    int k = 1;
    for (const DescRecord* arec = ard->first_record; arec && k <= ard->count; arec = arec->next, ++k) {
        const DescRecord* column = (k <= ird->count) ? irec : nullptr;
        if (irec) irec = irec->next;
        if (!arec->data_ptr) continue;
        const int32_t records_before = diag->record_count;
        if (!column) {
            diag_add(diag, diag::invalid_descriptor_index,
                     "Bound column exceeds number of columns in result set");
            tag_records(diag, records_before, index, k);
            return SQL_ERROR;
        }
        ColumnBinding to = binding_of(arec, bind_offset, odbc2);
        const SQLLEN data_stride = row_wise ? static_cast<SQLLEN>(ard->bind_type) : element_size(arec);
        const SQLLEN length_stride = row_wise ? static_cast<SQLLEN>(ard->bind_type) : SQLLEN{sizeof(SQLLEN)};
        if (!element_pointer(arec->data_ptr, index, data_stride, &to.buffer) ||
            !element_pointer(arec->octet_length_ptr, index, length_stride, &to.length_ptr) ||
            !element_pointer(arec->indicator_ptr, index, length_stride, &to.indicator_ptr)) {
            diag_add(diag, diag::general_error, "invalid buffer offset");
            tag_records(diag, records_before, index, k);
            return SQL_ERROR;
        }
        std::string_view field = row_field(stmt, column);
        char scratch[CATALOG_DERIVED_SIZE];
        if (derived) field = catalog_column_value(*stmt, k, field, scratch);
        field = trimmed_field(stmt, column, field);
        SQLRETURN rc = convert_field(stmt, column, field, to);
        tag_records(diag, records_before, index, k);
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    return result;
}

namespace {
// The first element of a bound pointer and its stride for a rowset of `size` rows; false when
// some element's address would wrap (or a stride is negative), as element_at would find.
template <class T>
bool rowset_elements(T* p, SQLULEN size, SQLLEN stride, SQLLEN bind_offset, uintptr_t* first, SQLLEN* step) {
    T* at_first;
    T* at_last;
    if (!element_at(p, 0, stride, bind_offset, &at_first) ||
        !element_at(p, size - 1, stride, bind_offset, &at_last))
        return false;
    // Addresses grow with the index from a first one that is not null: none in between wraps
    // or is null either.
    *first = reinterpret_cast<uintptr_t>(at_first);
    *step = at_first ? stride : 0;
    return true;
}

bool rowset_column(const PlanColumn& c, SQLULEN size, const DescHandle* ard, SQLLEN bind_offset,
                   RowsetColumn* out) {
    const bool row_wise = ard->bind_type != SQL_BIND_BY_COLUMN;
    const SQLLEN data_stride = row_wise ? static_cast<SQLLEN>(ard->bind_type) : element_size(c.ard);
    const SQLLEN length_stride = row_wise ? static_cast<SQLLEN>(ard->bind_type) : SQLLEN{sizeof(SQLLEN)};
    if (!rowset_elements(c.data, size, data_stride, bind_offset, &out->data, &out->data_stride) ||
        !rowset_elements(c.length, size, length_stride, bind_offset, &out->length, &out->length_stride) ||
        !rowset_elements(c.ard->indicator_ptr, size, length_stride, bind_offset, &out->indicator,
                         &out->indicator_stride))
        return false;
    if (c.kind == PLAN_TEXT || c.kind == PLAN_NUMERIC_TEXT) {
        // The last element's buffer ends highest: where none wraps, the text is written in place.
        const uintptr_t last = out->data + (size - 1) * static_cast<uint64_t>(out->data_stride);
        if (last + static_cast<uint64_t>(c.room) < last) return false;
    }
    return true;
}

// A value of a rowset's element the plan does not convert in place; its records carry the
// row and the column.
[[gnu::noinline, gnu::cold]] SQLRETURN convert_general_element(StmtHandle* stmt, const PlanColumn& c,
                                                               std::string_view field, bool odbc2, void* data,
                                                               SQLLEN* length, SQLLEN* indicator,
                                                               SQLULEN index) {
    DiagArea* diag = &stmt->diagnostics;
    const int32_t records_before = diag->record_count;
    ColumnBinding to = binding_of(c.ard, 0, odbc2);
    to.buffer = data;
    to.length_ptr = length;
    to.indicator_ptr = indicator;
    const SQLRETURN rc = convert_field(stmt, c.ird, trimmed_field(stmt, c.ird, field), to);
    tag_records(diag, records_before, index, c.column);
    return rc;
}

[[gnu::noinline, gnu::cold]] SQLRETURN column_beyond_result(StmtHandle* stmt, SQLULEN index) {
    DiagArea* diag = &stmt->diagnostics;
    const int32_t records_before = diag->record_count;
    diag_add(diag, diag::invalid_descriptor_index, "Bound column exceeds number of columns in result set");
    tag_records(diag, records_before, index, 0);
    return SQL_ERROR;
}
}  // namespace

void rowset_binding_open(StmtHandle* stmt, SQLULEN size, RowsetBinding* binding) {
    binding->plan = nullptr;
    binding->odbc2 = odbc2_application(*stmt);
    DescHandle* ard = stmt->current_ard;
    DescHandle* ird = stmt->ird;
    if (!ard || !ird || size == 0 || catalog_result(*stmt)) return;
    const BoundPlan* plan = current_plan(stmt, ard, ird);
    if (!plan) return;
    SQLLEN bind_offset = 0;
    if (ard->bind_offset_ptr) std::memcpy(&bind_offset, ard->bind_offset_ptr, sizeof bind_offset);
    for (int i = 0; i < plan->count; ++i)
        if (!rowset_column(plan->columns[i], size, ard, bind_offset, &binding->columns[i])) return;
    binding->plan = plan;
}

SQLRETURN convert_rowset_row(StmtHandle* stmt, const RowsetBinding& binding, SQLULEN index) {
    const BoundPlan* plan = binding.plan;
    if (!plan || stmt->row_multibyte) [[unlikely]]
        return convert_bound_row(stmt, index);
    SQLRETURN result = SQL_SUCCESS;
    const char* row = stmt->row_buffer;
    const int64_t valid = row ? std::min<int64_t>(stmt->row_length, stmt->row_capacity) : 0;
    const bool whole_row = valid >= plan->row_need;
    for (int i = 0; i < plan->count; ++i) {
        const PlanColumn& c = plan->columns[i];
        const RowsetColumn& at = binding.columns[i];
        const std::string_view field = plan_field(c, row, valid, whole_row);
        auto* data = reinterpret_cast<void*>(at.data + index * static_cast<uint64_t>(at.data_stride));
        auto* length = reinterpret_cast<SQLLEN*>(at.length + index * static_cast<uint64_t>(at.length_stride));
        const uintptr_t indicator = at.indicator + index * static_cast<uint64_t>(at.indicator_stride);
        if (convert_in_place(c, data, length, c.indicator ? reinterpret_cast<SQLLEN*>(indicator) : nullptr,
                             field))
            continue;
        const SQLRETURN rc = convert_general_element(stmt, c, field, binding.odbc2, data, length,
                                                     reinterpret_cast<SQLLEN*>(indicator), index);
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    if (plan->beyond) return column_beyond_result(stmt, index);
    return result;
}
