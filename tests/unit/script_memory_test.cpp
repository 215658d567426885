#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/script_memory.h"

namespace {

namespace memory = platform::script_memory;

void fill(void* block, std::size_t size, std::uint8_t seed) {
    auto* bytes = static_cast<std::uint8_t*>(block);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = std::uint8_t(seed + k * 7);
}

bool holds(const void* block, std::size_t size, std::uint8_t seed) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    for (std::size_t k = 0; k < size; ++k)
        if (bytes[k] != std::uint8_t(seed + k * 7)) return false;
    return true;
}

// A block resized across the line between small and large blocks, both
// ways, keeps what it held up to the smaller size.
TEST(ScriptMemory, ResizesKeepTheContentsAcrossBlockKinds) {
    const std::size_t MiB = std::size_t(1) << 20;
    const std::vector<std::size_t> sizes = {16, 1000, MiB - 1, MiB, 3 * MiB + 5, 40 * MiB, 2 * MiB, MiB - 8, 100, 64 * MiB, 24};
    void* block = memory::allocate(nullptr, nullptr, LUA_TSTRING, sizes[0]);
    ASSERT_NE(block, nullptr);
    fill(block, sizes[0], 3);
    for (std::size_t k = 1; k < sizes.size(); ++k) {
        const std::size_t kept = std::min(sizes[k - 1], sizes[k]);
        block = memory::allocate(nullptr, block, sizes[k - 1], sizes[k]);
        ASSERT_NE(block, nullptr) << sizes[k];
        ASSERT_TRUE(holds(block, kept, std::uint8_t(k + 2))) << sizes[k - 1] << " -> " << sizes[k];
        fill(block, sizes[k], std::uint8_t(k + 3));
    }
    EXPECT_EQ(memory::allocate(nullptr, block, sizes.back(), 0), nullptr);
    // A new large block, and freeing it.
    void* large = memory::allocate(nullptr, nullptr, LUA_TTABLE, 5 * MiB);
    ASSERT_NE(large, nullptr);
    fill(large, 5 * MiB, 9);
    EXPECT_TRUE(holds(large, 5 * MiB, 9));
    EXPECT_EQ(memory::allocate(nullptr, large, 5 * MiB, 0), nullptr);
}

// A state that the allocator takes over just after it is made runs scripts
// whose tables, buffers and string table grow large and shrink again.
TEST(ScriptMemory, ALuaStateRunsOnIt) {
    lua_State* L = luaL_newstate();
    lua_setallocf(L, memory::allocate, nullptr);
    luaL_openlibs(L);
    const char* script = R"(
        local t = {}
        for i = 1, 300000 do t[i] = "path/number/" .. i end
        local joined = table.concat(t, "\n")
        assert(#joined == #table.concat(t, "\n", 1, 150000) + 1 + #table.concat(t, "\n", 150001))
        assert(joined:sub(1, 15) == "path/number/1\np" and joined:sub(-6) == "300000")
        local big = string.rep("x", 3 << 20) .. "end"
        assert(#big == (3 << 20) + 3 and big:sub(-4) == "xend")
        t, joined, big = nil, nil, nil
        collectgarbage()
        local u = {}
        for i = 1, 1000 do u[i] = i end
        collectgarbage()
        return #u
    )";
    ASSERT_EQ(luaL_dostring(L, script), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, -1), 1000);
    lua_close(L);
}

}  // namespace
