#include "platform/script_bridge_values.h"

#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/nesting.h"
#include "platform/script_bridge.h"

namespace platform::script_values {

Proxy* to_proxy(lua_State* L, int idx) { return static_cast<Proxy*>(luaL_testudata(L, idx, kProxyMeta)); }

void push_proxy(lua_State* L, const Object& object) {
    void* memory = lua_newuserdatauv(L, sizeof(Proxy), 0);
    new (memory) Proxy{object.shared()};
    luaL_setmetatable(L, kProxyMeta);
}

namespace {

[[noreturn]] void refuse(std::string_view selector, const std::string& what) {
    throw Exception(kInvalidArgumentException, std::string(selector) + ": " + what);
}

class Reader {
public:
    Reader(lua_State* L, std::string_view selector) : L_(L), selector_(selector) {}

    Object value(int idx, int depth) {
        switch (lua_type(L_, idx)) {
            case LUA_TNONE:
            case LUA_TNIL: return {};
            case LUA_TBOOLEAN: return Object::boolean(lua_toboolean(L_, idx));
            case LUA_TNUMBER:
                if (lua_isinteger(L_, idx)) return Object::integer(lua_tointeger(L_, idx));
                return Object::floating(lua_tonumber(L_, idx));
            case LUA_TSTRING: {
                std::size_t length = 0;
                const char* s = lua_tolstring(L_, idx, &length);
                // Kept as bytes: a Path goes on to the file system as it came.
                return Object::text_from_bytes({s, length});
            }
            case LUA_TUSERDATA:
                if (Proxy* p = to_proxy(L_, idx)) return Object(p->value);
                refuse(selector_, "this kind of Lua value has no object form");
            case LUA_TTABLE: return table(lua_absindex(L_, idx), depth + 1);
            default: refuse(selector_, std::string("a Lua ") + lua_typename(L_, lua_type(L_, idx)) + " has no object form");
        }
    }

private:
    Object table(int idx, int depth) {
        if (depth > kMaxNesting)
            refuse(selector_, "arrays and dictionaries nest " + std::to_string(depth) + " deep, beyond the limit of " +
                                  std::to_string(kMaxNesting));
        const void* self = lua_topointer(L_, idx);
        for (int k = 0; k + 1 < depth; ++k)
            if (path_[k] == self) refuse(selector_, "a table that contains itself has no object form");
        path_[depth - 1] = self;
        // A key and a value of this level, and the metatable's field.
        if (!lua_checkstack(L_, 4)) refuse(selector_, "no room on the script stack");
        check_metatable(idx);

        lua_Integer n = 0;
        if (is_sequence(idx, n)) {
            std::vector<Object> items;
            items.reserve(std::size_t(n));
            for (lua_Integer k = 1; k <= n; ++k) {
                lua_rawgeti(L_, idx, k);
                items.push_back(value(-1, depth));
                lua_pop(L_, 1);
            }
            return Object::array(std::move(items));
        }
        auto dictionary = std::make_shared<DictionaryValue>();
        lua_pushnil(L_);
        while (lua_next(L_, idx)) {
            Object item = value(-1, depth);
            dictionary->set(value(-2, depth), std::move(item));
            lua_pop(L_, 1);
        }
        return Object(dictionary);
    }

    // Read raw, a metatable is never run: a script object, or a table whose
    // contents a script sees through code, has no object form.
    void check_metatable(int idx) {
        if (!lua_getmetatable(L_, idx)) return;
        const char* refused = nullptr;
        lua_pushliteral(L_, "__ib_script_object");
        if (lua_rawget(L_, -2) != LUA_TNIL) refused = "";
        lua_pop(L_, 1);
        for (const char* field : {"__index", "__len", "__pairs"}) {
            if (refused) break;
            lua_pushstring(L_, field);
            if (lua_rawget(L_, -2) != LUA_TNIL) refused = field;
            lua_pop(L_, 1);
        }
        lua_pop(L_, 1);
        if (!refused) return;
        if (!*refused) refuse(selector_, "a script object cannot be handed to this operation");
        refuse(selector_, std::string("a table with a metatable's ") + refused + " has no object form");
    }

    // Whether the table's keys are exactly 1..n.
    bool is_sequence(int idx, lua_Integer& n) {
        lua_Integer count = 0;
        lua_pushnil(L_);
        while (lua_next(L_, idx)) {
            lua_pop(L_, 1);
            ++count;
            if (!lua_isinteger(L_, -1) || lua_tointeger(L_, -1) < 1) {
                lua_pop(L_, 1);
                return false;
            }
        }
        n = lua_Integer(lua_rawlen(L_, idx));
        return n == count;
    }

    lua_State* L_;
    std::string_view selector_;
    const void* path_[kMaxNesting];  // the tables being read, outermost first
};

// Everything below keeps only trivially destructible locals: an allocation
// that fails raises a Lua error, which must skip no destructor.

[[gnu::noinline]] void push_text_bytes(lua_State* L, TextView text) {
    // Most texts are names: their bytes fit a buffer on the stack.
    if (text.size() <= 128) {
        char bytes[3 * 128];
        lua_pushlstring(L, bytes, std::size_t(write_utf8(text, bytes) - bytes));
        return;
    }
    luaL_Buffer buffer;
    char* start = luaL_buffinitsize(L, &buffer, text.size() * 3);
    luaL_pushresultsize(&buffer, std::size_t(write_utf8(text, start) - start));
}

void push_number(lua_State* L, const NumberValue& n) {
    std::int64_t i = 0;
    if (n.type == NumberValue::Type::Boolean)
        lua_pushboolean(L, n.i != 0);
    else if (n.as_int64(i))
        lua_pushinteger(L, i);
    else
        lua_pushnumber(L, n.as_double());
}

// Texts kept as bytes go over as they are, straight from their blocks.
struct PackedPush {
    PackedTexts* packed;
    bool release;
};

int push_packed_protected(lua_State* L) {
    auto& job = *static_cast<PackedPush*>(lua_touserdata(L, 1));
    PackedTexts& packed = *job.packed;
    lua_createtable(L, packed.size() > std::size_t(INT32_MAX) ? 0 : int(packed.size()), 0);
    lua_Integer n = 0;
    for (std::size_t k = 0; k < packed.block_count(); ++k) {
        const std::string_view block = packed.block(k);
        for (std::size_t at = 0; at < block.size();) {
            const std::string_view text = PackedTexts::next(block, at);
            lua_pushlstring(L, text.data(), text.size());
            lua_rawseti(L, -2, ++n);
        }
        if (job.release) packed.release_block(k);
    }
    return 1;
}

// Every string pushed stays alive in the table, so collecting during a long
// push only walks them again and again: the collector is paused for it and
// resumed even when an allocation fails, whose error then goes on as it came.
void push_packed(lua_State* L, PackedTexts& packed, bool release) {
    PackedPush job{&packed, release};
    const bool collecting = lua_gc(L, LUA_GCISRUNNING) != 0;
    if (collecting) lua_gc(L, LUA_GCSTOP);
    lua_pushcfunction(L, push_packed_protected);
    lua_pushlightuserdata(L, &job);
    const int status = lua_pcall(L, 1, 1, 0);
    if (collecting) lua_gc(L, LUA_GCRESTART);
    if (status != LUA_OK) lua_error(L);
}

// With `consume`, an array that nothing else holds lets go of each item
// once it is converted, so a long answer is not held twice at its peak.
PushOutcome push_at(lua_State* L, const Object& object, int depth, bool consume) {
    if (!object) {
        lua_pushnil(L);
        return {};
    }
    switch (object.kind()) {
        case Kind::Text:
            if (const std::optional<std::string_view> bytes = object.text_bytes())
                lua_pushlstring(L, bytes->data(), bytes->size());
            else
                push_text_bytes(L, *object.text_value());
            return {};
        case Kind::Number: push_number(L, *static_cast<const NumberValue*>(object.get())); return {};
        case Kind::Array: {
            if (depth + 1 > kMaxNesting) return {PushFailure::TooDeep, depth + 1};
            if (!lua_checkstack(L, 3)) return {PushFailure::NoStackRoom, depth + 1};
            auto* array = static_cast<ArrayValue*>(object.get());
            const bool release = consume && object.shared().use_count() == 1;
            if (PackedTexts* packed = array->packed()) {
                push_packed(L, *packed, release);
                return {};
            }
            auto& items = array->items;
            lua_createtable(L, int(items.size()), 0);
            for (std::size_t k = 0; k < items.size(); ++k) {
                const PushOutcome outcome = push_at(L, items[k], depth + 1, release);
                if (outcome.failure != PushFailure::None) {
                    lua_pop(L, 1);
                    return outcome;
                }
                lua_rawseti(L, -2, lua_Integer(k + 1));
                if (release) items[k] = Object();
            }
            return {};
        }
        default:
            // A script object goes back as its own table.
            if (const auto* script = dynamic_cast<const ScriptObjectValue*>(object.get())) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, script->reference());
                return {};
            }
            push_proxy(L, object);
            return {};
    }
}

}  // namespace

Object read(lua_State* L, int idx, std::string_view selector) {
    if (lua_type(L, idx) != LUA_TTABLE) return Reader(L, selector).value(idx, 0);
    // Only a table leaves anything on the stack when it is refused.
    const int top = lua_gettop(L);
    idx = lua_absindex(L, idx);
    try {
        return Reader(L, selector).value(idx, 0);
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
}

PushOutcome push(lua_State* L, const Object& object) {
    if (!lua_checkstack(L, 2)) return {PushFailure::NoStackRoom, 0};
    return push_at(L, object, 0, false);
}

PushOutcome push_answer(lua_State* L, Object& answer) {
    if (!lua_checkstack(L, 2)) return {PushFailure::NoStackRoom, 0};
    const PushOutcome outcome = push_at(L, answer, 0, true);
    answer = Object();
    return outcome;
}

void push_text(lua_State* L, TextView text) { push_text_bytes(L, text); }

std::string failure_reason(const PushOutcome& outcome) {
    switch (outcome.failure) {
        case PushFailure::None: return {};
        case PushFailure::TooDeep:
            return "the answer's arrays nest " + std::to_string(outcome.depth) + " deep, beyond the limit of " +
                   std::to_string(kMaxNesting);
        case PushFailure::NoStackRoom: return "no room on the script stack for the answer";
    }
    return {};
}

}  // namespace platform::script_values
