#pragma once
// The memory of the scripts' Lua state. Small blocks come from the C
// allocator as before; large ones (a listing's table, a joined string) come
// straight from the kernel, on huge pages where it offers them, and grow in
// place: a million Paths joined into one string then fault in a few dozen
// pages instead of tens of thousands.
#include <cstddef>

namespace platform::script_memory {

// A lua_Alloc. It tells its own blocks by the old size Lua passes, so it may
// take over a state whose blocks are all still small.
void* allocate(void* context, void* block, std::size_t old_size, std::size_t new_size);

}  // namespace platform::script_memory
