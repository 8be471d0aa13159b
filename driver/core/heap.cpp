#include "core/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// Each block carries its size in front so that heap_realloc can zero the growth.
// The count is atomic: the setup paths allocate without holding the driver lock,
// so the allocator must be safe from any thread on its own.
namespace {
struct alignas(16) BlockHeader {
    int64_t size;
    int64_t pad;
};
std::atomic<int32_t> live_blocks{0};
std::atomic<int32_t> generation{0};

BlockHeader* header_of(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}
}  // namespace

void* heap_alloc(int32_t size, bool zero) {
    if (size < 0) return nullptr;
    auto* h = static_cast<BlockHeader*>(zero ? std::calloc(1, sizeof(BlockHeader) + size)
                                             : std::malloc(sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    if (live_blocks.fetch_add(1, std::memory_order_relaxed) == 0)
        generation.fetch_add(1, std::memory_order_relaxed);
    return h + 1;
}

void heap_free(void* block) {
    if (!block) return;
    std::free(header_of(block));
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

void* heap_realloc(void* block, int32_t size, bool zero) {
    if (!block || size < 0) return nullptr;
    BlockHeader* old = header_of(block);
    int64_t old_size = old->size;
    auto* h = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    if (zero && size > old_size) std::memset(reinterpret_cast<char*>(h + 1) + old_size, 0, size - old_size);
    h->size = size;
    return h + 1;
}

int32_t heap_live_blocks() {
    return live_blocks.load(std::memory_order_relaxed);
}
int32_t heap_generation() {
    return generation.load(std::memory_order_relaxed);
}
