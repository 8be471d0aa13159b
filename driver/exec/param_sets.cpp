// Parameter arrays: the view of one parameter set through which the routines of a single
// execution read it, so that they stay as they are for the common case of one set.
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"

namespace {
// How far set `set` lies from the first: whole structures with row-wise binding (the bind
// type is the structure's size), else `element` bytes per set.
SQLLEN set_shift(const DescHandle* apd, SQLULEN set, SQLLEN element) {
    const SQLLEN stride = apd->bind_type != SQL_BIND_BY_COLUMN ? SQLLEN{static_cast<uint32_t>(apd->bind_type)} : element;
    return static_cast<SQLLEN>(set) * stride;
}

template <class T>
T* moved(T* p, SQLLEN by) {
    return p ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + by) : nullptr;
}
}  // namespace

int parameter_set_view_open(StmtHandle& s, ParameterSetView* view) {
    const DescHandle* apd = s.current_apd;
    int32_t n = 0;
    for (const DescRecord* r = apd->first_record; r && n < apd->count; r = r->next) ++n;
    *view = ParameterSetView{*apd, apd, nullptr, nullptr, n};
    view->desc.tag = 0;  // never taken for a handle
    view->desc.first_record = nullptr;
    view->desc.bind_offset_ptr = nullptr;  // applied to the view's pointers
    view->desc.array_size = 1;
    view->desc.array_status_ptr = nullptr;
    if (n == 0) return 0;
    void* block = heap_alloc(n * static_cast<int32_t>(sizeof(DescRecord) + sizeof(SQLLEN)), false);
    if (!block) {
        diag_add(&s.diagnostics, diag::no_memory);
        return -1;
    }
    view->records = static_cast<DescRecord*>(block);
    view->element_sizes = reinterpret_cast<SQLLEN*>(view->records + n);
    const DescRecord* ipd = s.ipd->first_record;
    const DescRecord* r = apd->first_record;
    for (int32_t i = 0; i < n; ++i, r = r->next, ipd = ipd ? ipd->next : nullptr) {
        std::memcpy(&view->records[i], r, sizeof(DescRecord));
        view->records[i].next = i + 1 < n ? &view->records[i + 1] : nullptr;
        view->records[i].deferred_buffer = nullptr;  // owned by the APD's record alone
        view->records[i].deferred_length = 0;
        view->element_sizes[i] = parameter_element_size(r, ipd);
    }
    view->desc.first_record = view->records;
    return 0;
}

void parameter_set_view_at(ParameterSetView* view, SQLULEN set) {
    const DescHandle* apd = view->source;
    const SQLLEN offset = apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0;
    const SQLLEN lengths = offset + set_shift(apd, set, sizeof(SQLLEN));
    const DescRecord* r = apd->first_record;
    for (int32_t i = 0; i < view->count; ++i, r = r->next) {
        DescRecord& v = view->records[i];
        v.data_ptr = moved(static_cast<char*>(r->data_ptr), offset + set_shift(apd, set, view->element_sizes[i]));
        v.octet_length_ptr = moved(r->octet_length_ptr, lengths);
        v.indicator_ptr = moved(r->indicator_ptr, lengths);
    }
}

void parameter_set_view_close(ParameterSetView* view) {
    heap_free(view->records);
    view->records = nullptr;
    view->element_sizes = nullptr;
    view->count = 0;
}
