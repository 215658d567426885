// NSNumber: integers, floats and booleans, each remembering which it is.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

struct NSNumberClass {
    static Object numberWithInt(std::int32_t n) { return Object::integer(n); }
    static Object numberWithDouble(double d) { return Object::floating(d); }
    // A number is needed, as for a double; nil is no flag here.
    static Object numberWithBool(double d) { return Object::boolean(d != 0); }
    static Object intValue(NumberValue& self) { return Object::integer(std::int32_t(std::int64_t(self.as_double()))); }
    static double doubleValue(NumberValue& self) { return self.as_double(); }
};

}  // namespace

void register_ns_number(Runtime& rt) {
    Class& c = rt.define_class("NSNumber");
    c.add(class_op("numberWithInt:", &NSNumberClass::numberWithInt));
    c.add(class_op("numberWithDouble:", &NSNumberClass::numberWithDouble));
    c.add(class_op("numberWithBool:", &NSNumberClass::numberWithBool));
    c.add(instance_op("intValue", &NSNumberClass::intValue));
    c.add(instance_op("doubleValue", &NSNumberClass::doubleValue));
}

}  // namespace platform::classes
