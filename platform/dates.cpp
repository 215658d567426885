/*
 * Writes a moment as local date and time in one of three fixed orders of the same numbers. The
 * seconds are checked and rounded down, split up by the C library in the current time zone, then
 * printed.
 */
#include "platform/dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform::dates {

std::optional<Text> local_text(double seconds_since_1970, Layout layout) {
    if (!std::isfinite(seconds_since_1970)) return std::nullopt;
    // Rounds down before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
    const double whole = std::floor(seconds_since_1970);
    // Keeps the cast below defined, as a 64-bit time_t ends near 9.22e18.
    if (!(whole >= -9.2e18 && whole <= 9.2e18)) return std::nullopt;
    const auto t = static_cast<std::time_t>(whole);
    // TZ may have changed since the last call.
    ::tzset();
    std::tm tm{};
    // Fails when the year does not fit in tm_year.
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    const long long year = 1900LL + tm.tm_year;
    char buf[64];
    switch (layout) {
        case Layout::YearFirst:
            std::snprintf(buf, sizeof buf, "%lld-%02d-%02d-%02d-%02d-%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
            break;
        case Layout::MonthFirst:
            std::snprintf(buf, sizeof buf, "%02d-%02d-%lld-%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, year, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
            break;
        case Layout::DayFirst:
            std::snprintf(buf, sizeof buf, "%02d-%02d-%lld-%02d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1, year, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
            break;
    }
    return text_from_utf8(buf);
}

}  // namespace platform::dates
