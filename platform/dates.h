#pragma once
// Dates as text in the fixed layouts the toolbox answers: digits and "-"
// only, in the local time zone, with no locale.
#include <optional>

#include "platform/utf8.h"

namespace platform::dates {

enum class Layout {
    YearFirst,   // 2014-03-05-14-07-09
    MonthFirst,  // 03-05-2014-14-07-09
    DayFirst,    // 05-03-2014-14-07-09
};

// The local time of `seconds_since_1970` in the layout, seconds rounded
// down. Absent when the date has no local time (not finite, or beyond the
// calendar's range).
std::optional<Text> local_text(double seconds_since_1970, Layout layout);

}  // namespace platform::dates
