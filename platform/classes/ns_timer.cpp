// NSTimer: a selector sent to a script object after a delay, once or
// repeatedly, from the main loop, which runs while a timer waits. Unlike
// performSelector:withObject:afterDelay:, a timer can be called off: a form
// recomputes its preview once the typing pauses, not on every key.
//
//   local t = NSTimer.scheduledTimerWithTimeInterval_target_selector_userInfo_repeats_(0.3, self, "due:", nil, false)
//   t:invalidate()
#include <glib.h>

#include <cmath>
#include <memory>

#include "platform/application.h"
#include "platform/classes/platform_classes.h"
#include "platform/script_bridge.h"

namespace platform::classes {

namespace {

class TimerValue : public Instance {
public:
    using Instance::Instance;
    Object target;  // ScriptObjectValue; let go once the timer is done
    std::string selector;
    Object user_info;
    bool repeats = false;
    guint source = 0;

    void invalidate() {
        if (source) g_source_remove(source);  // its data, a reference to this, goes with it
    }
};

gboolean fire(gpointer data) {
    // A copy: the handler may invalidate the timer, and with it `data`.
    const std::shared_ptr<Value> held = *static_cast<std::shared_ptr<Value>*>(data);
    auto& timer = static_cast<TimerValue&>(*held);
    const Object target = timer.target;
    const std::string selector = timer.selector;
    const bool again = timer.repeats;
    if (const auto* script = target.as<ScriptObjectValue>())
        ScriptBridge::shared().call_target(*script, selector, {Object(held)});
    return again && timer.source ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

struct NSTimerClass {
    static Object scheduled(double seconds, const Target& target, const Text& selector, const Object& info, bool repeats) {
        if (!(seconds >= 0) || seconds > 1e6)
            throw Exception(kInvalidArgumentException, "scheduledTimerWithTimeInterval:…: the interval is 0 to 1e6 seconds");
        auto timer = std::make_shared<TimerValue>(*Runtime::shared().find_class("NSTimer"));
        timer->target = target.object;
        timer->selector = utf8_from_text(selector);
        timer->user_info = info;
        timer->repeats = repeats;
        application::hold();
        timer->source = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(std::lround(seconds * 1000)), fire,
            new std::shared_ptr<Value>(timer), [](gpointer p) {
                auto* held = static_cast<std::shared_ptr<Value>*>(p);
                auto& t = static_cast<TimerValue&>(**held);
                t.source = 0;
                t.target = Object();
                delete held;
                application::release();
            });
        return Object(timer);
    }
    static void invalidate(TimerValue& self) { self.invalidate(); }
    static bool isValid(TimerValue& self) { return self.source != 0; }
    static Object userInfo(TimerValue& self) { return self.user_info; }
};

}  // namespace

void register_ns_timer(Runtime& rt) {
    Class& c = rt.define_class("NSTimer");
    c.add(class_op("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:", &NSTimerClass::scheduled));
    c.add(instance_op("invalidate", &NSTimerClass::invalidate));
    c.add(instance_op("isValid", &NSTimerClass::isValid));
    c.add(instance_op("userInfo", &NSTimerClass::userInfo));
}

}  // namespace platform::classes
