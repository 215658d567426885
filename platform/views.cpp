/*
 * Answers and changes a popup's selection and enabled state in the model alone, telling a widget
 * through `changed` and the script through `action`.
 */
#include "platform/views.h"

namespace platform {

Text PopupButtonValue::description() const { return text_from_utf8("<NSPopUpButton " + identifier + ">"); }

Object PopupButtonValue::title_of_selected_item() const {
    if (selected < 0 || std::size_t(selected) >= titles.size()) return {};
    return Object::text(titles[std::size_t(selected)]);
}

bool PopupButtonValue::select_by_user(TextView title) {
    if (!enabled) return false;  // a disabled popup takes no choice
    for (std::size_t k = 0; k < titles.size(); ++k) {
        if (titles[k] != title) continue;
        selected = int(k);
        // With equal titles the first one is chosen, and `changed` runs before the action so that
        // the action finds the widget up to date.
        if (changed) changed();
        if (action) action(Object(self.lock()));
        return true;
    }
    return false;
}

void PopupButtonValue::set_enabled(bool on) {
    enabled = on;
    if (changed) changed();
}

Object ViewValue::popup(const std::string& id) const {
    for (const Object& p : popups)
        if (auto* b = p.as<PopupButtonValue>(); b && b->identifier == id) return p;
    return {};
}

}  // namespace platform
