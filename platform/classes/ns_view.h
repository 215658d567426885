#pragma once
// What the views of interface resources do beyond their popups' titles: a
// layer that gives a view its meaning (the save dialog's format controls,
// say) installs a behaviour for the view's identifier, and the behaviour is
// given each such view as it is loaded.
#include <functional>
#include <string>

#include "platform/panels.h"
#include "platform/views.h"

namespace platform::classes {

// The panel the view was last given to as its accessory view, if that panel
// and the view are both still alive; else null.
using ShownIn = std::function<PanelValue*()>;
using ViewBehaviour = std::function<void(ViewValue& view, ShownIn shown_in)>;

void set_view_behaviour(const std::string& identifier, ViewBehaviour behaviour);

// Records that `panel` shows `view`; NSSavePanel's setAccessoryView: says so.
void note_view_shown_in(const Object& view, const Object& panel);

}  // namespace platform::classes
