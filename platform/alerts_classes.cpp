// NSAlert as scripts see it, and the application's interface style.
#include <memory>

#include "platform/alerts.h"
#include "platform/panels.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;

// Adds one instance operation. The result kind defaults to Object, so operations that return
// nothing have to say so.
void def(Class& cls, std::string selector, std::vector<ArgKind> args, Implementation impl,
         ResultKind result = ResultKind::Object) {
    cls.add(Method{std::move(selector), OpKind::Instance, std::move(args), result, std::move(impl)});
}

// Every NSAlert operation here gets its receiver as a plain Object and goes through this check, so
// a receiver that holds no alert raises an error for that selector instead of being dereferenced.
AlertValue& alert_self(const Object& self, std::string_view selector) {
    auto* alert = self.as<AlertValue>();
    if (!alert) raise_unrecognized(self, selector);
    return *alert;
}

// A text argument; nil is the empty text.
Text text_or_empty(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    return t ? *t : Text();
}

// A setter of one text of the alert.
void def_text(Class& cls, const char* selector, Text AlertValue::*field) {
    // The closure keeps the selector's pointer, not a copy of its text, so callers must pass a
    // string that lives as long as the class, such as a literal. The member pointer picks the text
    // to set.
    def(cls, selector, {ArgKind::Object}, [selector, field](const Object& self, Args a) {
        alert_self(self, selector).*field = text_or_empty(a[0].object, selector);
        return Object();
    }, ResultKind::Nothing);
}

// A getter of one text of the alert.
void def_text_getter(Class& cls, const char* selector, Text AlertValue::*field) {
    def(cls, selector, {}, [selector, field](const Object& self, Args) {
        return Object::text(alert_self(self, selector).*field);
    });
}

}  // namespace

void alerts::register_alert_classes(Runtime& rt) {
    Class& alert = rt.define_class("NSAlert");
    // Each allocation makes its own AlertValue, so buttons, field and list are not shared between
    // alerts.
    alert.allocate = [](const Class&) { return Object(std::make_shared<AlertValue>()); };
    def_text(alert, "setMessageText:", &AlertValue::message);
    def_text_getter(alert, "messageText", &AlertValue::message);
    def_text(alert, "setInformativeText:", &AlertValue::informative);
    def_text_getter(alert, "informativeText", &AlertValue::informative);
    def(alert, "addButtonWithTitle:", {ArgKind::Object}, [](const Object& self, Args a) {
        constexpr const char* sel = "addButtonWithTitle:";
        const Text* title = require_text(a[0].object, sel);
        // Unlike the message texts, a nil title is refused. The order of the calls fixes the
        // answers of runModal: the first button added gives 1000, the second 1001.
        if (!title) throw Exception(kInvalidArgumentException, std::string(sel) + " nil title");
        alert_self(self, sel).buttons.push_back(*title);
        return Object();
    }, ResultKind::Nothing);
    def(alert, "buttonTitles", {}, [](const Object& self, Args) {
        std::vector<Object> items;
        // Empty for an alert given no buttons, until its first run adds "OK".
        for (const Text& t : alert_self(self, "buttonTitles").buttons) items.push_back(Object::text(t));
        return Object::array(std::move(items));
    });
    def(alert, "setTextFieldValue:", {ArgKind::Object}, [](const Object& self, Args a) {
        constexpr const char* sel = "setTextFieldValue:";
        // Setting a value is also what gives the alert its field: nil makes an empty field, not an
        // alert without one.
        alert_self(self, sel).text_field = text_or_empty(a[0].object, sel);
        return Object();
    }, ResultKind::Nothing);
    def(alert, "textFieldValue", {}, [](const Object& self, Args) {
        const auto& field = alert_self(self, "textFieldValue").text_field;
        // nil says that there is no field; an empty text says that there is one with nothing in
        // it.
        return field ? Object::text(*field) : Object();
    });
    def(alert, "runModal", {}, [](const Object& self, Args) {
        // Blocks the script until the alert closes, then answers 1000 plus the button's index, or
        // -1 when it was dismissed.
        return Object::integer(alert_self(self, "runModal").run_modal());
    });

    Class& app = rt.define_class("NSApplication");
    // The receiver is not looked at, since the style comes from the panels and not from an
    // application object.
    def(app, "interfaceStyle", {}, [](const Object&, Args) { return Object::text(panels::interface_style()); });
}

}  // namespace platform
