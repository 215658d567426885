#include "platform/locale_dates.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::locale_dates {

namespace {

// ICU on its own reads LC_MESSAGES rather than LC_TIME, and keeps what it
// found for the life of the process, so we read the setting ourselves.
icu::Locale user_locale() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return icu::Locale("en_US_POSIX");
    std::string id(value);
    id = id.substr(0, id.find_first_of(".@"));  // drop the codeset and modifier
    if (id.empty() || id == "C" || id == "POSIX") return icu::Locale("en_US_POSIX");
    icu::Locale locale(id.c_str());
    return locale.isBogus() ? icu::Locale("en_US_POSIX") : locale;
}

}  // namespace

Text short_date_full_time(double seconds_since_1970) {
    const icu::Locale locale = user_locale();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kFull, locale));
    if (!format) return Text();
    // The default zone is cached by ICU: detect it anew so a changed TZ counts.
    format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString out;
    format->format(seconds_since_1970 * 1000.0, out);
    return Text(out.getBuffer(), std::size_t(out.length()));
}

}  // namespace platform::locale_dates
