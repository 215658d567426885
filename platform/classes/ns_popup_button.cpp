// NSPopUpButton: the items of a popup, as the platform keeps them: a title
// appears once (adding it again moves it to the end), and a popup with items
// shows one selected unless a script deselected it.
#include <algorithm>

#include "platform/classes/platform_classes.h"
#include "platform/views.h"

namespace platform::classes {

namespace {

// Tells whoever set the popup's changed hook that its items or selection were altered, and does
// nothing if no hook is set. The methods below keep titles and selected in step and call this
// last, so the hook finds both already updated. A selected of -1 means no item; otherwise it is an
// index into titles, counted from 0.
void changed(PopupButtonValue& popup) {
    if (popup.changed) popup.changed();
}

struct NSPopUpButtonClass {
    static Object titleOfSelectedItem(PopupButtonValue& self) { return self.title_of_selected_item(); }
    static bool isEnabled(PopupButtonValue& self) { return self.enabled; }
    static void setEnabled(PopupButtonValue& self, bool on) { self.set_enabled(on); }
    static void removeAllItems(PopupButtonValue& self) {
        self.titles.clear();
        self.selected = -1;
        changed(self);
    }
    static void addItemWithTitle(PopupButtonValue& self, const Text& title) {
        // An equal title is taken out first, so that the push below puts it at the end without a
        // duplicate.
        if (auto it = std::find(self.titles.begin(), self.titles.end(), title); it != self.titles.end()) {
            const int index = int(it - self.titles.begin());
            self.titles.erase(it);
            // Removing an item shifts those after it, so the selection has to follow. With A, B, C
            // and C selected (2), adding A again gives B, C, A and the index 1, still C. If the
            // moved title was itself selected, the selection is dropped and then falls to the
            // first item.
            if (self.selected == index)
                self.selected = -1;
            else if (self.selected > index)
                --self.selected;
        }
        self.titles.push_back(title);
        // This also ends a deselection made by a script: after index -1, the next title added
        // selects the first item, not the new one.
        if (self.selected < 0) self.selected = 0;
        changed(self);
    }
    static std::int64_t numberOfItems(PopupButtonValue& self) { return std::int64_t(self.titles.size()); }
    static std::int64_t indexOfSelectedItem(PopupButtonValue& self) {
        // The stored index is checked again against the present titles, so a stale one is answered
        // as -1.
        const bool valid = self.selected >= 0 && std::size_t(self.selected) < self.titles.size();
        return valid ? self.selected : -1;
    }
    static void selectItemAtIndex(PopupButtonValue& self, std::int32_t index) {
        // -1 is let through, as it deselects; with no items it is the only index accepted. With
        // three items, 3 and -2 raise, and the selection stays unchanged.
        if (index < -1 || (index >= 0 && std::size_t(index) >= self.titles.size()))
            throw Exception(kRangeException, "selectItemAtIndex: index " + std::to_string(index) + " beyond the " +
                                                 std::to_string(self.titles.size()) + " items");
        self.selected = index;
        changed(self);
    }
};

}  // namespace

void register_ns_popup_button(Runtime& rt) {
    Class& c = rt.define_class("NSPopUpButton");
    c.add(instance_op("titleOfSelectedItem", &NSPopUpButtonClass::titleOfSelectedItem));
    c.add(instance_op("isEnabled", &NSPopUpButtonClass::isEnabled));
    c.add(instance_op("setEnabled:", &NSPopUpButtonClass::setEnabled));
    c.add(instance_op("removeAllItems", &NSPopUpButtonClass::removeAllItems));
    c.add(instance_op("addItemWithTitle:", &NSPopUpButtonClass::addItemWithTitle));
    c.add(instance_op("numberOfItems", &NSPopUpButtonClass::numberOfItems));
    c.add(instance_op("indexOfSelectedItem", &NSPopUpButtonClass::indexOfSelectedItem));
    c.add(instance_op("selectItemAtIndex:", &NSPopUpButtonClass::selectItemAtIndex));
}

}  // namespace platform::classes
