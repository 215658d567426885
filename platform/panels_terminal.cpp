#include "platform/panels.h"

namespace platform {

PanelDriver* panels::terminal_driver() { return nullptr; }

}  // namespace platform
