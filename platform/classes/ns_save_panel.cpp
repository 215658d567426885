// NSSavePanel: the settings of a modal save panel, run through the panels'
// driver (platform/panels.h).
#include "platform/classes/ns_view.h"
#include "platform/classes/platform_classes.h"
#include "platform/url.h"

namespace platform::classes {

namespace {

// Collects a save panel's settings in a PanelValue, runs it and answers the URL. Most setters only
// store a value, so they have to come before runModal, and URL is to be read after it. Open panels
// name this class as their parent, so a change here reaches them too. One method stands apart: it
// prepares a panel that the script never holds.
struct NSSavePanelClass {
    static Object savePanel() { return panels::save_panel(); }
    static void setCanCreateDirectories(PanelValue& self, bool on) { self.can_create_directories = on; }
    static void setAllowsOtherFileTypes(PanelValue& self, bool on) { self.allows_other_file_types = on; }
    static void setShowsHiddenFiles(PanelValue& self, bool on) { self.shows_hidden_files = on; }
    static void setTreatsFilePackagesAsDirectories(PanelValue& self, bool on) { self.treats_file_packages_as_directories = on; }
    static void setAllowedFileTypes(PanelValue& self, const Maybe<ArrayValue, "an array">& list) {
        // nil passes on no list at all, which is kept distinct from an empty list: that one
        // reaches the same method as a vector without types.
        if (!list) {
            self.set_allowed_file_types(std::nullopt);
            return;
        }
        // The types are gathered before the panel is touched, so an item that raises leaves the
        // earlier setting in force.
        std::vector<Text> types;
        for (const Object& item : list.value->items) {
            const Text* t = require_text(item, "setAllowedFileTypes:");
            // A nil item is refused, since only nil in place of the whole list has a meaning.
            if (!t) binding::raise_kind("setAllowedFileTypes:", "nil argument");
            types.push_back(*t);
        }
        self.set_allowed_file_types(std::move(types));
    }
    static void setNameFieldStringValue(PanelValue& self, const std::optional<Text>& name) {
        self.name_field = name.value_or(Text());
    }
    // The URL object itself is stored, not a text or path taken from it.
    static void setDirectoryURL(PanelValue& self, const Maybe<URLValue, "a URL">& folder) { self.directory_url = folder.object; }
    // The receiver comes as an Object and not as a PanelValue, because the note below needs the
    // object. The kind of the receiver therefore has to be checked by hand here.
    static void setAccessoryView(const Object& self, const Maybe<ViewValue, "a view">& view) {
        auto* panel = self.as<PanelValue>();
        if (!panel) raise_unrecognized(self, "setAccessoryView:");
        panel->accessory_view = view.object;
        // Besides being stored in the panel, the view is noted as shown in it; both must be done
        // for each new view, or the two records would disagree.
        note_view_shown_in(view.object, self);
    }
    static std::int64_t runModal(PanelValue& self) { return self.run_modal(); }
    static Object URL(PanelValue& self) { return self.url(); }
    // What the panel says to the user, and its purpose (the start folder is
    // remembered per purpose); nil is the empty text.
    static void setTitle(PanelValue& self, const std::optional<Text>& t) { self.title = t.value_or(Text()); }
    static Text title(PanelValue& self) { return self.title; }
    static void setMessage(PanelValue& self, const std::optional<Text>& t) { self.message = t.value_or(Text()); }
    static Text message(PanelValue& self) { return self.message; }
    static void setPrompt(PanelValue& self, const std::optional<Text>& t) { self.prompt = t.value_or(Text()); }
    static Text prompt(PanelValue& self) { return self.prompt; }
    // The identifier is kept as UTF-8, unlike the title, message and prompt, so it is converted
    // both here and in its getter.
    static void setIdentifier(PanelValue& self, const std::optional<Text>& t) {
        self.identifier = utf8_from_text(t.value_or(Text()));
    }
    static Text identifier(PanelValue& self) { return text_from_utf8(self.identifier); }
    // For the panel that a toolbox operation makes: the script cannot reach it.
    static void prepareNextPanel(const std::optional<Text>& title, const std::optional<Text>& purpose) {
        panels::set_next_panel(title.value_or(Text()), utf8_from_text(purpose.value_or(Text())));
    }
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
    c.add(instance_op("setTitle:", &NSSavePanelClass::setTitle));
    c.add(instance_op("title", &NSSavePanelClass::title));
    c.add(instance_op("setMessage:", &NSSavePanelClass::setMessage));
    c.add(instance_op("message", &NSSavePanelClass::message));
    c.add(instance_op("setPrompt:", &NSSavePanelClass::setPrompt));
    c.add(instance_op("prompt", &NSSavePanelClass::prompt));
    c.add(instance_op("setIdentifier:", &NSSavePanelClass::setIdentifier));
    c.add(instance_op("identifier", &NSSavePanelClass::identifier));
    // Registered on the class, since there is no panel object yet to receive the call.
    c.add(class_op("prepareNextPanelWithTitle:identifier:", &NSSavePanelClass::prepareNextPanel));
}

}  // namespace platform::classes
