#include "platform/panels.h"

namespace platform {

PanelDriver* panels::gtk_driver() { return nullptr; }

}  // namespace platform
