// NSOpenPanel: a save panel's settings, and what may be chosen and how much.
#include "platform/classes/platform_classes.h"
#include "platform/panels.h"

namespace platform::classes {

namespace {

// Makes open panels and sets what may be chosen in them. The setters only store flags in the
// PanelValue, so they have to be called before the panel is run; afterwards URLs gives the choice
// as an array.
struct NSOpenPanelClass {
    static Object openPanel() { return panels::open_panel(); }
    static void setCanChooseFiles(PanelValue& self, bool on) { self.can_choose_files = on; }
    static void setCanChooseDirectories(PanelValue& self, bool on) { self.can_choose_directories = on; }
    static void setAllowsMultipleSelection(PanelValue& self, bool on) { self.allows_multiple_selection = on; }
    static Object URLs(PanelValue& self) { return Object::array(self.urls); }
};

}  // namespace

void register_ns_open_panel(Runtime& rt) {
    // NSSavePanel is named as the parent, which is where the shared settings and runModal are
    // defined.
    Class& c = rt.define_class("NSOpenPanel", "NSSavePanel");
    c.add(class_op("openPanel", &NSOpenPanelClass::openPanel));
    c.add(instance_op("setCanChooseFiles:", &NSOpenPanelClass::setCanChooseFiles));
    c.add(instance_op("setCanChooseDirectories:", &NSOpenPanelClass::setCanChooseDirectories));
    c.add(instance_op("setAllowsMultipleSelection:", &NSOpenPanelClass::setAllowsMultipleSelection));
    c.add(instance_op("URLs", &NSOpenPanelClass::URLs));
}

}  // namespace platform::classes
