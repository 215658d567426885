// The bridge's cost per call: a loop of calls of a trivial three-argument
// operation against the same loop calling a plain Lua function.
#include <chrono>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/composition.h"
#include "platform/runtime.h"
#include "platform/script_bridge.h"

namespace {

// Joins the three descriptions, much the same work as the script's plain function, so that
// subtracting the two timings leaves roughly the bridge's share.
platform::Object join(const platform::Object& a, const platform::Object& b, const platform::Object& c) {
    return platform::Object::text(platform::describe(a) + platform::describe(b) + platform::describe(c));
}

// Seconds on the steady clock, which never goes back; its origin is arbitrary, so only the
// difference of two results means anything.
int now(lua_State* L) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    lua_pushnumber(L, std::chrono::duration<double>(t).count());
    return 1;
}

// The shortest of five runs counts, which leaves out runs slowed by other work. Times are in
// seconds: with n = 100000, a run of 0.05 s prints as 0.05 / 100000 * 1e9 = 500 ns/call.
const char* const kScript = R"LUA(
local n = tonumber(arg_n)
local function best(f)
  local b = math.huge
  for _ = 1, 5 do
    local t0 = now()
    f()
    b = math.min(b, now() - t0)
  end
  return b
end
local function plain(a, b, c) return a .. b .. c end
local bridge_t = best(function() for i = 1, n do local r = cBench.hJoin___("IMG", "_", "001") end end)
local plain_t = best(function() for i = 1, n do local r = plain("IMG", "_", "001") end end)
local fh = cNSFileHandling.new()
local inst_t = best(function() for i = 1, n do local r = fh:hCreateDirectory_("/") end end)
print(string.format("%d calls, best of 5 runs", n))
print(string.format("bridge class operation:   %8.1f ns/call", bridge_t / n * 1e9))
print(string.format("plain Lua function:       %8.1f ns/call", plain_t / n * 1e9))
print(string.format("bridge cost per call:     %8.1f ns", (bridge_t - plain_t) / n * 1e9))
print(string.format("(instance op with a stat: %8.1f ns/call)", inst_t / n * 1e9))
)LUA";

}  // namespace

int main(int argc, char** argv) {
    imagebatch::register_classes();
    // Has to come before the first use of the bridge below, since classes are registered before
    // its script state is made.
    platform::Runtime::shared().define_class("cBench").add(platform::class_op("hJoin:::", &join));
    lua_State* L = platform::ScriptBridge::shared().state();
    lua_pushcfunction(L, now);
    lua_setglobal(L, "now");
    // Passed as text and converted by the script; text that is no number becomes nil there, so the
    // first loop raises an error and the exit status is 1.
    lua_pushstring(L, argc > 1 ? argv[1] : "100000");
    lua_setglobal(L, "arg_n");
    if (luaL_dostring(L, kScript) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    return 0;
}
