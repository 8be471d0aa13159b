// The driver core's interface to the other subsystems: handle records, the driver
// lock, the driver heap, diagnostics and the entry-point template.
#pragma once
#include "core/diag.h"
#include "core/entry.h"
#include "core/handles.h"
#include "core/heap.h"
#include "core/lock.h"
#include "core/text_out.h"
