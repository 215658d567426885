#pragma once
// The one conversion between Lua values and objects, in both directions.
//
// Reading uses raw access only (lua_rawget, lua_next, lua_rawlen): no
// metamethod runs, so no script code and no Lua error can interrupt it while
// C++ objects are alive; what has no object form raises a C++ Exception.
// Pushing keeps only trivially destructible state in its frames, so even a
// Lua memory error raised by an allocation skips no destructor; it answers
// its failures as values. Both directions stop at kMaxNesting and check the
// Lua stack at every level.
#include <memory>
#include <string>
#include <string_view>

#include "platform/objects.h"

struct lua_State;

namespace platform::script_values {

// A platform object as a script holds it: a full userdata with this metatable.
inline constexpr const char* kProxyMeta = "imagebatch.object";
struct Proxy {
    std::shared_ptr<Value> value;
};
Proxy* to_proxy(lua_State* L, int idx);
void push_proxy(lua_State* L, const Object& object);

// The object form of the Lua value at idx: nil is null, booleans, integers
// and floats are numbers, strings are texts, proxies their objects, a
// sequence an array and any other table a dictionary. Raises
// NSInvalidArgumentException, prefixed with `selector`, for a function, a
// script object, a table that contains itself, a table whose contents come
// from its metatable (__index, __len or __pairs), or tables nested deeper than
// kMaxNesting. The Lua stack is as it was, whatever happens.
Object read(lua_State* L, int idx, std::string_view selector);

enum class PushFailure { None, TooDeep, NoStackRoom };
struct PushOutcome {
    PushFailure failure = PushFailure::None;
    int depth = 0;  // how deep the arrays were nested where it stopped
};

// Pushes the Lua form of `object`: null is nil, texts are strings (a text
// kept as bytes is those bytes, unconverted), numbers
// numbers or booleans, arrays sequences of their converted items, a script
// object its own table, everything else a proxy. On failure nothing is left
// on the stack.
PushOutcome push(lua_State* L, const Object& object);
// As push, for an answer no one else needs afterwards: arrays held only by it
// are emptied as they are converted. `answer` is null afterwards.
PushOutcome push_answer(lua_State* L, Object& answer);
// Pushes a text as a Lua string, byte for byte.
void push_text(lua_State* L, TextView text);

// The reason for a failed push, for an exception's message.
std::string failure_reason(const PushOutcome& outcome);

}  // namespace platform::script_values
