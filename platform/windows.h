#pragma once
// The GTK half of the window model: windows of GtkBuilder .ui files.
#include "platform/window_model.h"

namespace platform::windows {

// Null when no display opens.
WindowToolkit* gtk_toolkit();

}  // namespace platform::windows
