/*
 * Runs an alert through the panel driver and makes its log record. run_modal logs first, then
 * hands the alert itself to the driver, which can change the field and the chosen item in place;
 * those changes are kept only when the driver's answer is the index of a button.
 */
#include "platform/alerts.h"

#include <cstdio>

#include "platform/panels.h"
#include "platform/runtime.h"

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
    // Comes before the logging so that the record and the driver both see the button. It stays on
    // the alert for later runs.
    if (buttons.empty()) buttons.push_back(u"OK");
    panels::append_to_log(alerts::log_line(*this));
    PanelDriver* driver = panels::driver();
    // With no driver the alert counts as dismissed, though it has already been logged.
    if (!driver) return kDismissed;
    const std::optional<Text> before = text_field;
    const long selection_before = list_selection;
    // The earlier choice is saved above this default, so a dismissal gives back -1 and not 0.
    if (!list_items.empty() && (list_selection < 0 || std::size_t(list_selection) >= list_items.size())) list_selection = 0;
    const long index = driver->run_alert(*this);
    if (index < 0 || std::size_t(index) >= buttons.size()) {
        text_field = before;
        list_selection = selection_before;
        return kDismissed;
    }
    if (list_items.empty() || list_selection < 0 || std::size_t(list_selection) >= list_items.size())
        list_selection = -1;
    // With the buttons Save and Cancel, index 1 gives 1001.
    return kFirstButton + index;
}

namespace alerts {

std::string log_line(const AlertValue& alert) {
    std::string titles;
    for (const Text& t : alert.buttons) {
        if (!titles.empty()) titles += ',';
        titles += one_line(t);
    }
    // The field shows only as yes or no: its text stays out of the log, as does the informative
    // text.
    std::string line = "alert\tmessage=" + one_line(alert.message) + "\tbuttons=" + titles +
                       "\tfield=" + (alert.text_field ? "yes" : "no");
    if (!alert.list_items.empty()) {
        line += "\tlist=";
        for (std::size_t k = 0; k < alert.list_items.size(); ++k) {
            if (k) line += ',';
            line += one_line(alert.list_items[k]);
        }
    }
    return line;
}

}  // namespace alerts

}  // namespace platform
