// NSMutableString: a text that changes in place, so it stays a proxy.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

// Makes texts whose content a script can extend or replace while the object stays the same. Both
// changing methods write to the text of the receiver and answer nothing, so whoever holds the
// object sees the new content.
struct NSMutableStringClass {
    static Object stringWithString(const Text& text) { return Object::mutable_text(text); }
    static Object string() { return Object::mutable_text({}); }
    static void appendString(MutableTextValue& self, const Text& text) { self.text += text; }
    static void setString(MutableTextValue& self, const Text& text) { self.text = text; }
};

}  // namespace

void register_ns_mutable_string(Runtime& rt) {
    // NSString is named as the parent class, so only the makers and the changing methods are added
    // here.
    Class& c = rt.define_class("NSMutableString", "NSString");
    c.add(class_op("stringWithString:", &NSMutableStringClass::stringWithString));
    c.add(class_op("string", &NSMutableStringClass::string));
    c.add(instance_op("appendString:", &NSMutableStringClass::appendString));
    c.add(instance_op("setString:", &NSMutableStringClass::setString));
}

}  // namespace platform::classes
