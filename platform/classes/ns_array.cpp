// NSArray: arrays reach scripts as sequences; the class answers only what
// every object does.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

void register_ns_array(Runtime& rt) { rt.define_class("NSArray"); }

}  // namespace platform::classes
