#pragma once
// Controls of interface resources as the toolbox sees them: popup buttons
// with item titles, a selection, an enabled state and an action, gathered in
// a view. GTK widgets, when there are any, mirror these.
#include <functional>
#include <string>
#include <vector>

#include "platform/objects.h"

namespace platform {

class PopupButtonValue : public Value {
public:
    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return "NSPopUpButton"; }
    Text description() const override;

    // The selected item's title; null when no item is selected.
    Object title_of_selected_item() const;
    // Selects the item with this title and fires the action, as a user's
    // choice does. False when there is no such item or the popup is disabled.
    bool select_by_user(TextView title);
    // Changes the enabled state the way the toolbox does, so a widget follows.
    void set_enabled(bool on);

    std::string identifier;
    std::vector<Text> titles;
    int selected = -1;
    bool enabled = true;
    // Delivered on the main thread with the popup as the sender.
    std::function<void(const Object& sender)> action;
    // Lets a GTK widget follow changes made by the toolbox.
    std::function<void()> changed;
    std::weak_ptr<Value> self;
};

class ViewValue : public Value {
public:
    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return "NSView"; }
    Text description() const override { return text_from_utf8("<NSView " + identifier + ">"); }

    Object popup(const std::string& id) const;

    std::string identifier;
    std::string resource_file;       // the .ui file it was loaded from
    std::vector<Object> popups;      // PopupButtonValue, in the resource's order
};

}  // namespace platform
