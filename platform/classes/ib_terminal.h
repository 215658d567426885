#pragma once
#include "platform/runtime.h"

namespace platform {

// IBTerminal: whether standard input is a terminal (so questions may be
// asked there), and Ctrl-C as a flag a task polls between items, so a long
// run stops at an item's end and still reports what it did.
void register_terminal_class(Runtime& runtime);

// Whether Ctrl-C was pressed since the watch began, for platform work that
// runs many items in one call.
bool interrupt_requested();

}  // namespace platform
