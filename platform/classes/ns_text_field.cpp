// NSTextField: a label or a one-line entry of a window.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Lets scripts hide a text field and set or read its text, by passing each call on to the
// ControlValue, which keeps the state. Setting nil clears the field, as it is turned into an empty
// text first.
struct NSTextFieldClass {
    static void setHidden(ControlValue& self, bool hidden) { self.set_hidden(hidden); }
    static void setStringValue(ControlValue& self, const std::optional<Text>& text) { self.set_string(text.value_or(Text())); }
    static std::optional<Text> stringValue(ControlValue& self) { return self.string(); }
};

}  // namespace

void register_ns_text_field(Runtime& rt) {
    Class& c = rt.define_class("NSTextField");
    c.add(instance_op("setHidden:", &NSTextFieldClass::setHidden));
    c.add(instance_op("setStringValue:", &NSTextFieldClass::setStringValue));
    c.add(instance_op("stringValue", &NSTextFieldClass::stringValue));
}

}  // namespace platform::classes
