#pragma once
// The toolbox's script-facing classes and operations, and what the save
// dialog's format view does wherever a script shows it.
#include "platform/classes/ns_view.h"
#include "platform/runtime.h"

namespace toolbox {

void register_operations(platform::Runtime& rt);

// The format controls of the save dialog's view: a format change makes the
// panel that shows the view allow that format, and the quality popup is
// usable for JPEG only. Scripts get this wherever they load the view.
void wire_format_controls(platform::ViewValue& view, platform::classes::ShownIn shown_in);

}  // namespace toolbox
