/*
 * Opens a Lua state in which scripts call native classes, and lets native code call back into
 * script objects. Indexing a proxy finds or builds a cached closure for its class and key; calling
 * that closure converts the arguments, runs the implementation, then pushes the answer or raises
 * the failure. open_bridge sets up the proxy metatable, the method cache and the prelude before it
 * publishes the classes as globals. In the other direction, handler calls and field writes go
 * through run_protected, so a script error comes back as text. Both directions rely on the Lua
 * registry, which holds the cache, the prelude and the references to script objects.
 */
#include "platform/script_bridge.h"

#include <array>
#include <cmath>
#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "platform/application.h"
#include "platform/runtime.h"
#include "platform/script_bridge_values.h"
#include "platform/script_memory.h"

namespace platform {

namespace {

// Lua raises errors by longjmp: no C++ object with a destructor may be alive
// when lua_error runs. An operation therefore does all its C++ work in
// invoke_operation, which leaves its answer or its error message in the
// slots below and returns; only then are they pushed, or raised.

using script_values::Proxy;
using script_values::push_proxy;
using script_values::to_proxy;

// The addresses of these two variables serve as registry keys, so they cannot clash with string
// keys or luaL_ref numbers. Their contents are not used.
char kMethodCacheKey;
char kPreludeKey;

// Set after an implementation has returned, so operations called from inside that implementation
// have already finished with it.
Object g_answer;        // the answer of the operation that just returned
// It has static storage, so the jump made by lua_error leaks nothing. Lua gets its own copy before
// the error is raised.
std::string g_failure;  // the message of the one that just failed

// Throws rather than raising a Lua error, so the destructors of the frames above run;
// invoke_operation catches it and turns it into the failure message.
[[noreturn]] void raise_argument(std::string_view selector, std::string what) {
    throw Exception(kInvalidArgumentException, std::string(selector) + ": " + what);
}

// A Target argument: a script object, kept by a registry reference, or nil.
Object to_target(lua_State* L, int idx, std::string_view selector, std::size_t position) {
    // Made absolute because the pushes below would shift what a negative index refers to.
    idx = lua_absindex(L, idx);
    if (lua_isnoneornil(L, idx)) return {};
    bool script_object = false;
    // lua_getmetatable pushes nothing when there is no metatable. Both branches end with exactly
    // one extra value on the stack: the class's name, or something that is not a string.
    if (lua_type(L, idx) == LUA_TTABLE && lua_getmetatable(L, idx)) {
        // The marker is read raw, so no metamethod of the script runs during the check.
        lua_pushliteral(L, "__ib_script_object");
        script_object = lua_rawget(L, -2) != LUA_TNIL;
        lua_pop(L, 1);
        // The class's name, for messages: metatable.__class.__name.
        lua_pushliteral(L, "__class");
        if (lua_rawget(L, -2) == LUA_TTABLE) {
            lua_pushliteral(L, "__name");
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
        lua_remove(L, -2);  // the metatable
    } else {
        lua_pushnil(L);
    }
    if (!script_object)
        raise_argument(selector, "argument " + std::to_string(position + 1) + " must be a script object, not a " +
                                     luaL_typename(L, idx));
    // The type is tested first because lua_tostring would also accept a number and convert it in
    // place.
    const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "script object";
    char address[32];
    std::snprintf(address, sizeof address, "%p", lua_topointer(L, idx));
    lua_pushvalue(L, idx);
    // luaL_ref pops the copy pushed above and keeps the table alive; the ScriptObjectValue made
    // below takes over the reference and releases it in its destructor.
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // name points into the Lua string on the stack, so it is copied before that string is popped.
    const std::string class_name(name);
    lua_pop(L, 1);
    return Object(std::make_shared<ScriptObjectValue>(L, reference, class_name,
                                                      text_from_utf8("<" + class_name + ": " + address + ">")));
}

// Accepts a Lua integer, a float with a whole value, or a proxy of a number. 3 and 3.0 both give
// 3, while 3.5 and the string "3" are refused.
std::int32_t to_int32(lua_State* L, int idx, std::string_view selector, std::size_t position) {
    const std::string which = "argument " + std::to_string(position + 1);
    std::int64_t value = 0;
    if (lua_isinteger(L, idx)) {
        value = lua_tointeger(L, idx);
    } else if (lua_type(L, idx) == LUA_TNUMBER) {
        const double d = lua_tonumber(L, idx);
        // NaN fails here, since it never equals itself. An infinity passes, because its floor is
        // itself, and is caught by the range test below.
        if (std::floor(d) != d) raise_argument(selector, which + " must be an integer");
        // The range is tested before the cast, because converting a double that does not fit the
        // integer type is undefined.
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) raise_argument(selector, which + " is outside the 32-bit range");
        value = std::int64_t(d);
    } else if (Proxy* p = to_proxy(L, idx); p && p->value->kind() == Kind::Number) {
        if (!static_cast<NumberValue*>(p->value.get())->as_int64(value)) raise_argument(selector, which + " must be an integer");
    } else {
        raise_argument(selector, which + " must be an integer, not a " + luaL_typename(L, idx));
    }
    // Needed for the integer and proxy branches, which can deliver a full 64-bit value: 2147483648
    // is refused here, 2147483647 passes.
    if (value < INT32_MIN || value > INT32_MAX) raise_argument(selector, which + " is outside the 32-bit range");
    return std::int32_t(value);
}

// A plain value, so call_operation holds nothing with a destructor when it goes on to push or
// raise.
enum class Outcome { Nothing, Answer, Failed };

// Upvalues: 1 Method* (or null), 2 Class*, 3 is-class-operation, 4 selector.
Outcome invoke_operation(lua_State* L) {
    try {
        const auto* method = static_cast<const Method*>(lua_touserdata(L, lua_upvalueindex(1)));
        const auto* cls = static_cast<const Class*>(lua_touserdata(L, lua_upvalueindex(2)));
        const bool class_op = lua_toboolean(L, lua_upvalueindex(3));
        std::size_t sel_len = 0;
        const char* sel_chars = lua_tolstring(L, lua_upvalueindex(4), &sel_len);
        const std::string_view selector(sel_chars, sel_len);
        const Runtime& runtime = Runtime::shared();

        Object receiver;
        int first = 1;
        Proxy* p = to_proxy(L, 1);
        // Tested before the receiver, so an unknown operation is reported as unrecognized even
        // when the script called it with '.' and passed no receiver.
        if (!method && !class_op) raise_unrecognized(cls->name(), p ? p->value.get() : nullptr, selector, false);
        if (class_op) {
            receiver = runtime.class_object(*cls);
            // Class operations work with either call form: in Name:op(5) slot 1 holds the class
            // itself and arguments start at 2, in Name.op(5) they start at 1.
            if (p && p->value == receiver.shared()) first = 2;  // called with ':'
        } else {
            if (!p) throw Exception(kInvalidArgumentException, std::string(selector) + ": an instance operation needs its receiver (call it with ':')");
            receiver = Object(p->value);
            first = 2;
        }
        if (!method) raise_unrecognized(receiver, selector, class_op);

        const std::size_t arity = method->args.size();
        // For obj:setWidth_height_(3, 4) the stack holds three values and first is 2, so given is
        // 3 - 2 + 1 = 2.
        const int given = lua_gettop(L) - first + 1;
        // Only a surplus is refused here. A missing argument is read as nil by the loop below: it
        // becomes an empty object for most kinds, and an error for Int.
        if (given > int(arity))
            raise_argument(selector, "takes " + std::to_string(arity) + " argument(s), " + std::to_string(given) + " given");
        // Operations with up to eight arguments use this array and need no heap allocation for the
        // list; larger ones fall back to the vector. args views whichever is in use, so both must
        // outlive the call.
        std::array<Argument, 8> small;
        std::vector<Argument> large;
        std::span<Argument> args;
        if (arity <= small.size()) {
            args = std::span<Argument>(small.data(), arity);
        } else {
            large.resize(arity);
            args = large;
        }
        for (std::size_t k = 0; k < arity; ++k) {
            const int idx = first + int(k);
            if (method->args[k] == ArgKind::Int)
                args[k].integer = to_int32(L, idx, selector, k);
            else if (method->args[k] == ArgKind::Target)
                args[k].object = to_target(L, idx, selector, k);
            else
                args[k].object = script_values::read(L, idx, selector);
        }
        Object result = method->implementation(receiver, args);
        // For such an operation the returned object is dropped, and the script receives no value
        // at all.
        if (method->result == ResultKind::Nothing) return Outcome::Nothing;
        g_answer = std::move(result);
        return Outcome::Answer;
    } catch (const Exception& e) {
        g_failure = e.what();
    } catch (const std::exception& e) {
        // Other standard exceptions, such as a failed allocation, get an exception name here so
        // that a script sees the same "name: reason" shape.
        g_failure = std::string("NSInternalInconsistencyException: ") + e.what();
    }
    return Outcome::Failed;
}

void fail_answer(lua_State* L, const script_values::PushOutcome& outcome) {
    // push_answer leaves the answer in place when the stack has no room even to begin, so it is
    // let go here.
    g_answer = Object();
    const char* selector = lua_tostring(L, lua_upvalueindex(4));
    // Reads the selector from the running closure's fourth upvalue, so this works only when called
    // from call_operation itself.
    g_failure = Exception(kInvalidArgumentException, std::string(selector) + ": " + script_values::failure_reason(outcome)).what();
}

// The C function behind each cached closure. It holds only trivially destructible locals, which is
// what allows the pushes and lua_error to jump out of it.
int call_operation(lua_State* L) {
    const Outcome outcome = invoke_operation(L);
    if (outcome == Outcome::Nothing) return 0;
    if (outcome == Outcome::Answer) {
        const script_values::PushOutcome pushed = script_values::push_answer(L, g_answer);
        if (pushed.failure == script_values::PushFailure::None) return 1;
        // The operation itself succeeded but its answer has no Lua form, for instance because its
        // arrays nest too deeply. Control falls through to the raise below, and any side effects
        // of the operation remain.
        fail_answer(L, pushed);
    }
    lua_pushlstring(L, g_failure.data(), g_failure.size());
    return lua_error(L);
}

// Pushes the cached function for key on objects of this class and kind.
void push_operation(lua_State* L, const Class& cls, bool class_op, int key_idx) {
    key_idx = lua_absindex(L, key_idx);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kMethodCacheKey);
    // Class and instance operations need separate caches, as one key may name both. The class's
    // address serves for instances and the address one byte further for the class; that byte lies
    // inside the same object, so no other class can have it as its tag.
    const void* tag = class_op ? static_cast<const void*>(reinterpret_cast<const char*>(&cls) + 1) : &cls;
    if (lua_rawgetp(L, -1, tag) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, -3, tag);
    }
    lua_remove(L, -2);  // the cache of caches
    lua_pushvalue(L, key_idx);
    // A hit leaves the cached function as the one value pushed. Reading the same operation twice
    // therefore gives the same function.
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    // The selector is made in Lua, so that no C++ string lives across the
    // allocations below.
    const char* selector = luaL_gsub(L, lua_tostring(L, key_idx), "_", ":");
    std::size_t len = 0;
    lua_tolstring(L, -1, &len);
    // May be null, and the closure is built and cached all the same. An unknown name thus reads as
    // a function and raises when called, so a script cannot test for an operation by comparing the
    // field with nil.
    const Method* method = cls.find(class_op ? OpKind::Class : OpKind::Instance, std::string_view(selector, len));
    // Raw pointers go into the closure, so methods and classes must keep their addresses for as
    // long as the Lua state lives.
    lua_pushlightuserdata(L, const_cast<Method*>(method));
    lua_pushlightuserdata(L, const_cast<Class*>(&cls));
    lua_pushboolean(L, class_op);
    // The stack goes from selector, method, class, flag to method, class, flag, selector, the
    // upvalue order that invoke_operation reads.
    lua_rotate(L, -4, -1);  // the selector last
    lua_pushcclosure(L, call_operation, 4);
    lua_pushvalue(L, key_idx);
    lua_pushvalue(L, -2);
    // Stores a second copy of the closure under the original key, with its underscores, so the
    // next lookup needs no conversion.
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// The __index of proxies. Returning no result makes the field read as nil, which happens for keys
// that are not strings and for objects without a class.
int proxy_index(lua_State* L) {
    Proxy* p = to_proxy(L, 1);
    if (!p || lua_type(L, 2) != LUA_TSTRING) return 0;
    bool is_class = false;
    const Class* cls = Runtime::shared().class_of(Object(p->value), is_class);
    if (!cls) return 0;
    // Intercepted before the operation lookup, so on a class proxy this key always leads to the
    // prelude. On an instance it is an ordinary operation name.
    if (is_class && std::string_view(lua_tostring(L, 2)) == "subclass") {
        // Script classes are made by the prelude.
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kPreludeKey);
        lua_getfield(L, -1, "native_subclass");
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    push_operation(L, *cls, is_class, 2);
    return 1;
}

int proxy_tostring(lua_State* L) {
    // Kept outside the frame, as an answer is.
    static Text description;
    Proxy* p = to_proxy(L, 1);
    description = p ? describe(Object(p->value)) : Text();
    script_values::push_text(L, description);
    return 1;
}

// push_proxy makes a new userdata each time, so one object pushed twice gives two Lua values; this
// makes == compare the objects. Table keys ignore __eq, so two such proxies remain different keys.
int proxy_eq(lua_State* L) {
    Proxy* a = to_proxy(L, 1);
    Proxy* b = to_proxy(L, 2);
    lua_pushboolean(L, a && b && Object(a->value).equals(Object(b->value)));
    return 1;
}

int proxy_gc(lua_State* L) {
    // Lua frees the userdata's memory itself, so only the destructor is run, which gives up the
    // proxy's share of the object.
    if (Proxy* p = to_proxy(L, 1)) p->~Proxy();
    return 0;
}

// native.required(class proxy): the selectors its protocols require.
int native_required(lua_State* L) {
    lua_newtable(L);
    Proxy* p = to_proxy(L, 1);
    if (!p) return 1;
    bool is_class = false;
    const Class* cls = Runtime::shared().class_of(Object(p->value), is_class);
    int n = 0;
    // Superclasses count too. A selector required by several protocols along the chain appears
    // once for each, and a value without a class gives an empty table.
    for (const Class* c = cls; c; c = c->superclass())
        for (const Protocol* proto : c->protocols())
            for (const std::string& sel : proto->required) {
                lua_pushlstring(L, sel.data(), sel.size());
                lua_rawseti(L, -2, ++n);
            }
    return 1;
}

// native.schedule(seconds, function): runs the function later on the loop.
int native_schedule(lua_State* L) {
    const double seconds = luaL_optnumber(L, 1, 0);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    // The reference keeps the function alive until the loop gets to it, even if the script drops
    // its own.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    application::schedule(seconds, [L, ref] {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        // Freed before the call because the callback runs once; the function is still on the
        // stack, so it cannot be collected meanwhile.
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        // The loop that runs this has no Lua caller to receive an error, so it is caught and
        // printed here.
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "imagebatch: %s\n", lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    });
    return 0;
}

// Script classes: tables whose instances are tables, made by the prelude
// (platform/script_bridge_prelude.lua), which the build embeds as kPrelude.
#include "platform/script_bridge_prelude.inc"

// Runs under lua_pcall in the constructor, which receives any error raised here. The metatable has
// to exist before the first push_proxy.
int open_bridge(lua_State* L) {
    luaL_newmetatable(L, script_values::kProxyMeta);
    const luaL_Reg meta[] = {{"__index", proxy_index}, {"__tostring", proxy_tostring}, {"__eq", proxy_eq},
                             {"__gc", proxy_gc}, {nullptr, nullptr}};
    luaL_setfuncs(L, meta, 0);
    lua_pushliteral(L, "imagebatch object");
    // Replaces the name luaL_newmetatable stored; Lua's standard argument errors show this one.
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);

    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMethodCacheKey);

    if (luaL_loadbuffer(L, kPrelude, sizeof kPrelude, "=bridge") != LUA_OK) return lua_error(L);
    lua_newtable(L);
    lua_pushcfunction(L, native_required);
    lua_setfield(L, -2, "required");
    lua_pushcfunction(L, native_schedule);
    lua_setfield(L, -2, "schedule");
    // The prelude chunk receives the table of native functions as its argument. Its one result is
    // kept in the registry, and native_subclass and classes are later read from it.
    lua_call(L, 1, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kPreludeKey);

    const Runtime& runtime = Runtime::shared();
    for (const Class* cls : runtime.classes()) {
        push_proxy(L, runtime.class_object(*cls));
        lua_setglobal(L, cls->name().c_str());
    }
    return 0;
}

// Message handler for lua_pcall. It runs before the stack unwinds, so the failing calls can still
// be listed; level 1 leaves the handler itself out.
int traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    // An error value that is a table or other object is turned into text here, through its
    // __tostring if it has one.
    if (!msg) msg = luaL_tolstring(L, 1, nullptr);
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// What a call into a script target needs, handed to the protected functions
// below as a light userdata.
struct TargetCall {
    // The pointers below borrow from the caller's frame, so a TargetCall is valid only for the
    // run_protected call it is made for.
    int reference = LUA_NOREF;
    const std::string* key = nullptr;
    const std::vector<Object>* args = nullptr;  // a handler call
    const Object* value = nullptr;              // a field to set
    // Set before the handler starts, so a handler that raised can be told from one that does not
    // exist.
    bool had_handler = false;
};

std::string key_from_selector(std::string_view selector) {
    std::string k(selector);
    for (char& c : k)
        if (c == ':') c = '_';
    return k;
}

// The text lives in g_failure rather than a local string, whose destructor lua_error would skip.
int raise_push_failure(lua_State* L, const script_values::PushOutcome& outcome) {
    g_failure = script_values::failure_reason(outcome);
    lua_pushlstring(L, g_failure.data(), g_failure.size());
    return lua_error(L);
}

// Under lua_pcall: calls target[key](target, args...) when it is a function.
int protected_target_call(lua_State* L) {
    auto* call = static_cast<TargetCall*>(lua_touserdata(L, 1));
    // Room for the arguments plus the call record, the target and the handler, with one slot to
    // spare. Without it a long argument list could overrun the stack.
    luaL_checkstack(L, int(call->args->size()) + 4, "handler arguments");
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->reference);
    // An ordinary lookup, not a raw one, so handlers inherited through __index are found.
    lua_getfield(L, -1, call->key->c_str());
    // A missing handler is not an error at this level: had_handler stays false and each caller
    // decides what that means.
    if (!lua_isfunction(L, -1)) return 0;
    call->had_handler = true;
    lua_insert(L, -2);  // handler, target
    for (const Object& a : *call->args)
        if (const auto pushed = script_values::push(L, a); pushed.failure != script_values::PushFailure::None)
            return raise_push_failure(L, pushed);
    lua_call(L, 1 + int(call->args->size()), 0);
    return 0;
}

// Under lua_pcall: target[key] = value.
int protected_set_field(lua_State* L) {
    auto* call = static_cast<TargetCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->reference);
    if (const auto pushed = script_values::push(L, *call->value); pushed.failure != script_values::PushFailure::None)
        return raise_push_failure(L, pushed);
    lua_setfield(L, -2, call->key->c_str());
    return 0;
}

// Runs one of the protected functions with the traceback handler; the
// message of an error, or empty. The stack is left as it was.
std::string run_protected(lua_State* L, lua_CFunction fn, TargetCall& call) {
    const int base = lua_gettop(L);
    // lua_checkstack reports failure instead of raising, which matters because nothing is
    // protected yet.
    if (!lua_checkstack(L, 4)) return "no room on the script stack";
    lua_pushcfunction(L, traceback);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, &call);
    std::string error;
    // The handler sits at base + 1. It appends a traceback to the message, so an error raised with
    // an empty text is still not mistaken for success.
    if (lua_pcall(L, 1, 0, base + 1) != LUA_OK) {
        const char* m = lua_tostring(L, -1);
        error = m ? m : "(error object is not a string)";
    }
    lua_settop(L, base);
    return error;
}

// Copies the message before popping it, since Lua may free the string once it leaves the stack.
std::string pop_error(lua_State* L) {
    const char* m = lua_tostring(L, -1);
    std::string s = m ? m : "(error object is not a string)";
    lua_pop(L, 1);
    return s;
}

}  // namespace

// Turns setWidth_height_ into setWidth:height:. key_from_selector reverses this only for selectors
// that contain no underscore of their own.
std::string selector_from_key(std::string_view key) {
    std::string s(key);
    for (char& c : s)
        if (c == '_') c = ':';
    return s;
}

// Frees the registry slot, after which Lua may collect the table unless a script still holds it.
// The state must still be open at this point.
ScriptObjectValue::~ScriptObjectValue() { luaL_unref(L_, LUA_REGISTRYINDEX, reference_); }

ScriptBridge& ScriptBridge::shared() {
    // Never destroyed: the process may end from inside a script call.
    static ScriptBridge* bridge = new ScriptBridge;
    return *bridge;
}

ScriptBridge::ScriptBridge() : L_(luaL_newstate()) {
    // Every block is still small here, so the new allocator may take them over.
    lua_setallocf(L_, script_memory::allocate, nullptr);
    luaL_openlibs(L_);
    lua_pushcfunction(L_, open_bridge);
    // Protected because an error raised outside any lua_pcall would end the process through Lua's
    // panic path.
    if (lua_pcall(L_, 0, 0, 0) != LUA_OK) std::fprintf(stderr, "imagebatch: %s\n", pop_error(L_).c_str());
}

ScriptBridge::~ScriptBridge() { lua_close(L_); }

void ScriptBridge::set_arg_table(const std::vector<std::string>& argv, int script_index) {
    lua_createtable(L_, int(argv.size()), 1);
    for (int k = 0; k < int(argv.size()); ++k) {
        lua_pushlstring(L_, argv[k].data(), argv[k].size());
        // The script itself lands at index 0. With argv of app, run.lua, in.png and a script_index
        // of 1, arg[-1] is app, arg[0] is run.lua and arg[1] is in.png.
        lua_rawseti(L_, -2, k - script_index);
    }
    lua_setglobal(L_, "arg");
}

void ScriptBridge::set_module_folder(const std::string& folder) {
    lua_getglobal(L_, "package");
    // Lua replaces the ? with the module's name, its dots turned into directory separators:
    // require "a.b" looks for a/b.lua under the folder. The old search path is dropped, not
    // extended.
    lua_pushstring(L_, (folder + "/?.lua").c_str());
    lua_setfield(L_, -2, "path");
    lua_pushliteral(L_, "");
    lua_setfield(L_, -2, "cpath");
    lua_pop(L_, 1);
}

bool ScriptBridge::run_file(const std::string& path, const std::vector<std::string>& args, std::string& error) {
    lua_pushcfunction(L_, traceback);
    const int handler = lua_gettop(L_);
    if (luaL_loadfile(L_, path.c_str()) != LUA_OK) {
        // A file that cannot be read or parsed never ran, so this message carries no traceback.
        // The second pop removes the handler.
        error = pop_error(L_);
        lua_pop(L_, 1);
        return false;
    }
    // The arguments become the chunk's "..." values; set_arg_table fills the separate global
    // table.
    for (const auto& a : args) lua_pushlstring(L_, a.data(), a.size());
    const bool ok = lua_pcall(L_, int(args.size()), 0, handler) == LUA_OK;
    if (!ok) error = pop_error(L_);
    lua_pop(L_, 1);
    return ok;
}

bool ScriptBridge::has_script_class(const std::string& name) const {
    lua_rawgetp(L_, LUA_REGISTRYINDEX, &kPreludeKey);
    lua_getfield(L_, -1, "classes");
    // Looks in the prelude's own table, so native classes are not found here.
    const bool found = lua_getfield(L_, -1, name.c_str()) == LUA_TTABLE;
    lua_pop(L_, 3);
    return found;
}

bool ScriptBridge::make_script_instance(const std::string& class_name, int& handle, std::string& error) {
    if (!has_script_class(class_name)) {
        error = "no script class named " + class_name;
        return false;
    }
    lua_pushcfunction(L_, traceback);
    const int handler = lua_gettop(L_);
    lua_rawgetp(L_, LUA_REGISTRYINDEX, &kPreludeKey);
    lua_getfield(L_, -1, "classes");
    lua_getfield(L_, -1, class_name.c_str());
    lua_getfield(L_, -1, "new");
    // Moves the constructor into the slot just above the handler; the next line then drops the
    // classes table and the class. new is called without arguments, not even its class.
    lua_replace(L_, handler + 1);
    lua_settop(L_, handler + 1);
    if (lua_pcall(L_, 0, 1, handler) != LUA_OK) {
        error = pop_error(L_);
        lua_pop(L_, 1);
        return false;
    }
    // Pops the instance and keeps it through the registry. handle is written only on success.
    handle = luaL_ref(L_, LUA_REGISTRYINDEX);
    lua_pop(L_, 1);
    return true;
}

bool ScriptBridge::call_handler(int handle, const std::string& selector, const std::vector<Object>& args, bool& had_handler,
                                std::string& error) {
    // The lookup runs protected too: a script's __index may raise.
    const std::string key = key_from_selector(selector);
    TargetCall call;
    call.reference = handle;
    call.key = &key;
    call.args = &args;
    error = run_protected(L_, protected_target_call, call);
    // An instance without the handler gives true with had_handler false, so the caller has to look
    // at both. call_target treats the same case as a failure.
    had_handler = call.had_handler;
    return error.empty();
}

bool ScriptBridge::call_target(const ScriptObjectValue& target, const std::string& selector, const std::vector<Object>& args) {
    const std::string key = key_from_selector(selector);
    TargetCall call;
    call.reference = target.reference();
    call.key = &key;
    call.args = &args;
    const std::string error = run_protected(L_, protected_target_call, call);
    const std::string who = utf8_from_text(target.description());
    if (!error.empty()) {
        std::fprintf(stderr, "imagebatch: %s in %s: %s\n", selector.c_str(), who.c_str(), error.c_str());
        return false;
    }
    // Reached only without an error, so this means the lookup worked but found no function under
    // the key.
    if (!call.had_handler) {
        std::fprintf(stderr, "imagebatch: %s has no handler %s\n", who.c_str(), selector.c_str());
        return false;
    }
    return true;
}

bool ScriptBridge::set_target_field(const ScriptObjectValue& target, const std::string& name, const Object& value) {
    TargetCall call;
    call.reference = target.reference();
    // The name is used as it stands, without the colon conversion that handler selectors get.
    call.key = &name;
    call.value = &value;
    // Protected because the assignment may run a script's __newindex, and because converting the
    // value can fail.
    const std::string error = run_protected(L_, protected_set_field, call);
    if (error.empty()) return true;
    std::fprintf(stderr, "imagebatch: cannot set %s of %s: %s\n", name.c_str(),
                 utf8_from_text(target.description()).c_str(), error.c_str());
    return false;
}

}  // namespace platform
