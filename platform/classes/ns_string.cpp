// NSString: immutable texts; Lua strings arrive as these.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

struct NSStringClass {
    static Text stringWithString(const Text& text) { return text; }
    static std::int64_t length(const Object& self) { return std::int64_t(self.text_value()->size()); }
};

}  // namespace

void register_ns_string(Runtime& rt) {
    Class& c = rt.define_class("NSString");
    c.add(class_op("stringWithString:", &NSStringClass::stringWithString));
    c.add(instance_op("length", &NSStringClass::length));
}

}  // namespace platform::classes
