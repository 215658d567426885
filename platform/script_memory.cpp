/*
 * Serves Lua's allocate, resize and free requests from the C heap below kLarge and from
 * page-rounded mappings at or above it. A block carries no tag: its old size alone selects how it
 * is released or resized.
 */
#include "platform/script_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace platform::script_memory {

namespace {

constexpr std::size_t kLarge = std::size_t(1) << 20;
constexpr std::size_t kPage = 4096;

// Rounds up to whole pages: 1048577 becomes 1052672. Unmapping and remapping recompute the length
// here, so it must match what map() used.
std::size_t mapped_size(std::size_t size) { return (size + kPage - 1) & ~(kPage - 1); }

void* map(std::size_t size) {
    void* p = ::mmap(nullptr, mapped_size(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Only advice: where huge pages are off, the block is as any other.
    ::madvise(p, mapped_size(size), MADV_HUGEPAGE);
    return p;
}

}  // namespace

void* allocate(void*, void* block, std::size_t old_size, std::size_t new_size) {
    // With no block, Lua passes the kind of object as the old size.
    const bool was_large = block && old_size >= kLarge;
    if (new_size == 0) {
        if (was_large) ::munmap(block, mapped_size(old_size));
        else std::free(block);
        return nullptr;
    }
    if (new_size < kLarge) {
        if (!was_large) return std::realloc(block, new_size);
        void* small = std::malloc(new_size);
        // The mapping is still intact here, so Lua keeps its block when the shrink fails.
        if (!small) return nullptr;
        std::memcpy(small, block, new_size);
        ::munmap(block, mapped_size(old_size));
        return small;
    }
    if (was_large) {
        void* moved = ::mremap(block, mapped_size(old_size), mapped_size(new_size), MREMAP_MAYMOVE);
        return moved == MAP_FAILED ? nullptr : moved;
    }
    void* large = map(new_size);
    if (!large) return nullptr;
    if (block) {
        // The old block was below kLarge, so all of it fits in the new mapping.
        std::memcpy(large, block, old_size);
        std::free(block);
    }
    return large;
}

}  // namespace platform::script_memory
