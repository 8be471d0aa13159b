// The driver heap: every block of driver memory comes from here and is counted,
// so an idle driver holds no memory and tests can see leaks as a non-zero count.
#pragma once
#include <cstdint>

void* heap_alloc(int32_t size, bool zero);
void heap_free(void* block);
// A null block yields null (it does not allocate); growth is zero-filled when asked.
void* heap_realloc(void* block, int32_t size, bool zero);
// Number of live blocks; exact at every moment.
int32_t heap_live_blocks();
// Number of times the heap came into being (first block after an empty heap).
int32_t heap_generation();
