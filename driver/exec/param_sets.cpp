// Parameter arrays: the view of one parameter set through which the routines of a single
// execution read it, so that they stay as they are for the common case of one set.
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"

int parameter_set_view_open(StmtHandle& s, ParameterSetView* view) {
    const DescHandle* apd = s.current_apd;
    int32_t n = 0;
    for (const DescRecord* r = apd->first_record; r && n < apd->count; r = r->next) ++n;
    *view = ParameterSetView{*apd, nullptr, nullptr, n, 0, 0};
    view->desc.tag = 0;  // never taken for a handle
    view->desc.first_record = nullptr;
    view->desc.bind_offset_ptr = nullptr;  // applied to the view's pointers
    view->desc.array_size = 1;
    view->desc.array_status_ptr = nullptr;
    if (n == 0) return 0;
    void* block =
        heap_alloc(n * static_cast<int32_t>(sizeof(DescRecord) + sizeof(ParameterSetSource)), false);
    if (!block) {
        diag_add(&s.diagnostics, diag::no_memory);
        return -1;
    }
    view->records = static_cast<DescRecord*>(block);
    view->sources = reinterpret_cast<ParameterSetSource*>(view->records + n);
    // Row-wise binding moves every pointer by the structure's size (the bind type); column-wise
    // each value by its own element's size and each length by a length's.
    const bool row_wise = apd->bind_type != SQL_BIND_BY_COLUMN;
    const SQLLEN structure = SQLLEN{static_cast<uint32_t>(apd->bind_type)};
    view->length_stride = row_wise ? structure : SQLLEN{sizeof(SQLLEN)};
    // The application cannot move the bind offset while its execution runs.
    view->offset = bind_offset(apd);
    const DescRecord* ipd = s.ipd->first_record;
    const DescRecord* r = apd->first_record;
    for (int32_t i = 0; i < n; ++i, r = r->next, ipd = ipd ? ipd->next : nullptr) {
        std::memcpy(&view->records[i], r, sizeof(DescRecord));
        view->records[i].next = i + 1 < n ? &view->records[i + 1] : nullptr;
        view->records[i].deferred_buffer = nullptr;  // owned by the APD's record alone
        view->records[i].deferred_length = 0;
        view->sources[i] = {static_cast<char*>(r->data_ptr), r->octet_length_ptr, r->indicator_ptr,
                            row_wise ? structure : parameter_element_size(r, ipd)};
    }
    view->desc.first_record = view->records;
    return 0;
}

namespace {
template <class T>
T* moved(T* p, SQLLEN by) {
    return p ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + by) : nullptr;
}
}  // namespace

void parameter_set_view_at(ParameterSetView* view, SQLULEN set) {
    const SQLLEN at = static_cast<SQLLEN>(set);
    const SQLLEN lengths = view->offset + at * view->length_stride;
    for (int32_t i = 0; i < view->count; ++i) {
        DescRecord& v = view->records[i];
        const ParameterSetSource& from = view->sources[i];
        v.data_ptr = moved(from.data, view->offset + at * from.data_stride);
        v.octet_length_ptr = moved(from.length, lengths);
        v.indicator_ptr = moved(from.indicator, lengths);
    }
}

int parameter_set_asks(const ParameterSetView* view, SQLULEN set) {
    const SQLLEN lengths = view->offset + static_cast<SQLLEN>(set) * view->length_stride;
    for (int32_t i = 0; i < view->count; ++i)
        if (const int asks = parameter_length_asks(moved(view->sources[i].length, lengths), nullptr))
            return asks;
    return 0;
}

void parameter_set_view_close(ParameterSetView* view) {
    heap_free(view->records);
    view->records = nullptr;
    view->sources = nullptr;
    view->count = 0;
}
