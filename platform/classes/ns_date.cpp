// NSDate: a moment as seconds since 1970.
#include <sys/time.h>

#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

// Makes dates from the system clock or from a given number of seconds, and reads that number back
// as a double.
struct NSDateClass {
    static Object date() {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Seconds and microseconds are joined into one fraction: 5 s and 250000 µs give 5.25. This
        // is wall-clock time, so a change of the system clock can make a later date smaller.
        return Object::date(double(tv.tv_sec) + double(tv.tv_usec) / 1e6);
    }
    static Object dateWithTimeIntervalSince1970(double seconds) { return Object::date(seconds); }
    static double timeIntervalSince1970(DateValue& self) { return self.seconds_since_1970; }
};

}  // namespace

void register_ns_date(Runtime& rt) {
    Class& c = rt.define_class("NSDate");
    c.add(class_op("date", &NSDateClass::date));
    c.add(class_op("dateWithTimeIntervalSince1970:", &NSDateClass::dateWithTimeIntervalSince1970));
    c.add(instance_op("timeIntervalSince1970", &NSDateClass::timeIntervalSince1970));
}

}  // namespace platform::classes
