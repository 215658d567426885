// NSButton: push, check and toggle buttons of a window.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Passes a script's calls on to the ControlValue behind a button, which holds the title, the
// enabled flag and the state. Nothing is cached here, so each getter asks the control again.
struct NSButtonClass {
    static void setHidden(ControlValue& self, bool hidden) { self.set_hidden(hidden); }
    static std::optional<Text> title(ControlValue& self) { return self.title(); }
    // nil becomes an empty title, so set_title is always given a text; the getter, in contrast,
    // may answer nil.
    static void setTitle(ControlValue& self, const std::optional<Text>& title) { self.set_title(title.value_or(Text())); }
    static bool isEnabled(ControlValue& self) { return self.enabled(); }
    static void setEnabled(ControlValue& self, bool on) { self.set_enabled(on); }
    // The state is read as the number 1 or 0, although setState: takes a flag.
    static std::int64_t state(ControlValue& self) { return self.state() ? 1 : 0; }
    static void setState(ControlValue& self, bool on) { self.set_state(on); }
};

}  // namespace

void register_ns_button(Runtime& rt) {
    Class& c = rt.define_class("NSButton");
    c.add(instance_op("setHidden:", &NSButtonClass::setHidden));
    c.add(instance_op("title", &NSButtonClass::title));
    c.add(instance_op("setTitle:", &NSButtonClass::setTitle));
    c.add(instance_op("isEnabled", &NSButtonClass::isEnabled));
    c.add(instance_op("setEnabled:", &NSButtonClass::setEnabled));
    c.add(instance_op("state", &NSButtonClass::state));
    c.add(instance_op("setState:", &NSButtonClass::setState));
}

}  // namespace platform::classes
