#pragma once
// Dates as the user reads them: in the user's locale, calendar and time zone,
// taken from the environment on every call.
#include "platform/utf8.h"

namespace platform::locale_dates {

// Short numeric date and full time (with the time zone's full name), e.g.
// "7/4/24, 3:30:45 PM Coordinated Universal Time". The locale comes from
// LC_ALL, then LC_TIME, then LANG; the zone from TZ.
Text short_date_full_time(double seconds_since_1970);

}  // namespace platform::locale_dates
