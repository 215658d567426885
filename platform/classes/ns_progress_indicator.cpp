// NSProgressIndicator: a bar showing a value against its maximum.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Stores a bar's value and maximum in its ControlValue and has the control redraw itself after
// each change.
struct NSProgressIndicatorClass {
    static void setMaxValue(ControlValue& self, double value) {
        // The number is stored first because show_progress takes no argument and can only work
        // from what the control holds. Neither setter compares the value with the maximum, so
        // doubleValue answers exactly what was set.
        self.max_value = value;
        self.show_progress();
    }
    static void setDoubleValue(ControlValue& self, double value) {
        self.double_value = value;
        self.show_progress();
    }
    static double doubleValue(ControlValue& self) { return self.double_value; }
};

}  // namespace

void register_ns_progress_indicator(Runtime& rt) {
    Class& c = rt.define_class("NSProgressIndicator");
    c.add(instance_op("setMaxValue:", &NSProgressIndicatorClass::setMaxValue));
    c.add(instance_op("setDoubleValue:", &NSProgressIndicatorClass::setDoubleValue));
    c.add(instance_op("doubleValue", &NSProgressIndicatorClass::doubleValue));
}

}  // namespace platform::classes
