#pragma once
// Modal alerts: a message, an optional informative text, buttons in order
// and an optional one-line text field. An alert runs through the same
// implementation as the panels (platform/panels.h) and answers
// kFirstButton + the chosen button's index, or kDismissed.
#include <optional>
#include <string>
#include <vector>

#include "platform/objects.h"
#include "platform/runtime.h"

namespace platform {

class AlertValue : public Value {
public:
    static constexpr long kFirstButton = 1000;
    static constexpr long kDismissed = -1;

    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return "NSAlert"; }
    Text description() const override;

    Text message;
    Text informative;
    std::vector<Text> buttons;
    // The field's text; none when the alert has no field.
    std::optional<Text> text_field;
    // Items to choose one of, shown as a list that scrolls (recent folders,
    // say), with the first button acting on the chosen item; empty: no list.
    std::vector<Text> list_items;
    // The chosen item's index; -1 for none. A list starts with its first
    // item chosen unless another one is.
    long list_selection = -1;

    // Logs the alert, shows it and blocks until it closes. An alert with no
    // buttons gets one "OK" button first. A dismissed alert leaves the field
    // and the list's choice as they were before it ran.
    long run_modal();
};

namespace alerts {

// The line IMAGEBATCH_PANEL_LOG gets when the alert runs.
std::string log_line(const AlertValue& alert);

}  // namespace alerts

}  // namespace platform
