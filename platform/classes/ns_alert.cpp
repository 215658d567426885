// NSAlert: a modal alert's texts, buttons and field, run through the panels'
// driver (platform/alerts.h).
#include "platform/alerts.h"
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

struct NSAlertClass {
    // nil is the empty text.
    static void setMessageText(AlertValue& self, const std::optional<Text>& t) { self.message = t.value_or(Text()); }
    static Text messageText(AlertValue& self) { return self.message; }
    static void setInformativeText(AlertValue& self, const std::optional<Text>& t) { self.informative = t.value_or(Text()); }
    static Text informativeText(AlertValue& self) { return self.informative; }
    static void addButtonWithTitle(AlertValue& self, const Text& title) { self.buttons.push_back(title); }
    static Object buttonTitles(AlertValue& self) {
        std::vector<Object> items;
        for (const Text& t : self.buttons) items.push_back(Object::text(t));
        return Object::array(std::move(items));
    }
    static void setTextFieldValue(AlertValue& self, const std::optional<Text>& t) { self.text_field = t.value_or(Text()); }
    static Object textFieldValue(AlertValue& self) { return self.text_field ? Object::text(*self.text_field) : Object(); }
    static std::int64_t runModal(AlertValue& self) { return self.run_modal(); }
};

}  // namespace

void register_ns_alert(Runtime& rt) {
    Class& c = rt.define_class("NSAlert");
    c.allocate = [](const Class&) { return Object(std::make_shared<AlertValue>()); };
    c.add(instance_op("setMessageText:", &NSAlertClass::setMessageText));
    c.add(instance_op("messageText", &NSAlertClass::messageText));
    c.add(instance_op("setInformativeText:", &NSAlertClass::setInformativeText));
    c.add(instance_op("informativeText", &NSAlertClass::informativeText));
    c.add(instance_op("addButtonWithTitle:", &NSAlertClass::addButtonWithTitle));
    c.add(instance_op("buttonTitles", &NSAlertClass::buttonTitles));
    c.add(instance_op("setTextFieldValue:", &NSAlertClass::setTextFieldValue));
    c.add(instance_op("textFieldValue", &NSAlertClass::textFieldValue));
    c.add(instance_op("runModal", &NSAlertClass::runModal));
}

}  // namespace platform::classes
