// NSBox: a box of a window that shows one of the pages given to it (a
// task's form, say), and that may take files dropped from a file manager.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

struct NSBoxClass {
    static void setContentView(ControlValue& self, const Object& view) {
        if (auto* page = dynamic_cast<ControlValue*>(view.get())) self.set_content_view(*page);
    }
    static void setHidden(ControlValue& self, bool hidden) { self.set_hidden(hidden); }
    static void setDropAction(ControlValue& self, const Text& selector) {
        self.accept_dropped_files(utf8_from_text(selector));
    }
};

}  // namespace

void register_ns_box(Runtime& rt) {
    Class& c = rt.define_class("NSBox");
    c.add(instance_op("setContentView:", &NSBoxClass::setContentView));
    c.add(instance_op("setHidden:", &NSBoxClass::setHidden));
    c.add(instance_op("setDropAction:", &NSBoxClass::setDropAction));
}

}  // namespace platform::classes
