#include "platform/alerts.h"

#include <cstdio>

#include "platform/panels.h"

namespace platform {

namespace {

// A log record is one line: line ends and TABs inside a field would split it.
std::string one_line(const Text& t) {
    std::string out = utf8_from_text(t);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

Text AlertValue::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return text_from_utf8(std::string("<NSAlert: ") + buf + ">");
}

long AlertValue::run_modal() {
    if (buttons.empty()) buttons.push_back(u"OK");
    panels::append_to_log(alerts::log_line(*this));
    PanelDriver* driver = panels::driver();
    if (!driver) return kDismissed;
    const std::optional<Text> before = text_field;
    const long index = driver->run_alert(*this);
    if (index < 0 || std::size_t(index) >= buttons.size()) {
        text_field = before;
        return kDismissed;
    }
    return kFirstButton + index;
}

namespace alerts {

std::string log_line(const AlertValue& alert) {
    std::string titles;
    for (const Text& t : alert.buttons) {
        if (!titles.empty()) titles += ',';
        titles += one_line(t);
    }
    return "alert\tmessage=" + one_line(alert.message) + "\tbuttons=" + titles +
           "\tfield=" + (alert.text_field ? "yes" : "no");
}

}  // namespace alerts

}  // namespace platform
