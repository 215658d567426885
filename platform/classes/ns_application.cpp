// NSApplication: the shared application, its end, the style its panels and
// alerts are shown in, and the window loop's pending events.
#include "platform/application.h"
#include "platform/classes/platform_classes.h"
#include "platform/panels.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Gives scripts one shared application object and passes its calls on to the application, panels
// and windows functions. The object adds no state of its own, which is why the instance methods
// leave their receiver unnamed.
class ApplicationValue : public Instance {
public:
    using Instance::Instance;
};

struct NSApplicationClass {
    static Object sharedApplication() {
        // Built on the first call and kept until the process ends. The class must be registered by
        // then, as the result of find_class is dereferenced without a check.
        static const Object shared(std::make_shared<ApplicationValue>(*Runtime::shared().find_class("NSApplication")));
        return shared;
    }
    [[noreturn]] static void terminate(ApplicationValue&, const Object&) { application::terminate(); }
    static Text interfaceStyle(ApplicationValue&) { return text_from_utf8(panels::interface_style()); }
    static void processPendingEvents(ApplicationValue&) {
        // Without a window toolkit there is no loop to serve, and the call does nothing.
        if (WindowToolkit* toolkit = windows::toolkit()) toolkit->process_pending_events();
    }
};

}  // namespace

void register_ns_application(Runtime& rt) {
    Class& c = rt.define_class("NSApplication");
    c.add(class_op("sharedApplication", &NSApplicationClass::sharedApplication));
    c.add(instance_op("terminate:", &NSApplicationClass::terminate));
    c.add(instance_op("interfaceStyle", &NSApplicationClass::interfaceStyle));
    c.add(instance_op("processPendingEvents", &NSApplicationClass::processPendingEvents));
}

}  // namespace platform::classes
