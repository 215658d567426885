// Date text in the local time zone, as the date operations answer it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dates.h"
#include "platform/runtime.h"
#include "tests/unit/test_files.h"

namespace {

using platform::Object;
using platform::dates::Layout;

// Sets TZ for one test and puts the old one back.
class LocalZone {
public:
    // The old value is copied into old_ before setenv runs, because the pointer getenv returns may
    // stop being valid once the variable changes. tzset then makes the C library read the new
    // zone.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        // old_ stays empty when TZ was not set. The variable is then removed, since an empty TZ
        // would mean UTC and not the system's own zone.
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

// A missing result becomes "<absent>", so a table row can expect it as a plain string.
std::string text(double seconds, Layout layout) {
    const auto t = platform::dates::local_text(seconds, layout);
    return t ? platform::utf8_from_text(*t) : "<absent>";
}

TEST(DateText, LayoutsInTheLocalZone) {
    constexpr double k20140305 = 1394028429;  // 2014-03-05 14:07:09 UTC
    // Kolkata is 5:30 ahead, so 14:07 becomes 19:37 and the minutes shift too. New York is 5 hours
    // behind in early March but 4 in July. The time -0.5 must round down to -1, which is 23:59:59
    // the day before; cutting towards zero would give 1970.
    const struct {
        const char* zone;
        double seconds;
        Layout layout;
        const char* want;
    } cases[] = {
        {"UTC", k20140305, Layout::YearFirst, "2014-03-05-14-07-09"},
        {"UTC", k20140305, Layout::MonthFirst, "03-05-2014-14-07-09"},
        {"UTC", k20140305, Layout::DayFirst, "05-03-2014-14-07-09"},
        {"Asia/Kolkata", k20140305, Layout::YearFirst, "2014-03-05-19-37-09"},
        {"America/New_York", k20140305, Layout::YearFirst, "2014-03-05-09-07-09"},
        {"America/New_York", 1404482400, Layout::YearFirst, "2014-07-04-10-00-00"},  // summer time
        {"UTC", 0.999, Layout::YearFirst, "1970-01-01-00-00-00"},                      // rounded down
        {"UTC", -0.5, Layout::YearFirst, "1969-12-31-23-59-59"},
        {"UTC", -2208988800, Layout::DayFirst, "01-01-1900-00-00-00"},
        {"UTC", 4102444800, Layout::MonthFirst, "01-01-2100-00-00-00"},
        {"UTC", NAN, Layout::YearFirst, "<absent>"},
    };
    for (const auto& c : cases) {
        // Lives for one row, so the old zone is back before the next row sets its own.
        LocalZone zone(c.zone);
        EXPECT_EQ(text(c.seconds, c.layout), c.want) << c.zone << " " << c.seconds;
    }
}

TEST(DateText, TheOperationsFollowAChangedZone) {
    char pattern[] = "/tmp/ib-dates-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/f";
    test_files::spit(file, "x");
    const struct timespec times[2] = {{1394028429, 0}, {1394028429, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto& rt = platform::Runtime::shared();
    const Object fh = rt.send(rt.class_object(*rt.find_class("cNSFileHandling")), "new");
    const platform::Argument args[2] = {{Object::text(file), 0}, {Object::text("0"), 0}};
    // The file's time and the arguments stay the same and only the zone differs, so the text has
    // to be worked out anew at each call.
    for (const auto& [zone, want] : {std::pair{"Asia/Kolkata", "2014-03-05-19-37-09"}, std::pair{"UTC", "2014-03-05-14-07-09"}}) {
        LocalZone local(zone);
        EXPECT_TRUE(rt.send(fh, "hGetModificationDateFile::", args).equals(Object::text(want))) << zone;
    }
}

}  // namespace
