// NSTextView: a text area of a window; appended text scrolls into view.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Lets scripts replace, extend or read the text of a text area, each call going straight to the
// ControlValue that holds it. Nil becomes an empty text, so setString: with nil clears the area
// and appendString: with nil adds nothing.
struct NSTextViewClass {
    static void setString(ControlValue& self, const std::optional<Text>& text) { self.set_string(text.value_or(Text())); }
    static void appendString(ControlValue& self, const std::optional<Text>& text) { self.append_string(text.value_or(Text())); }
    static std::optional<Text> string(ControlValue& self) { return self.string(); }
};

}  // namespace

void register_ns_text_view(Runtime& rt) {
    Class& c = rt.define_class("NSTextView");
    c.add(instance_op("setString:", &NSTextViewClass::setString));
    c.add(instance_op("appendString:", &NSTextViewClass::appendString));
    c.add(instance_op("string", &NSTextViewClass::string));
}

}  // namespace platform::classes
