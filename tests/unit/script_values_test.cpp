// Values crossing the script boundary both ways: nesting at and past the
// limit, tables that contain themselves, metatables that would run code,
// and a seeded fuzz loop over random nested values.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
#include <random>
#include <string>

#include "platform/nesting.h"
#include "platform/runtime.h"
#include "platform/script_bridge.h"
#include "platform/script_bridge_values.h"

using platform::Argument;
using platform::ArgKind;
using platform::Object;
using platform::ScriptBridge;
using platform::kMaxNesting;

namespace {

// The value the probe was last handed.
Object& received() {
    // Holds a reference to the last echoed object between calls; SetUp empties it, so no test sees
    // an earlier test's value.
    static Object value;
    return value;
}

// The depth counts the arrays themselves: 1 gives [], 3 gives [[[]]]. The loop starts at 1 because
// the innermost empty array is already there.
Object nested_array(int depth) {
    Object value = Object::array({});
    for (int k = 1; k < depth; ++k) value = Object::array({value});
    return value;
}

// Registered before main, so that the bridge makes it a global.
const bool registered = [] {
    platform::Class& probe = platform::Runtime::shared().define_class("ValueProbe");
    // Records the argument and returns it, so one call tests both directions: received() shows how
    // the table was read, and the script sees how it is pushed back.
    probe.add({"echo:", platform::OpKind::Class, {ArgKind::Object}, platform::ResultKind::Object,
               [](const Object&, std::span<const Argument> a) { return received() = a[0].object; }});
    // Builds the nesting on the C++ side, so a depth past the limit is met only on the way out,
    // not already while the argument is read.
    probe.add({"nest:", platform::OpKind::Class, {ArgKind::Int}, platform::ResultKind::Object,
               [](const Object&, std::span<const Argument> a) { return nested_array(a[0].integer); }});
    return true;
}();

lua_State* L() { return ScriptBridge::shared().state(); }

// Runs a chunk; its error message, or empty. The stack is left as it was.
std::string run(const std::string& code) {
    // Restoring the height drops an error message if there is one, whichever of the two steps
    // failed.
    const int top = lua_gettop(L());
    std::string error;
    if (luaL_loadstring(L(), code.c_str()) != LUA_OK || lua_pcall(L(), 0, 0, 0) != LUA_OK) error = lua_tostring(L(), -1);
    lua_settop(L(), top);
    return error;
}

class ScriptValues : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registered);
        // nest(n) counts as nested_array does: nest(1) is {} and nest(3) is {{{}}}. depth follows
        // first items down and counts the tables, so depth(nest(n)) is n.
        ASSERT_EQ(run(R"(
            function nest(n) local t = {} for _ = 2, n do t = { t } end return t end
            function depth(t) local d = 0 while type(t) == "table" do d, t = d + 1, t[1] end return d end
        )"), "");
        received() = Object();
    }
    // Collects what the test left in the shared state before the next one starts.
    void TearDown() override { EXPECT_EQ(run("collectgarbage()"), ""); }
};

TEST_F(ScriptValues, NestingUpToTheLimitCrossesBothWaysAndOneLevelMoreIsRefused) {
    const std::string limit = std::to_string(kMaxNesting);
    // A script's tables in, and the operation's answer out.
    EXPECT_EQ(run("assert(depth(ValueProbe.echo_(nest(" + limit + "))) == " + limit + ")"), "");
    // depth only sees the first item at each level, so the object that arrived is also compared as
    // a whole.
    EXPECT_TRUE(received().equals(nested_array(kMaxNesting)));
    EXPECT_EQ(run("assert(depth(ValueProbe.nest_(" + limit + ")) == " + limit + ")"), "");

    struct Case {
        std::string code;
        std::string message;
    };
    // The depth named in the messages is the first level past the limit, not the full depth:
    // nest(10000) is still reported as limit + 1, and so is the dictionary case, whose tables go
    // limit + 2 deep.
    const std::string beyond = std::to_string(kMaxNesting + 1);
    const Case cases[] = {
        {"ValueProbe.echo_(nest(" + beyond + "))", "NSInvalidArgumentException: echo:: arrays and dictionaries nest " + beyond + " deep"},
        {"ValueProbe.echo_(nest(10000))", "nest " + beyond + " deep, beyond the limit of " + limit},
        {"ValueProbe.echo_({ a = { nest(" + limit + ") } })", "nest " + beyond + " deep"},
        {"ValueProbe.nest_(" + beyond + ")", "NSInvalidArgumentException: nest:: the answer's arrays nest " + beyond + " deep"},
        {"ValueProbe.nest_(10000)", "beyond the limit of " + limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The inner pcall proves that the script can catch the refusal. If the call were accepted,
        // assert would fail with another message, and level 0 in error keeps Lua from putting a
        // position before the original text.
        const std::string error = run("local ok, e = pcall(function() return " + c.code + " end) assert(not ok) error(e, 0)");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(ScriptValues, TablesThatContainThemselvesAreRefusedSharedOnesAreNot) {
    // The four ways round are an item of itself, a value two levels down, its own key, and an item
    // below a harmless sibling.
    const char* const cyclic[] = {
        "local t = {} t[1] = t return t",
        "local t = { a = {} } t.a.b = t return t",
        "local t = {} t[t] = 1 return t",
        "local t = { {}, {} } t[2][1] = { t } return t",
    };
    for (const char* code : cyclic) {
        SCOPED_TRACE(code);
        // Each snippet ends in return, so it is wrapped in a function that is called in place to
        // give the argument.
        const std::string error = run(std::string("ValueProbe.echo_((function() ") + code + " end)())");
        EXPECT_NE(error.find("echo:: a table that contains itself has no object form"), std::string::npos) << error;
    }
    // The table s is met three times, as item 1, inside item 2 and under k, yet never inside
    // itself, so having seen a table before is not enough to refuse it.
    EXPECT_EQ(run("local s = { 1 } local r = ValueProbe.echo_({ s, { s }, k = s })"), "");
    const Object one = Object::array({Object::integer(1)});
    // Positions mixed with a named key make a dictionary, in which the positions become the
    // integer keys 1 and 2.
    auto* dictionary = received().as<platform::DictionaryValue>();
    ASSERT_TRUE(dictionary);
    EXPECT_TRUE(dictionary->find(Object::integer(1)).equals(one));
    EXPECT_TRUE(dictionary->find(Object::integer(2)).equals(Object::array({one})));
    EXPECT_TRUE(dictionary->find(Object::text("k")).equals(one));
}

// Metamethods never run while arguments are read: a table whose contents
// come from code is refused, and whatever the code would raise never jumps
// over the operation's frames (LeakSanitizer sees the difference).
TEST_F(ScriptValues, MetatablesAreReadRawAndNeverRun) {
    // boom counts before it raises, so a call whose error was swallowed somewhere still shows in
    // ran at the end.
    ASSERT_EQ(run("ran = 0 local function boom() ran = ran + 1 error('boom') end "
                  "raising = { __index = boom, __len = boom, __pairs = boom, __newindex = boom }"),
              "");
    for (const char* field : {"__index", "__len", "__pairs"}) {
        SCOPED_TRACE(field);
        // The table is tried as the argument itself, as an item two tables down and as a
        // dictionary value, since each is reached by a different way through the reader.
        for (const std::string& shape : {std::string("t"), std::string("{ 1, { t } }"), std::string("{ k = t }")}) {
            const std::string error = run(std::string("local t = setmetatable({ 1, 2 }, { ") + field + " = raising." +
                                          field + " }) ValueProbe.echo_(" + shape + ")");
            EXPECT_NE(error.find(std::string("a table with a metatable's ") + field + " has no object form"), std::string::npos)
                << error;
        }
    }
    // A metatable without them is ignored, and so is a metatable's own
    // metatable: looking a field up in the metatable runs nothing either.
    EXPECT_EQ(run("ValueProbe.echo_(setmetatable({ 1, 2 }, { __newindex = raising.__newindex, __tostring = tostring }))"), "");
    EXPECT_TRUE(received().equals(Object::array({Object::integer(1), Object::integer(2)})));
    // The inner table's metatable has raising as its own metatable. An ordinary lookup of __index
    // in it would find nothing and call boom; a raw one does not.
    EXPECT_EQ(run("ValueProbe.echo_({ 3, setmetatable({ 4 }, setmetatable({}, raising)) })"), "");
    EXPECT_TRUE(received().equals(Object::array({Object::integer(3), Object::array({Object::integer(4)})})));
    EXPECT_EQ(run("assert(ran == 0, 'a metamethod ran')"), "");
}

// ---- fuzz ----

// Builds one random value on the Lua stack and the object it should read as;
// `valid` turns false when some part of it must be refused.
class Generator {
public:
    // The seed settles the whole run of values, so a failing round can be repeated from the seed
    // in its trace.
    explicit Generator(unsigned seed) : random_(seed) {}

    // Leaves exactly one value on the Lua stack and returns the object it should become. depth is
    // the number of tables already around the value. valid is only ever turned false, so one bad
    // part marks the whole value as refused.
    Object push(lua_State* L, int depth, bool& valid) {
        // Each level of recursion leaves its table on the stack while its items are built, so the
        // slots Lua grants by default would not be enough.
        luaL_checkstack(L, 4, "fuzz");
        // Below 40 levels only rolls 0 to 5 remain, which build no tables, so the recursion is
        // sure to end.
        const int roll = pick(depth > 40 ? 6 : 10);
        switch (roll) {
            case 0: lua_pushboolean(L, pick(2)); return Object::boolean(lua_toboolean(L, -1));
            case 1: {
                // The difference of two 32-bit draws covers negative numbers and ones that do not
                // fit in 32 bits.
                const auto n = lua_Integer(random_()) - lua_Integer(random_());
                lua_pushinteger(L, n);
                return Object::integer(n);
            }
            case 2: {
                // About one draw in seven divides evenly, so whole numbers in floating form turn
                // up as well.
                const double d = double(random_()) / 7.0;
                lua_pushnumber(L, d);
                return Object::floating(d);
            }
            case 3:
            case 4: {
                // Zero to 11 arbitrary bytes, with NULs and broken UTF-8 among them, hence the
                // push with an explicit length.
                std::string bytes(pick(12), '\0');
                for (char& c : bytes) c = char(pick(256));
                lua_pushlstring(L, bytes.data(), bytes.size());
                return Object::text(platform::text_from_utf8(bytes));
            }
            case 5: {
                // Zero to three equal bytes. Lua has no literal for data, so the bridge's own push
                // puts it on the stack.
                const Object data = Object::data(std::vector<std::uint8_t>(pick(4), std::uint8_t(pick(256))));
                platform::script_values::push(L, data);
                return data;
            }
            case 6:
            case 7: return chain(L, depth, valid);
            case 8: return array(L, depth, valid);
            default: return dictionary(L, depth, valid);
        }
    }

private:
    // Gives 0 to n - 1; n must not be zero.
    unsigned pick(unsigned n) { return unsigned(random_() % n); }

    // A run of single-item arrays, now and then past the limit.
    Object chain(lua_State* L, int depth, bool& valid) {
        // One chain in eight may be up to 2 * kMaxNesting - 1 long; the others have at most five
        // arrays, and a length of 0 is just the text.
        const int length = pick(8) == 0 ? int(pick(2 * kMaxNesting)) : int(pick(6));
        if (depth + length + 1 > kMaxNesting) valid = false;
        Object leaf = Object::text("leaf");
        lua_pushliteral(L, "leaf");
        // The value lies on top, so the new table is moved beneath it and then takes it as item 1,
        // which pops it. The stack does not grow with the length, and the object is wrapped in
        // step.
        for (int k = 0; k < length; ++k) {
            lua_createtable(L, 1, 0);
            lua_insert(L, -2);
            lua_rawseti(L, -2, 1);
            leaf = Object::array({leaf});
        }
        return leaf;
    }

    Object array(lua_State* L, int depth, bool& valid) {
        // The array is itself one level more than the tables around it, so an array at depth 0
        // counts as 1.
        if (depth + 1 > kMaxNesting) valid = false;
        const int n = int(pick(5));
        lua_createtable(L, n, 0);
        std::vector<Object> items;
        for (int k = 1; k <= n; ++k) {
            Object item = push(L, depth + 1, valid);
            if (lua_isnil(L, -1)) {  // a hole ends no sequence here: put text
                lua_pop(L, 1);
                lua_pushliteral(L, "hole");
                item = Object::text("hole");
            }
            // Takes the item off the stack, so the array is on top again for the next one.
            lua_rawseti(L, -2, k);
            items.push_back(item);
        }
        // Done after the items are in, so the table is filled while it is still plain.
        maybe_spoil(L, valid);
        return Object::array(std::move(items));
    }

    Object dictionary(lua_State* L, int depth, bool& valid) {
        if (depth + 1 > kMaxNesting) valid = false;
        const int n = 1 + int(pick(4));
        lua_createtable(L, 0, n);
        auto dict = std::make_shared<platform::DictionaryValue>();
        for (int k = 0; k < n; ++k) {
            const std::string key = "k" + std::to_string(k);
            Object item = push(L, depth + 1, valid);
            lua_setfield(L, -2, key.c_str());
            // A nil value stores nothing in a Lua table, so an empty object must not become an
            // entry here either.
            if (item) dict->set(Object::text(key), item);
        }
        if (dict->entries.empty()) {  // an empty table reads as an array
            maybe_spoil(L, valid);
            return Object::array({});
        }
        maybe_spoil(L, valid);
        return Object(dict);
    }

    // Now and then the table at the top refers to itself, or gets a
    // metatable that would run code.
    void maybe_spoil(lua_State* L, bool& valid) {
        // Two rolls in 40 spoil the table, so about one in 20 of those passed here must be
        // refused.
        const unsigned roll = pick(40);
        if (roll == 0) {
            lua_pushvalue(L, -1);
            lua_setfield(L, -2, "self");
            valid = false;
        } else if (roll == 1) {
            // raising is a Lua global that the running test has to set first. Were it nil,
            // setmetatable would attach nothing and the table would be accepted although valid is
            // false.
            lua_getglobal(L, "raising");
            lua_setmetatable(L, -2);
            valid = false;
        }
    }

    std::mt19937 random_;
};

// A byte that is no part of valid UTF-8 becomes the single unit 0xDC00 plus the byte, so E9 reads
// as DCE9, and going out it turns back into that byte. Valid sequences decode as usual: C3 A9 is
// one unit, 00E9.
TEST_F(ScriptValues, StringsThatAreNotUtf8CrossBothWaysByteForByte) {
    struct Case {
        std::string bytes;
        platform::Text units;  // what an operation that reads characters sees
    };
    const Case cases[] = {
        {"caf\xe9.jpg", u"caf\xDCE9.jpg"},
        {"\xff\xfe.JPG", u"\xDCFF\xDCFE.JPG"},
        {"ok\xc3\xa9.png", u"ok\u00e9.png"},
        {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
        {"\xc0\xaf", u"\xDCC0\xDCAF"},              // overlong
        {"/a/\xf0\x9f\x98", u"/a/\xDCF0\xDC9F\xDC98"},  // cut short
        {std::string("nul\0in", 6), std::u16string(u"nul\0in", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const int top = lua_gettop(L());
        lua_getglobal(L(), "ValueProbe");
        lua_getfield(L(), -1, "echo_");
        // The bytes are pushed directly with their length, so no Lua source has to spell them and
        // the sample with a NUL is not cut short.
        lua_pushlstring(L(), c.bytes.data(), c.bytes.size());
        ASSERT_EQ(lua_pcall(L(), 1, 1, 0), LUA_OK) << lua_tostring(L(), -1);
        ASSERT_NE(received().text_value(), nullptr);
        EXPECT_EQ(*received().text_value(), c.units);
        std::size_t length = 0;
        const char* back = lua_tolstring(L(), -1, &length);
        EXPECT_EQ(std::string(back, length), c.bytes);
        // A text made of the units goes out as the same bytes.
        lua_settop(L(), top);
        // The echoed text came from bytes; this one is made from units alone, so the bytes must be
        // worked out from them.
        ASSERT_EQ(platform::script_values::push(L(), Object::text(c.units)).failure,
                  platform::script_values::PushFailure::None);
        back = lua_tolstring(L(), -1, &length);
        EXPECT_EQ(std::string(back, length), c.bytes);
        lua_settop(L(), top);
    }
}

TEST_F(ScriptValues, AnAnswerHeldElsewhereKeepsItsItems) {
    // The answer's array is emptied as it is converted only when nothing
    // else holds it.
    const Object kept = Object::array({Object::text_from_bytes("a\xff"), Object::array({Object::text(u"b")})});
    // A second holder of the same array, so push_answer must leave the items in place.
    Object answer = kept;
    ASSERT_EQ(platform::script_values::push_answer(L(), answer).failure, platform::script_values::PushFailure::None);
    // The caller's object is given up even when the array is shared; only the contents are spared.
    EXPECT_TRUE(answer.is_null());
    EXPECT_TRUE(kept.equals(Object::array({Object::text(u"a\xDCFF"), Object::array({Object::text(u"b")})})));
    lua_rawgeti(L(), -1, 1);
    EXPECT_EQ(std::string(lua_tostring(L(), -1)), "a\xff");
    lua_pop(L(), 2);

    // Now nothing else holds the outer or the inner array, so both may be emptied during
    // conversion, and the inner text must still arrive.
    Object alone = Object::array({Object::text(u"x"), Object::array({Object::text(u"y")})});
    ASSERT_EQ(platform::script_values::push_answer(L(), alone).failure, platform::script_values::PushFailure::None);
    lua_rawgeti(L(), -1, 2);
    lua_rawgeti(L(), -1, 1);
    EXPECT_EQ(std::string(lua_tostring(L(), -1)), "y");
    // Three values are left: the text, the inner table and the outer one.
    lua_pop(L(), 3);
}

TEST_F(ScriptValues, RandomNestedValuesRoundTripOrAreRefused) {
    // Set here as well, so that the test does not depend on the metatable test having run before
    // it.
    ASSERT_EQ(run("raising = { __index = function() error('ran') end }"), "");
    // The seed is fixed unless the environment gives another, so ordinary runs repeat; text that
    // is not a number reads as 0.
    const char* given = std::getenv("IMAGEBATCH_FUZZ_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    RecordProperty("seed", std::to_string(seed));
    Generator generator(seed);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const int top = lua_gettop(L());
        lua_getglobal(L(), "ValueProbe");
        lua_getfield(L(), -1, "echo_");
        bool valid = true;
        // echo_ is already on the stack, so the generated value lands above it as its single
        // argument.
        const Object expected = generator.push(L(), 0, valid);
        // Cleared so that an object from the round before cannot pass for this one's.
        received() = Object();
        const bool ok = lua_pcall(L(), 1, 1, 0) == LUA_OK;
        // Checks both mistakes: a good value refused and a bad one accepted.
        EXPECT_EQ(ok, valid) << (ok ? "" : lua_tostring(L(), -1));
        if (ok && valid) {
            ++accepted;
            EXPECT_TRUE(received().equals(expected)) << platform::utf8_from_text(platform::describe(received()));
            // The answer goes back in and reads as the same object.
            const Object first = received();
            lua_getglobal(L(), "ValueProbe");
            lua_getfield(L(), -1, "echo_");
            // Above the first answer now lie ValueProbe and echo_, so the answer is at -3.
            lua_pushvalue(L(), -3);
            ASSERT_EQ(lua_pcall(L(), 1, 0, 0), LUA_OK) << lua_tostring(L(), -1);
            EXPECT_TRUE(received().equals(first));
        } else if (!ok) {
            ++refused;
            EXPECT_NE(std::string(lua_tostring(L(), -1)).find("NSInvalidArgumentException: echo::"), std::string::npos);
        }
        lua_settop(L(), top);
    }
    // Without both kinds the loop would prove only half of what it is for, so each must have come
    // up at least once.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace

TEST_F(ScriptValues, PackedTextsCrossAsTheirBytesAndStayWholeWhereHeldElsewhere) {
    // The extremes are an empty text, a byte that is not UTF-8, an embedded NUL and one text of
    // 300 KiB.
    std::vector<std::string> samples = {"", "caf\xe9", std::string("a\0b", 3), std::string(300 * 1024, 'x')};
    // The tails run from 0 to 96 characters, so the lengths keep changing; with the four above
    // there are 20004 texts.
    for (int k = 0; k < 20000; ++k) samples.push_back("/library/" + std::to_string(k) + std::string(std::size_t(k % 97), 'n'));
    platform::PackedTexts texts;
    for (const std::string& s : samples) texts.append(s);
    // Expects the table of texts on top of the stack and pops it when all match. An ASSERT in here
    // leaves only the lambda, not the test.
    auto expect_pushed = [&] {
        ASSERT_EQ(lua_rawlen(L(), -1), samples.size());
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // Lua counts from 1, so sample k is item k + 1.
            lua_rawgeti(L(), -1, lua_Integer(k + 1));
            std::size_t length = 0;
            const char* s = lua_tolstring(L(), -1, &length);
            ASSERT_EQ(std::string(s, length), samples[k]) << k;
            lua_pop(L(), 1);
        }
        lua_pop(L(), 1);
    };
    const Object kept = Object::packed_text_array(std::move(texts));
    Object answer = kept;
    ASSERT_EQ(platform::script_values::push_answer(L(), answer).failure, platform::script_values::PushFailure::None);
    expect_pushed();
    // Held elsewhere: pushed again, and still all there as objects.
    ASSERT_EQ(platform::script_values::push(L(), kept).failure, platform::script_values::PushFailure::None);
    expect_pushed();
    // After two conversions the shared array still gives all 20004 items.
    ASSERT_EQ(kept.as<platform::ArrayValue>()->items.size(), samples.size());

    // Alone, it lets go of its blocks as it goes; inside an array too.
    platform::PackedTexts again;
    // The first PackedTexts was moved into kept, so a second is filled from the same samples.
    for (const std::string& s : samples) again.append(s);
    Object alone = Object::array({Object::packed_text_array(std::move(again))});
    ASSERT_EQ(platform::script_values::push_answer(L(), alone).failure, platform::script_values::PushFailure::None);
    lua_rawgeti(L(), -1, 1);
    // Removes the outer table from beneath, so the texts are on top as expect_pushed needs and
    // nothing stays behind.
    lua_remove(L(), -2);
    expect_pushed();
}
