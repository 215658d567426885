// Script objects handed to operations as targets: what arrives, how handlers
// and fields reach back into the script, and how long the object is kept.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/script_bridge.h"
#include "platform/url.h"

using platform::Argument;
using platform::ArgKind;
using platform::Object;
using platform::ScriptBridge;
using platform::ScriptObjectValue;

namespace {

// The target the probe was last handed, as a window keeps its owner.
Object& kept() {
    // Assigning an empty Object here lets go of the target, which the lifetime test relies on.
    static Object target;
    return target;
}

// Registered before main, so that the bridge makes it a global.
const bool registered = [] {
    platform::Class& probe = platform::Runtime::shared().define_class("TargetProbe");
    // A selector's colon becomes an underscore in Lua, so scripts call this as
    // TargetProbe.keep_(x). The argument is also the answer, which lets a test compare what went
    // in with what came back.
    probe.add({"keep:", platform::OpKind::Class, {ArgKind::Target}, platform::ResultKind::Object,
               [](const Object&, std::span<const Argument> a) {
                   kept() = a[0].object;
                   return a[0].object;
               }});
    // Delivers a handler call from inside an operation, as the window's
    // events do while a task pumps them.
    probe.add({"deliver:", platform::OpKind::Class, {ArgKind::Object}, platform::ResultKind::Object,
               [](const Object&, std::span<const Argument> a) {
                   // The script names the handler to call, and the answer is whether call_target
                   // succeeded. The handler runs in the same Lua state while the script's own call
                   // to deliver_ is still in progress.
                   const std::string selector = platform::utf8_from_text(*a[0].object.text_value());
                   return Object::boolean(
                       ScriptBridge::shared().call_target(*kept().as<ScriptObjectValue>(), selector, {Object::text("inner")}));
               }});
    return true;
}();

// One state is shared by the whole process, so globals such as owner and weak outlive the test
// that set them.
lua_State* L() { return ScriptBridge::shared().state(); }

// Runs a chunk; its error message, or empty.
std::string run(const std::string& code) {
    std::string error;
    // Loading and calling both leave their message on top of the stack when they fail, so one
    // branch serves both. The message is copied before the pop, since Lua's pointer is good only
    // while the string is on the stack.
    if (luaL_loadstring(L(), code.c_str()) != LUA_OK || lua_pcall(L(), 0, 0, 0) != LUA_OK) {
        error = lua_tostring(L(), -1);
        lua_pop(L(), 1);
    }
    return error;
}

// The value of a Lua expression, through tostring.
std::string eval(const std::string& expression) {
    // tostring runs inside the chunk, so the result is a string even for nil or a boolean: a
    // missing field reads as "nil". The "error: " prefix keeps a failed expression from passing
    // for a value.
    if (luaL_loadstring(L(), ("return tostring(" + expression + ")").c_str()) != LUA_OK || lua_pcall(L(), 0, 1, 0) != LUA_OK) {
        std::string error = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return "error: " + error;
    }
    std::string value = lua_tostring(L(), -1);
    lua_pop(L(), 1);
    return value;
}

// Defines the script class that the tests instantiate, and starts each test with no target kept.
class ScriptTargets : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered);
        // A static, so the chunk runs once per process and the class is not defined again for each
        // test; its error text is still checked before every test.
        static const std::string defined = run(R"(
            TargetOwner = ASSuperclass:subclass("TargetOwner")
            function TargetOwner:clicked_(sender, extra)
              self.calls = (self.calls or 0) + 1
              self.sender, self.extra = sender, extra
            end
            function TargetOwner:broken_(sender) error("broken on purpose") end
        )");
        ASSERT_EQ(defined, "");
        kept() = Object();
    }

    // Makes a fresh instance, stores it in the Lua global owner and hands it to the probe. The
    // reference points into what kept() holds, so it must not be used after kept() is reassigned.
    const ScriptObjectValue& owner() {
        EXPECT_EQ(run("owner = TargetOwner.new(); TargetProbe.keep_(owner)"), "");
        auto* target = kept().as<ScriptObjectValue>();
        // EXPECT does not stop the function and ASSERT cannot be used in one that returns a
        // reference, so a missing target ends the test by an exception.
        if (!target) throw std::runtime_error("no target kept");
        return *target;
    }
};

TEST_F(ScriptTargets, OnlyAScriptObjectOrNilIsATarget) {
    struct Case {
        const char* argument;
        bool accepted;
    };
    const Case cases[] = {
        {"TargetOwner.new()", true},
        {"nil", true},
        {"'owner'", false},
        {"{}", false},
        {"setmetatable({}, {})", false},
        {"NSURL.fileURLWithPath_('/tmp')", false},
        {"TargetOwner", false},  // the class, not an instance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // The double colon in the expected message is the selector's own colon followed by the one
        // that separates it from the text.
        const std::string error = run(std::string("TargetProbe.keep_(") + c.argument + ")");
        if (c.accepted)
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find("NSInvalidArgumentException: keep:: argument 1 must be a script object"), std::string::npos)
                << error;
    }
    // Everywhere else a script object is still no platform object.
    EXPECT_NE(run("NSString.stringWithString_(TargetOwner.new())").find("a script object cannot be handed"), std::string::npos);
}

TEST_F(ScriptTargets, TheTargetIsTheSameTableOnBothSides) {
    const ScriptObjectValue& target = owner();
    EXPECT_EQ(target.class_name(), "TargetOwner");
    EXPECT_EQ(platform::utf8_from_text(target.description()), eval("owner"));
    // This hands owner over again and so replaces the kept object, which is why it comes after the
    // last use of target. rawequal compares the tables themselves, without any __eq.
    EXPECT_EQ(eval("rawequal(TargetProbe.keep_(owner), owner)"), "true");
}

TEST_F(ScriptTargets, HandlersAreCalledWithTheirArguments) {
    const ScriptObjectValue& target = owner();
    ScriptBridge& bridge = ScriptBridge::shared();
    // The height is compared again at the end, so neither a successful call nor a failed one may
    // leave anything on the Lua stack.
    const int top = lua_gettop(L());

    // "clicked:" reaches TargetOwner:clicked_, with the two objects as sender and extra after
    // self.
    EXPECT_TRUE(bridge.call_target(target, "clicked:", {Object::text("button"), Object::integer(7)}));
    EXPECT_EQ(eval("owner.calls"), "1");
    EXPECT_EQ(eval("owner.sender .. owner.extra"), "button7");

    // Objects go as results do: a URL as a proxy, the target as its table.
    EXPECT_TRUE(bridge.call_target(target, "clicked:", {platform::url::file_url_with_path(u"/tmp/x"), kept()}));
    // Calling path() shows that the handler got an object with methods and not merely a string.
    EXPECT_EQ(eval("owner.sender:path()"), "/tmp/x");
    EXPECT_EQ(eval("rawequal(owner.extra, owner)"), "true");

    // A missing or raising handler is reported, never raised.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bridge.call_target(target, "missing:", {Object()}));
    EXPECT_FALSE(bridge.call_target(target, "broken:", {Object()}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("has no handler missing:"), std::string::npos) << err;
    EXPECT_NE(err.find("broken on purpose"), std::string::npos) << err;
    EXPECT_NE(err.find("stack traceback"), std::string::npos) << err;
    // Still 2, from the two successful clicked: calls; the missing and the raising handler added
    // nothing.
    EXPECT_EQ(eval("owner.calls"), "2");
    EXPECT_EQ(lua_gettop(L()), top);
}

TEST_F(ScriptTargets, AHandlerCalledInsideAnOperationDoesNotUnwindIt) {
    owner();
    // broken: reports its error on stderr; the text is captured only to keep it out of the test's
    // output.
    testing::internal::CaptureStderr();
    // If the handler's error escaped through deliver:, the chunk would stop at its first line, run
    // would return the message and worked would never be set.
    EXPECT_EQ(run(R"(
        broken = TargetProbe.deliver_("broken:")
        worked = TargetProbe.deliver_("clicked:")
    )"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(eval("broken"), "false");
    EXPECT_EQ(eval("worked"), "true");
    EXPECT_EQ(eval("owner.sender"), "inner");
}

TEST_F(ScriptTargets, FieldsAreSetAsResultsArePushed) {
    const ScriptObjectValue& target = owner();
    ScriptBridge& bridge = ScriptBridge::shared();
    EXPECT_TRUE(bridge.set_target_field(target, "logView", platform::url::file_url_with_path(u"/tmp/log")));
    EXPECT_TRUE(bridge.set_target_field(target, "title", Object::text("hello")));
    EXPECT_EQ(eval("owner.logView:path()"), "/tmp/log");
    EXPECT_EQ(eval("owner.title"), "hello");
    // An empty Object is pushed as nil, and setting a Lua field to nil removes it.
    EXPECT_TRUE(bridge.set_target_field(target, "title", Object()));
    EXPECT_EQ(eval("owner.title"), "nil");
}

TEST_F(ScriptTargets, TheTableLivesExactlyAsLongAsTheTarget) {
    // Weak values do not keep the table alive, so after this chunk ends only the kept target does.
    ASSERT_EQ(run(R"(
        weak = setmetatable({}, { __mode = "v" })
        weak[1] = TargetOwner.new()
        TargetProbe.keep_(weak[1])
    )"), "");
    ASSERT_EQ(run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(eval("weak[1] ~= nil"), "true") << "kept while the target is";
    // Lets go of the last holder; the next collection may then take the table and clear its weak
    // entry.
    kept() = Object();
    ASSERT_EQ(run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(eval("weak[1] == nil"), "true") << "collected once it is gone";
}

// The host's delegate: an initialiser that forgets to answer self leaves
// nothing to look handlers up in, which must be an error, not an abort.
TEST(ScriptHandlers, ALookupThatRaisesIsReportedNotFatal) {
    // A separate class is defined here because this test does not use the fixture.
    // ForgetfulOwner's init returns nothing, so there is no instance in which to find launched_.
    ASSERT_EQ(run(R"(
        HandlerOwner = ASSuperclass:subclass("HandlerOwner")
        function HandlerOwner:launched_(n) self.launched = true end
        ForgetfulOwner = ASSuperclass:subclass("ForgetfulOwner")
        function ForgetfulOwner:init() end
    )"), "");
    ScriptBridge& bridge = ScriptBridge::shared();
    const int top = lua_gettop(L());
    struct Case {
        const char* class_name;
        const char* selector;
        bool ok, had_handler;
    };
    // A handler that does not exist is no failure: ok is true and only had_handler is false. A
    // lookup that raises is a failure and also leaves had_handler false.
    const Case cases[] = {
        {"HandlerOwner", "launched:", true, true},
        {"HandlerOwner", "missing:", true, false},
        {"ForgetfulOwner", "launched:", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.class_name) + " " + c.selector);
        int handle = 0;
        std::string error;
        ASSERT_TRUE(bridge.make_script_instance(c.class_name, handle, error)) << error;
        // Starts as the opposite of the expected answer, so the check below passes only if
        // call_handler really writes it.
        bool had = !c.had_handler;
        EXPECT_EQ(bridge.call_handler(handle, c.selector, {Object()}, had, error), c.ok);
        EXPECT_EQ(had, c.had_handler);
        // The error text is filled exactly when the call fails; a missing handler leaves it empty.
        EXPECT_EQ(error.empty(), c.ok) << error;
        EXPECT_EQ(lua_gettop(L()), top);
    }
}

}  // namespace
