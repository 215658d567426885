// NSBundle: the main bundle, and the windows of its interface resources.
#include "platform/classes/platform_classes.h"
#include "platform/interface_resources.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Offers one shared main bundle, through which a script loads the windows of an interface resource
// by name. The name is turned into a path, and the window toolkit does the loading with the given
// owner.
class BundleValue : public Instance {
public:
    using Instance::Instance;
};

struct NSBundleClass {
    static Object mainBundle() {
        static const Object shared(std::make_shared<BundleValue>(*Runtime::shared().find_class("NSBundle")));
        return shared;
    }
    static Object loadNibNamedOwner(BundleValue&, const std::optional<Text>& name, const Target& owner) {
        // A nil name and a missing toolkit take the same way out: the script gets nil and no
        // exception.
        WindowToolkit* toolkit = name ? windows::toolkit() : nullptr;
        if (!toolkit) return {};
        return toolkit->load(interface_resources::path_of(utf8_from_text(*name)), owner.object);
    }
};

}  // namespace

void register_ns_bundle(Runtime& rt) {
    Class& c = rt.define_class("NSBundle");
    c.add(class_op("mainBundle", &NSBundleClass::mainBundle));
    c.add(instance_op("loadNibNamed:owner:", &NSBundleClass::loadNibNamedOwner));
}

}  // namespace platform::classes
