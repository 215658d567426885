// NSWindow: a window of an interface resource (platform/window_model.h).
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Lets scripts title, show, close and query a window by passing each call to its ControlValue. A
// nil title is set as an empty one.
struct NSWindowClass {
    static void setTitle(ControlValue& self, const std::optional<Text>& title) { self.set_title(title.value_or(Text())); }
    // The object argument is accepted because the selector takes one, but it has no effect on what
    // is shown.
    static void makeKeyAndOrderFront(ControlValue& self, const Object&) { self.present(); }
    static void close(ControlValue& self) { self.close(); }
    static bool isVisible(ControlValue& self) { return self.visible(); }
};

}  // namespace

void register_ns_window(Runtime& rt) {
    Class& c = rt.define_class("NSWindow");
    c.add(instance_op("setTitle:", &NSWindowClass::setTitle));
    c.add(instance_op("makeKeyAndOrderFront:", &NSWindowClass::makeKeyAndOrderFront));
    c.add(instance_op("close", &NSWindowClass::close));
    c.add(instance_op("isVisible", &NSWindowClass::isVisible));
}

}  // namespace platform::classes
