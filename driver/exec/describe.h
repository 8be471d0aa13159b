// The server's description of a result set, parsed into the statement's cursor fields
// and its IRD records.
#pragma once
#include <cstdint>

#include "core/handles.h"

// catalog_kind is 0 for executions and describes, or one RESULT_* kind bit.
int parse_column_description(StmtHandle* stmt, DiagArea* diag, const char* text, int32_t length,
                             uint32_t catalog_kind);

// Sends DISCARD for the statement's open server result, if it has one; 0, or -1 when the
// server did not take it (nothing is recorded).
int release_open_result(StmtHandle* stmt);
