// TEMPORARY: the two statement-execution routines the type list needs, declared with
// the signatures they will have in exec/exec.h. When that header lands, include it
// instead and delete this file and pending_describe.cpp.
#pragma once
#include <cstdint>

#include "core/handles.h"

int parse_column_description(StmtHandle* stmt, DiagArea* diag, const char* text, int32_t length,
                             uint32_t catalog_kind);
// Sends DISCARD for the statement's open server result, if it has one; 0 or -1.
int release_open_result(StmtHandle* stmt);
