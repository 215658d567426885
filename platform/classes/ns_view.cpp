// NSView: a view of an interface resource, with its popups.
#include "platform/classes/ns_view.h"

#include <map>
#include <memory>

#include "platform/classes/platform_classes.h"
#include "platform/interface_resources.h"

namespace platform::classes {

namespace {

// Loads views from interface resources and lets a behaviour, looked up by the view's identifier,
// act on each one. The behaviour also gets a function that finds the view's panel later, through
// the links note_view_shown_in records. Both tables are made on first use, and a behaviour must be
// installed before the load, as views already loaded are not revisited.
std::map<std::string, ViewBehaviour>& behaviours() {
    static std::map<std::string, ViewBehaviour> table;
    return table;
}

// The panel each view was last given to. The view is kept weakly too, so a
// new view at a dead one's address finds no panel.
struct ViewLink {
    std::weak_ptr<Value> view, panel;
};

std::map<const Value*, ViewLink>& panel_of_view() {
    static std::map<const Value*, ViewLink> links;
    return links;
}

struct NSViewClass {
    static Object viewFromResourceIdentifier(const Text& resource, const Text& identifier) {
        const std::string file = interface_resources::path_of(utf8_from_text(resource));
        Object loaded = interface_resources::load_view(file, utf8_from_text(identifier));
        auto* view = loaded.as<ViewValue>();
        // Whatever is not a ViewValue, nil included, goes back to the script without a behaviour.
        if (!view) return loaded;
        if (auto it = behaviours().find(view->identifier); it != behaviours().end()) {
            // Only the address is captured, for comparing and never for following, so the function
            // neither keeps the view alive nor breaks when it is gone.
            const Value* key = view;
            it->second(*view, [key]() -> PanelValue* {
                auto& links = panel_of_view();
                auto link = links.find(key);
                if (link == links.end() || link->second.view.lock().get() != key) return nullptr;
                // The lock ends with this statement, so the caller gets a plain pointer that does
                // not keep the panel alive.
                return static_cast<PanelValue*>(link->second.panel.lock().get());
            });
        }
        return loaded;
    }
    static Object popupWithIdentifier(ViewValue& self, const Text& identifier) {
        return self.popup(utf8_from_text(identifier));
    }
};

}  // namespace

void set_view_behaviour(const std::string& identifier, ViewBehaviour behaviour) {
    behaviours()[identifier] = std::move(behaviour);
}

// A later call for the same view replaces its link. The panel has to be a PanelValue, because the
// lookup casts to that without checking.
void note_view_shown_in(const Object& view, const Object& panel) {
    if (view) panel_of_view()[view.get()] = ViewLink{view.shared(), panel.shared()};
}

void register_ns_view(Runtime& rt) {
    Class& c = rt.define_class("NSView");
    c.add(class_op("viewFromResource:identifier:", &NSViewClass::viewFromResourceIdentifier));
    c.add(instance_op("popupWithIdentifier:", &NSViewClass::popupWithIdentifier));
}

}  // namespace platform::classes
