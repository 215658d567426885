/*
 * Finds and runs operations by selector. A Runtime owns the classes, their class objects and the
 * protocols in maps keyed by name; its constructor fills in the root class, and define_class hangs
 * further classes below it. A send goes from the receiver to its class, then up the superclass
 * chain to a Method, whose implementation is called with the arguments. The binding functions read
 * numbers and flags out of those arguments and raise when the kind is wrong.
 */
#include "platform/runtime.h"

#include <cstdio>


namespace platform {

// The nearest class wins, so a subclass overrides by adding the same selector. Class and instance
// operations sit in separate tables, and a miss in one never falls back to the other.
const Method* Class::find(OpKind kind, std::string_view selector) const {
    for (const Class* c = this; c; c = c->superclass_) {
        const auto& table = kind == OpKind::Class ? c->class_methods_ : c->instance_methods_;
        if (auto it = table.find(selector); it != table.end()) return &it->second;
    }
    return nullptr;
}

bool Class::is_kind_of(const Class& other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

// Adding a selector again replaces the earlier operation of that kind in this class.
void Class::add(Method method) {
    auto& table = method.kind == OpKind::Class ? class_methods_ : instance_methods_;
    // Copied before the move below, which empties the method's own selector.
    std::string key = method.selector;
    table.insert_or_assign(std::move(key), std::move(method));
}

// Compares names, not Protocol addresses, and counts what a superclass has adopted.
bool Class::conforms_to(std::string_view protocol) const {
    for (const Class* c = this; c; c = c->superclass_)
        for (const Protocol* p : c->protocols_)
            if (p->name == protocol) return true;
    return false;
}

Text Instance::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return text_from_utf8("<" + isa.name() + ": " + buf + ">");
}

// For example, "isEqual:" gives 1 and "description" gives 0.
std::size_t selector_arity(std::string_view selector) {
    std::size_t n = 0;
    for (char c : selector) n += c == ':';
    return n;
}

namespace binding {

void raise_kind(std::string_view selector, std::string_view what) {
    throw Exception(kInvalidArgumentException, std::string(selector) + ": " + std::string(what));
}

double ArgTraits<double>::get(const Argument& a, std::string_view selector) {
    if (auto* n = a.object.as<NumberValue>()) return n->as_double();
    raise_kind(selector, "a number is needed");
}

// Nil is settled as false before the number check, which would otherwise end in the raise. The
// comparison is made as a double, so 0.5 is true.
bool ArgTraits<bool>::get(const Argument& a, std::string_view selector) {
    if (!a.object) return false;
    if (auto* n = a.object.as<NumberValue>()) return n->as_double() != 0;
    raise_kind(selector, "a boolean is needed");
}

}  // namespace binding

namespace {

Method method(std::string selector, OpKind kind, std::vector<ArgKind> args, Implementation impl) {
    return Method{std::move(selector), kind, std::move(args), ResultKind::Object, std::move(impl)};
}

}  // namespace

Runtime::Runtime() {
    // The root class: making instances, and what every object answers.
    Class& root = *classes_.emplace("NSObject", std::make_unique<Class>("NSObject", nullptr)).first->second;
    // ClassValue keeps a reference to the class. It stays valid as the map grows because each
    // Class is held through a unique_ptr.
    class_objects_.emplace("NSObject", Object(std::make_shared<ClassValue>(root)));
    root.add(method("alloc", OpKind::Class, {}, [](const Object& self, std::span<const Argument>) -> Object {
        const Class& cls = self.as<ClassValue>()->cls;
        // The allocate looked at is that of the receiving class alone; it is not inherited, so a
        // subclass needs its own.
        if (!cls.allocate) throw Exception(kInvalidArgumentException, "*** +[" + cls.name() + " alloc]: cannot make an instance of this class");
        return cls.allocate(cls);
    }));
    // Both steps go through send, so a subclass's own alloc or init is used.
    root.add(method("new", OpKind::Class, {}, [this](const Object& self, std::span<const Argument>) -> Object {
        return send(send(self, "alloc"), "init");
    }));
    root.add(method("class", OpKind::Class, {}, [](const Object& self, std::span<const Argument>) { return self; }));
    root.add(method("description", OpKind::Class, {}, [](const Object& self, std::span<const Argument>) {
        return Object::text(self.get()->description());
    }));
    root.add(method("conformsToProtocol:", OpKind::Class, {ArgKind::Object}, [](const Object& self, std::span<const Argument> a) {
        const Text* name = a[0].object.text_value();
        return Object::boolean(name && self.as<ClassValue>()->cls.conforms_to(utf8_from_text(*name)));
    }));
    // The receiver is a class, but the search is in its instance table. An argument without a text
    // answers false instead of raising.
    root.add(method("instancesRespondToSelector:", OpKind::Class, {ArgKind::Object}, [](const Object& self, std::span<const Argument> a) {
        const Text* sel = a[0].object.text_value();
        return Object::boolean(sel && self.as<ClassValue>()->cls.find(OpKind::Instance, utf8_from_text(*sel)));
    }));
    root.add(method("init", OpKind::Instance, {}, [](const Object& self, std::span<const Argument>) { return self; }));
    root.add(method("description", OpKind::Instance, {}, [](const Object& self, std::span<const Argument>) {
        return Object::text(describe(self));
    }));
    root.add(method("isEqual:", OpKind::Instance, {ArgKind::Object}, [](const Object& self, std::span<const Argument> a) {
        return Object::boolean(self.equals(a[0].object));
    }));
    root.add(method("respondsToSelector:", OpKind::Instance, {ArgKind::Object}, [this](const Object& self, std::span<const Argument> a) {
        const Text* sel = a[0].object.text_value();
        return Object::boolean(sel && lookup(self, utf8_from_text(*sel)) != nullptr);
    }));
    root.add(method("className", OpKind::Instance, {}, [](const Object& self, std::span<const Argument>) {
        return Object::text(self.get()->class_name());
    }));
}

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

// A known name returns the existing class unchanged, and `superclass` is then ignored. Define the
// superclass first: an unknown one is found as null, which leaves the new class without the
// inherited alloc and init.
Class& Runtime::define_class(const std::string& name, const std::string& superclass) {
    if (auto it = classes_.find(name); it != classes_.end()) return *it->second;
    const Class* super = find_class(superclass);
    auto& slot = classes_[name];
    slot = std::make_unique<Class>(name, super);
    class_objects_[name] = Object(std::make_shared<ClassValue>(*slot));
    return *slot;
}

std::vector<const Class*> Runtime::classes() const {
    std::vector<const Class*> out;
    for (const auto& [name, cls] : classes_) out.push_back(cls.get());
    return out;
}

const Class* Runtime::find_class(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

Object Runtime::class_object(const Class& cls) const {
    auto it = class_objects_.find(cls.name());
    return it == class_objects_.end() ? Object() : it->second;
}

// Defining a name again destroys the earlier Protocol, and classes keep the plain pointers given
// to adopt, so a protocol should be final before it is adopted.
Protocol& Runtime::define_protocol(Protocol protocol) {
    std::string name = protocol.name;
    auto& slot = protocols_[name];
    slot = std::make_unique<Protocol>(std::move(protocol));
    return *slot;
}

const Protocol* Runtime::find_protocol(std::string_view name) const {
    auto it = protocols_.find(name);
    return it == protocols_.end() ? nullptr : it->second.get();
}

const Class* Runtime::class_of(const Object& receiver, bool& is_class) const {
    is_class = false;
    if (!receiver) return nullptr;
    // Must come before the lookup by name: a ClassValue's class_name() is that of the class it
    // stands for, so it would otherwise be taken for an instance of it.
    if (auto* c = receiver.as<ClassValue>()) {
        is_class = true;
        return &c->cls;
    }
    if (auto* i = dynamic_cast<const Instance*>(receiver.get())) return &i->isa;
    // Other values are matched by name; null when no class of that name is registered.
    return find_class(receiver.get()->class_name());
}

const Method* Runtime::lookup(const Object& receiver, std::string_view selector) const {
    bool is_class = false;
    const Class* cls = class_of(receiver, is_class);
    return cls ? cls->find(is_class ? OpKind::Class : OpKind::Instance, selector) : nullptr;
}

// A nil receiver has no class, so it raises as unrecognized rather than answering nil.
Object Runtime::send(const Object& receiver, std::string_view selector, std::span<const Argument> args) const {
    bool is_class = false;
    const Class* cls = class_of(receiver, is_class);
    const Method* m = cls ? cls->find(is_class ? OpKind::Class : OpKind::Instance, selector) : nullptr;
    if (!m) raise_unrecognized(receiver, selector, is_class);
    // Bound implementations index the arguments without a check of their own, so the count has to
    // match before the call.
    if (args.size() != m->args.size())
        throw Exception(kInvalidArgumentException, std::string(selector) + ": wrong number of arguments");
    return m->implementation(receiver, args);
}

}  // namespace platform
