// The binder: what each argument type accepts and refuses before the bound
// function runs, and what the kinds of answer become.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"

using platform::Argument;
using platform::ArgKind;
using platform::Object;
using platform::ResultKind;
using platform::Text;

namespace {

// A value class with instance operations of its own.
class Probe : public platform::Instance {
public:
    using Instance::Instance;
    Text last;
    void setLast(const Text& t) { last = t; }
};

// Plain static functions whose signatures the binder reads. Most alter their argument, so the
// answer shows that the function ran and which value it was given.
struct ProbeClass {
    static Text text(const Text& t) { return t + u"!"; }
    // Nil arrives as an empty optional and goes back as nil, which is described as "(null)".
    static std::optional<Text> optional(const std::optional<Text>& t) { return t; }
    static double number(double d) { return d * 2; }
    static bool flag(bool b) { return !b; }
    // Widening before the addition keeps the largest input from overflowing: 2147483647 gives
    // 2147483648.
    static std::int64_t integer(std::int32_t n) { return std::int64_t(n) + 1; }
    // Nil makes the wrapper false instead of raising. Its second template argument is the wording
    // that appears in the refusal, "array:: an array is needed".
    static Object array(const platform::Maybe<platform::ArrayValue, "an array">& list) {
        return list ? Object::integer(std::int64_t(list.value->items.size())) : Object::text("none");
    }
    // The leading Probe& is filled from the receiver and is not counted as an argument, so this
    // binds as an instance operation with an empty argument list.
    static Text last(Probe& self) { return self.last; }
};

platform::Class& probe_class() {
    // The static local runs the definition once, so each test can call this function without
    // defining the class or adding its operations again.
    static platform::Class& c = [] () -> platform::Class& {
        platform::Class& cls = platform::Runtime::shared().define_class("BinderProbe");
        // "new" must produce a Probe and not a plain Instance, because the instance operations
        // below need a Probe as their receiver.
        cls.allocate = [](const platform::Class& k) { return Object(std::make_shared<Probe>(k)); };
        cls.add(platform::class_op("text:", &ProbeClass::text));
        cls.add(platform::class_op("optional:", &ProbeClass::optional));
        cls.add(platform::class_op("number:", &ProbeClass::number));
        cls.add(platform::class_op("flag:", &ProbeClass::flag));
        cls.add(platform::class_op("integer:", &ProbeClass::integer));
        cls.add(platform::class_op("array:", &ProbeClass::array));
        cls.add(platform::instance_op("setLast:", &Probe::setLast));
        cls.add(platform::instance_op("last", &ProbeClass::last));
        return cls;
    }();
    return c;
}

Object send(const Object& receiver, const char* selector, Object argument) {
    // The span points at this local, which therefore has to outlive the call. The second member is
    // the integer slot and stays 0 because these operations take objects.
    const Argument a{std::move(argument), 0};
    return platform::Runtime::shared().send(receiver, selector, std::span<const Argument>(&a, 1));
}

std::string shown(const Object& o) { return platform::utf8_from_text(platform::describe(o)); }

TEST(Binder, KindsAreDeducedFromTheFunction) {
    const platform::Class& c = probe_class();
    // One expected signature: setLast: returns void and so must give Nothing, while std::int32_t
    // must give the Int kind rather than Object.
    struct Row {
        const char* selector;
        platform::OpKind kind;
        std::vector<ArgKind> args;
        ResultKind result;
    };
    const Row rows[] = {
        {"text:", platform::OpKind::Class, {ArgKind::Object}, ResultKind::Object},
        {"integer:", platform::OpKind::Class, {ArgKind::Int}, ResultKind::Object},
        {"setLast:", platform::OpKind::Instance, {ArgKind::Object}, ResultKind::Nothing},
        {"last", platform::OpKind::Instance, {}, ResultKind::Object},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.selector);
        const platform::Method* m = c.find(r.kind, r.selector);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->args, r.args);
        EXPECT_EQ(m->result, r.result);
    }
}

TEST(Binder, EachArgumentTypeTakesItsKindAndRefusesOthers) {
    const Object cls = platform::Runtime::shared().class_object(probe_class());
    struct Case {
        const char* selector;
        Object argument;
        std::string answer;  // empty: raises `error`
        std::string error;
    };
    const Object list = Object::array({Object::integer(1), Object::integer(2)});
    // Truth follows the number, and flag: negates it: 3 counts as true and answers "0", while nil
    // counts as false and answers "1". Nil is refused by text: and number: but accepted by
    // optional:, flag: and array:.
    const Case cases[] = {
        {"text:", Object::text("a"), "a!", ""},
        {"text:", Object::mutable_text(u"m"), "m!", ""},
        {"text:", Object(), "", "NSInvalidArgumentException: text:: nil argument"},
        {"text:", Object::integer(1), "", "unrecognized selector"},
        {"optional:", Object(), "(null)", ""},
        {"optional:", Object::text("b"), "b", ""},
        {"optional:", Object::integer(1), "", "unrecognized selector"},
        {"number:", Object::floating(1.25), "2.5", ""},
        {"number:", Object(), "", "number:: a number is needed"},
        {"number:", Object::text("1"), "", "number:: a number is needed"},
        {"flag:", Object(), "1", ""},
        {"flag:", Object::integer(3), "0", ""},
        {"flag:", Object::text("yes"), "", "flag:: a boolean is needed"},
        {"array:", Object(), "none", ""},
        {"array:", list, "2", ""},
        {"array:", Object::text("x"), "", "array:: an array is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " " + shown(c.argument));
        // An empty answer marks a case that must raise, so a row cannot expect empty text as its
        // result.
        if (c.answer.empty()) {
            try {
                send(cls, c.selector, c.argument);
                // Reached only when the send returned normally; the failure is recorded and the
                // remaining cases still run.
                ADD_FAILURE() << "no error";
            } catch (const platform::Exception& e) {
                // Matching a part of the message lets a row name just the reason, such as
                // "unrecognized selector", without the full wording.
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(shown(send(cls, c.selector, c.argument)), c.answer);
        }
    }
    // Int arguments arrive as read by the bridge.
    const Argument seven{Object(), 7};
    // The value is taken from the integer slot, so the empty object beside it does not matter: 7 +
    // 1 is described as "8".
    EXPECT_EQ(shown(platform::Runtime::shared().send(cls, "integer:", std::span<const Argument>(&seven, 1))), "8");
}

TEST(Binder, InstanceOperationsReachTheirReceiverAndNoOtherKind) {
    const Object cls = platform::Runtime::shared().class_object(probe_class());
    const Object probe = platform::Runtime::shared().send(cls, "new");
    send(probe, "setLast:", Object::text("kept"));
    EXPECT_EQ(shown(platform::Runtime::shared().send(probe, "last")), "kept");
    // The same operation found on another kind of receiver refuses it.
    const platform::Method* m = probe_class().find(platform::OpKind::Instance, "last");
    ASSERT_TRUE(m);
    // Calling the implementation directly skips the lookup by class, so the refusal has to come
    // from the bound function's own check of its receiver.
    EXPECT_THROW(m->implementation(Object::text("not a probe"), {}), platform::Exception);
}

}  // namespace
