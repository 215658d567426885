// NSSavePanel: the settings of a modal save panel, run through the panels'
// driver (platform/panels.h).
#include "platform/classes/ns_view.h"
#include "platform/classes/platform_classes.h"
#include "platform/url.h"

namespace platform::classes {

namespace {

struct NSSavePanelClass {
    static Object savePanel() { return panels::save_panel(); }
    static void setCanCreateDirectories(PanelValue& self, bool on) { self.can_create_directories = on; }
    static void setAllowsOtherFileTypes(PanelValue& self, bool on) { self.allows_other_file_types = on; }
    static void setShowsHiddenFiles(PanelValue& self, bool on) { self.shows_hidden_files = on; }
    static void setTreatsFilePackagesAsDirectories(PanelValue& self, bool on) { self.treats_file_packages_as_directories = on; }
    static void setAllowedFileTypes(PanelValue& self, const Maybe<ArrayValue, "an array">& list) {
        if (!list) {
            self.set_allowed_file_types(std::nullopt);
            return;
        }
        std::vector<Text> types;
        for (const Object& item : list.value->items) {
            const Text* t = require_text(item, "setAllowedFileTypes:");
            if (!t) binding::raise_kind("setAllowedFileTypes:", "nil argument");
            types.push_back(*t);
        }
        self.set_allowed_file_types(std::move(types));
    }
    static void setNameFieldStringValue(PanelValue& self, const std::optional<Text>& name) {
        self.name_field = name.value_or(Text());
    }
    static void setDirectoryURL(PanelValue& self, const Maybe<URLValue, "a URL">& folder) { self.directory_url = folder.object; }
    static void setAccessoryView(const Object& self, const Maybe<ViewValue, "a view">& view) {
        auto* panel = self.as<PanelValue>();
        if (!panel) raise_unrecognized(self, "setAccessoryView:");
        panel->accessory_view = view.object;
        note_view_shown_in(view.object, self);
    }
    static std::int64_t runModal(PanelValue& self) { return self.run_modal(); }
    static Object URL(PanelValue& self) { return self.url(); }
};

}  // namespace

void register_ns_save_panel(Runtime& rt) {
    Class& c = rt.define_class("NSSavePanel");
    c.add(class_op("savePanel", &NSSavePanelClass::savePanel));
    c.add(instance_op("setCanCreateDirectories:", &NSSavePanelClass::setCanCreateDirectories));
    c.add(instance_op("setAllowsOtherFileTypes:", &NSSavePanelClass::setAllowsOtherFileTypes));
    c.add(instance_op("setShowsHiddenFiles:", &NSSavePanelClass::setShowsHiddenFiles));
    c.add(instance_op("setTreatsFilePackagesAsDirectories:", &NSSavePanelClass::setTreatsFilePackagesAsDirectories));
    c.add(instance_op("setAllowedFileTypes:", &NSSavePanelClass::setAllowedFileTypes));
    c.add(instance_op("setNameFieldStringValue:", &NSSavePanelClass::setNameFieldStringValue));
    c.add(instance_op("setDirectoryURL:", &NSSavePanelClass::setDirectoryURL));
    c.add(instance_op("setAccessoryView:", &NSSavePanelClass::setAccessoryView));
    c.add(instance_op("runModal", &NSSavePanelClass::runModal));
    c.add(instance_op("URL", &NSSavePanelClass::URL));
}

}  // namespace platform::classes
