// The descriptor record list: creation past the count, reuse, unbinding and release.
#include <cstring>

#include "core/handles.h"
#include "core/heap.h"
#include "desc/desc.h"

namespace {
// Fresh application records default to SQL_C_DEFAULT, and fresh parameter records default to input
// parameters with empty type names. in_use marks the record as live, so desc_record will not reset
// it again.
void set_kind_defaults(DescRecord* r, int32_t kind) {
    if (kind == DESC_APP) {
        r->concise_type = SQL_C_DEFAULT;
        r->type = SQL_C_DEFAULT;
    } else if (kind == DESC_IPD) {
        r->parameter_type = SQL_PARAM_INPUT;
        r->local_type_name = "";
        r->type_name = "";
    }
    r->in_use = 1;
}

// Frees the deferred buffer and zeroes the record but keeps its next link, so the list stays
// whole.
void reset_record(DescRecord* r) {
    DescRecord* next = r->next;
    heap_free(r->deferred_buffer);
    std::memset(r, 0, sizeof *r);
    r->next = next;
}
}  // namespace

// Walks n links from first_record and allocates any missing record. It returns the nth record, or
// null when n <= 0 or an allocation fails; records allocated before a failure stay linked.
DescRecord* desc_record(DescHandle* d, int n, bool init) {
    if (!d || n <= 0) return nullptr;
    desc_changed();  // the caller may write the record it gets
    DescRecord** link = &d->first_record;
    DescRecord* rec = nullptr;
    for (int i = 1; i <= n; ++i) {
        rec = *link;
        const bool beyond_count = i > d->count;
        if (!rec) {
            rec = static_cast<DescRecord*>(heap_alloc(sizeof(DescRecord), true));
            if (!rec) return nullptr;
            *link = rec;
            if (d->kind == DESC_IRD) {
                if (init) rec->type_name = rec->local_type_name = "";
            } else if (init) {
                set_kind_defaults(rec, d->kind);
            }
        } else if (beyond_count) {
            if (d->kind == DESC_IRD) {
                reset_record(rec);
                if (init) rec->type_name = rec->local_type_name = "";
            } else if (init && !rec->in_use) {
                reset_record(rec);
                set_kind_defaults(rec, d->kind);
            }
        }
        link = &rec->next;
    }
    return rec;
}

void desc_release_deferred(DescRecord* r) {
    heap_free(r->deferred_buffer);
    r->deferred_buffer = nullptr;
    r->deferred_length = r->deferred_capacity = r->deferred_mode = 0;
}

int desc_unbind(DescHandle* d, int n) {
    if (!d || (d->kind != DESC_APP && d->kind != DESC_IPD && d->kind != DESC_IRD)) return -1;
    desc_changed();
    if (n < 0) {
        desc_release_records(d);
        return 0;
    }
    // Unbinding all records empties the descriptor without freeing any record. Application records
    // also lose their deferred buffers, and row-descriptor records keep their flags.
    if (n == 0) {
        for (DescRecord* r = d->first_record; r; r = r->next) {
            if (d->kind == DESC_APP) {
                desc_release_deferred(r);
                r->in_use = 0;
            } else if (d->kind == DESC_IPD) {
                r->in_use = 0;
            }
        }
        d->count = 0;
        return 0;
    }
    if (n > d->count) return 0;
    if (d->kind == DESC_IRD) return -1;
    DescRecord* target = desc_record(d, n, false);
    if (!target) return -1;
    target->data_ptr = nullptr;
    if (d->kind == DESC_APP) desc_release_deferred(target);
    // Example: with count 3, record 1 bound and record 2 not, unbinding record 3 leaves count 1.
    if (n == d->count) {
        int highest = 0, i = 1;
        for (DescRecord* r = d->first_record; r && i < n; r = r->next, ++i)
            if (r->data_ptr) highest = i;
        d->count = static_cast<uint16_t>(highest);
    }
    return 0;
}
