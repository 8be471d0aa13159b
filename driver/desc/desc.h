// Descriptor records and fields: one record type serves all four descriptor kinds;
// the kind decides which fields are readable and writable.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/handles.h"

// The rule for a rowset's or a parameter array's size, wherever it is set: 0 is refused
// (false, HY024 recorded), a size above MAX_ARRAY_SIZE is lowered to it (01S02 recorded).
bool accept_array_size(DiagArea* diag, uint64_t* size);

// Record n (1-based), created past the count when needed; null for n = 0 or no memory.
DescRecord* desc_record(DescHandle* desc, int n, bool init);
// n < 0 releases every record; n = 0 unbinds all; n > 0 unbinds record n.
int desc_unbind(DescHandle* desc, int n);
// Frees an application record's data-at-execution buffer and forgets its mode and sizes.
void desc_release_deferred(DescRecord* rec);
// Applies an SQL_DESC_TYPE value to a record; 0 or -1 with a record in diag.
int desc_set_type(int16_t type, int32_t kind, DescRecord* rec, DiagArea* diag);
// 1 when the record's type fields agree, else 0 with a record on the descriptor.
int consistency_check(DescHandle* desc, DescRecord* rec);
