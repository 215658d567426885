// NSDictionary: property-list dictionaries as proxies; the class answers
// only what every object does.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

void register_ns_dictionary(Runtime& rt) { rt.define_class("NSDictionary"); }

}  // namespace platform::classes
