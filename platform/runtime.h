#pragma once
// Classes known by name, and operations found by their exact selector.
// Every value's class comes from its class_name(); instances of registered
// classes carry their class directly.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/objects.h"
#include "platform/system_path.h"

namespace platform {

enum class OpKind { Class, Instance };
// Target: a script object (an instance of a script class) that the operation
// keeps to call back, such as the owner of a window; it arrives in
// Argument::object as a ScriptObjectValue, or null for nil.
enum class ArgKind { Object, Int, Target };
enum class ResultKind { Nothing, Object };

struct Argument {
    Object object;
    std::int32_t integer = 0;
};

class Class;

using Implementation = std::function<Object(const Object& self, std::span<const Argument> args)>;

struct Method {
    std::string selector;  // colons included: one per argument
    OpKind kind;
    std::vector<ArgKind> args;
    ResultKind result;
    Implementation implementation;
};

struct Protocol {
    std::string name;
    std::vector<std::string> required;
    std::vector<std::string> optional;
};

class Class {
public:
    Class(std::string name, const Class* superclass) : name_(std::move(name)), superclass_(superclass) {}

    const std::string& name() const { return name_; }
    const Class* superclass() const { return superclass_; }
    // Looks in this class, then up the superclass chain.
    const Method* find(OpKind kind, std::string_view selector) const;
    bool is_kind_of(const Class& other) const;

    void add(Method method);
    void adopt(const Protocol* protocol) { protocols_.push_back(protocol); }
    const std::vector<const Protocol*>& protocols() const { return protocols_; }
    bool conforms_to(std::string_view protocol) const;

    // Makes a new instance with every field null; unset for classes that
    // cannot be instantiated.
    std::function<Object(const Class&)> allocate;

private:
    std::string name_;
    const Class* superclass_;
    std::map<std::string, Method, std::less<>> class_methods_;
    std::map<std::string, Method, std::less<>> instance_methods_;
    std::vector<const Protocol*> protocols_;
};

// A class as an object, so it can receive class operations.
class ClassValue : public Value {
public:
    explicit ClassValue(const Class& c) : cls(c) {}
    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return cls.name(); }
    Text description() const override { return text_from_utf8(cls.name()); }
    const Class& cls;
};

// Base of every instance of a registered class.
class Instance : public Value {
public:
    explicit Instance(const Class& c) : isa(c) {}
    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return isa.name(); }
    Text description() const override;  // "<cToolBox: 0x...>"
    // Interface resources connect their objects to an instance's outlets by
    // name; false when the instance has no outlet of that name.
    virtual bool set_outlet(std::string_view /*name*/, const Object& /*value*/) { return false; }
    const Class& isa;
};

class Runtime {
public:
    static Runtime& shared();

    Class& define_class(const std::string& name, const std::string& superclass = "NSObject");
    const Class* find_class(std::string_view name) const;
    Object class_object(const Class& cls) const;
    Protocol& define_protocol(Protocol protocol);
    const Protocol* find_protocol(std::string_view name) const;
    std::vector<const Class*> classes() const;

    // The class that answers selectors for this receiver, and whether the
    // receiver is the class itself.
    const Class* class_of(const Object& receiver, bool& is_class) const;
    const Method* lookup(const Object& receiver, std::string_view selector) const;
    // Sends a selector: raises the platform's unrecognized-selector error
    // when the receiver's kind has no such operation.
    Object send(const Object& receiver, std::string_view selector, std::span<const Argument> args = {}) const;

private:
    Runtime();
    std::map<std::string, std::unique_ptr<Class>, std::less<>> classes_;
    std::map<std::string, Object, std::less<>> class_objects_;
    std::map<std::string, std::unique_ptr<Protocol>, std::less<>> protocols_;
};

// Number of arguments a selector takes: one per colon.
std::size_t selector_arity(std::string_view selector);

// ---- binding C++ functions as operations ----
//
// Every script-visible operation is declared once, from a C++ function and
// its selector; the argument kinds the bridge reads, the arity and the kind
// of answer are deduced from the function's type:
//   c.add(class_op("fileURLWithPath:", &NSURLClass::fileURLWithPath));
//   c.add(instance_op("path", &NSURLClass::path));    // free: R f(URLValue& self, ...)
//   c.add(instance_op("hMoveFileTo::", &cNSFileHandling::hMoveFileTo));  // a member
// An argument's C++ type says what it accepts; a value of another kind
// raises NSInvalidArgumentException before the function runs:
//   Object / const Object&   anything, null included
//   std::int32_t             an int argument
//   const Text& / Text       a text; nil raises
//   std::optional<Text>      a text or nil
//   const SystemPath&        a text as the kernel reads it, for a path that
//                            goes to the file system as it is: a text held
//                            as bytes stays undecoded; nil raises
//   std::optional<SystemPath>  the same, or nil
//   double                   a number; nil raises
//   bool                     a number read as a flag; nil is false
//   Target                   a script object or nil, kept to call back
//   Maybe<T, "a T">          nil, or an object of value class T
// Answers: void (nothing), Object, Text, std::optional<Text> (nil when
// empty), bool, double and integers.

// A script object handed to an operation to call back (the owner of a
// window, say); a ScriptObjectValue, or null for nil.
struct Target {
    Object object;
};

// For messages in template arguments: Maybe<URLValue, "a URL">.
template <std::size_t N>
struct FixedText {
    constexpr FixedText(const char (&s)[N]) {
        for (std::size_t k = 0; k < N; ++k) chars[k] = s[k];
    }
    char chars[N];
};

// An optional object of one value class: nil, or an object of class T.
template <class T, FixedText Name>
struct Maybe {
    Object object;
    T* value = nullptr;
    explicit operator bool() const { return value != nullptr; }
};

namespace binding {

[[noreturn]] void raise_kind(std::string_view selector, std::string_view what);

template <class T> struct ArgTraits;
template <> struct ArgTraits<const Object&> {
    static constexpr ArgKind kind = ArgKind::Object;
    static const Object& get(const Argument& a, std::string_view) { return a.object; }
};
template <> struct ArgTraits<Object> : ArgTraits<const Object&> {};
template <> struct ArgTraits<std::int32_t> {
    static constexpr ArgKind kind = ArgKind::Int;
    static std::int32_t get(const Argument& a, std::string_view) { return a.integer; }
};
template <> struct ArgTraits<const Text&> {
    static constexpr ArgKind kind = ArgKind::Object;
    static const Text& get(const Argument& a, std::string_view selector) {
        const Text* t = require_text(a.object, selector);
        if (!t) raise_kind(selector, "nil argument");
        return *t;
    }
};
template <> struct ArgTraits<Text> : ArgTraits<const Text&> {};
template <> struct ArgTraits<std::optional<Text>> {
    static constexpr ArgKind kind = ArgKind::Object;
    static std::optional<Text> get(const Argument& a, std::string_view selector) {
        const Text* t = require_text(a.object, selector);
        return t ? std::optional<Text>(*t) : std::nullopt;
    }
};
template <> struct ArgTraits<const std::optional<Text>&> : ArgTraits<std::optional<Text>> {};
// Views the argument's bytes, which the arguments keep alive for the call.
template <> struct ArgTraits<std::optional<SystemPath>> {
    static constexpr ArgKind kind = ArgKind::Object;
    static std::optional<SystemPath> get(const Argument& a, std::string_view selector) {
        return require_path(a.object, selector);
    }
};
template <> struct ArgTraits<const std::optional<SystemPath>&> : ArgTraits<std::optional<SystemPath>> {};
template <> struct ArgTraits<SystemPath> {
    static constexpr ArgKind kind = ArgKind::Object;
    static SystemPath get(const Argument& a, std::string_view selector) {
        std::optional<SystemPath> path = require_path(a.object, selector);
        if (!path) raise_kind(selector, "nil argument");
        return std::move(*path);
    }
};
template <> struct ArgTraits<const SystemPath&> : ArgTraits<SystemPath> {};
template <> struct ArgTraits<double> {
    static constexpr ArgKind kind = ArgKind::Object;
    static double get(const Argument& a, std::string_view selector);
};
template <> struct ArgTraits<bool> {
    static constexpr ArgKind kind = ArgKind::Object;
    static bool get(const Argument& a, std::string_view selector);
};
template <> struct ArgTraits<Target> {
    static constexpr ArgKind kind = ArgKind::Target;
    static Target get(const Argument& a, std::string_view) { return {a.object}; }
};
template <> struct ArgTraits<const Target&> : ArgTraits<Target> {};
template <class T, FixedText Name> struct ArgTraits<Maybe<T, Name>> {
    static constexpr ArgKind kind = ArgKind::Object;
    static Maybe<T, Name> get(const Argument& a, std::string_view selector) {
        if (!a.object) return {};
        T* value = a.object.as<T>();
        if (!value) raise_kind(selector, std::string(Name.chars) + " is needed");
        return {a.object, value};
    }
};
template <class T, FixedText Name> struct ArgTraits<const Maybe<T, Name>&> : ArgTraits<Maybe<T, Name>> {};

template <class R> struct ResultTraits {
    static constexpr ResultKind kind = ResultKind::Object;
    static Object make(R r) {
        if constexpr (std::is_same_v<R, Object>) return r;
        else if constexpr (std::is_same_v<R, Text>) return Object::text(std::move(r));
        else if constexpr (std::is_same_v<R, std::optional<Text>>) return r ? Object::text(std::move(*r)) : Object();
        else if constexpr (std::is_same_v<R, bool>) return Object::boolean(r);
        else if constexpr (std::is_floating_point_v<R>) return Object::floating(double(r));
        else return Object::integer(std::int64_t(r));
    }
};
template <> struct ResultTraits<void> { static constexpr ResultKind kind = ResultKind::Nothing; };

template <class R, class... A, class F, std::size_t... I>
Object invoke(const F& f, std::span<const Argument> args, std::string_view selector, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(ArgTraits<A>::get(args[I], selector)...);
        return {};
    } else {
        return ResultTraits<R>::make(f(ArgTraits<A>::get(args[I], selector)...));
    }
}

template <class R, class... A>
Method method(std::string selector, OpKind kind) {
    return Method{std::move(selector), kind, {ArgTraits<A>::kind...}, ResultTraits<R>::kind, {}};
}

}  // namespace binding

// A class operation from a plain (or static member) function.
template <class R, class... A>
Method class_op(std::string selector, R (*fn)(A...)) {
    Method m = binding::method<R, A...>(selector, OpKind::Class);
    m.implementation = [fn, selector](const Object&, std::span<const Argument> args) -> Object {
        return binding::invoke<R, A...>(fn, args, selector, std::index_sequence_for<A...>{});
    };
    return m;
}

// An instance operation from a member function of the instance's C++ class.
template <class C, class R, class... A>
Method instance_op(std::string selector, R (C::*fn)(A...)) {
    Method m = binding::method<R, A...>(selector, OpKind::Instance);
    m.implementation = [fn, selector](const Object& self, std::span<const Argument> args) -> Object {
        C* receiver = self.as<C>();
        if (!receiver) raise_unrecognized(self, selector);
        auto call = [receiver, fn](A... a) -> R { return (receiver->*fn)(std::forward<A>(a)...); };
        return binding::invoke<R, A...>(call, args, selector, std::index_sequence_for<A...>{});
    };
    return m;
}

// An instance operation from a function whose first parameter is the
// receiver: a value class's reference, or the object itself.
template <class C, class R, class... A>
Method instance_op(std::string selector, R (*fn)(C&, A...)) {
    Method m = binding::method<R, A...>(selector, OpKind::Instance);
    m.implementation = [fn, selector](const Object& self, std::span<const Argument> args) -> Object {
        C* receiver = self.as<C>();
        if (!receiver) raise_unrecognized(self, selector);
        auto call = [receiver, fn](A... a) -> R { return fn(*receiver, std::forward<A>(a)...); };
        return binding::invoke<R, A...>(call, args, selector, std::index_sequence_for<A...>{});
    };
    return m;
}
template <class R, class... A>
Method instance_op(std::string selector, R (*fn)(const Object&, A...)) {
    Method m = binding::method<R, A...>(selector, OpKind::Instance);
    m.implementation = [fn, selector](const Object& self, std::span<const Argument> args) -> Object {
        auto call = [&self, fn](A... a) -> R { return fn(self, std::forward<A>(a)...); };
        return binding::invoke<R, A...>(call, args, selector, std::index_sequence_for<A...>{});
    };
    return m;
}

}  // namespace platform
