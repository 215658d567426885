// NSProcessInfo: the arguments the process was started with.
#include "platform/application.h"
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

// Gives scripts one shared object that answers the arguments of the process. It holds no copy of
// them: each call asks the application again and builds a new array in the same order.
class ProcessInfoValue : public Instance {
public:
    using Instance::Instance;
};

struct NSProcessInfoClass {
    static Object processInfo() {
        // Made on the first call and then reused, so the class has to be registered before a
        // script asks for it.
        static const Object shared(std::make_shared<ProcessInfoValue>(*Runtime::shared().find_class("NSProcessInfo")));
        return shared;
    }
    static Object arguments(ProcessInfoValue&) {
        std::vector<Object> items;
        for (const Text& a : application::arguments()) items.push_back(Object::text(a));
        return Object::array(std::move(items));
    }
};

}  // namespace

void register_ns_process_info(Runtime& rt) {
    Class& c = rt.define_class("NSProcessInfo");
    c.add(class_op("processInfo", &NSProcessInfoClass::processInfo));
    c.add(instance_op("arguments", &NSProcessInfoClass::arguments));
}

}  // namespace platform::classes
