// NSAlert: a modal alert's texts, buttons and field, run through the panels'
// driver (platform/alerts.h).
#include "platform/alerts.h"
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

// Keeps a modal alert's texts, buttons, input field and list in an AlertValue, which a script
// fills through the setters before runModal hands over to the value's own run_modal. Each alert
// has its own state, since allocate makes a new value. The list and its selection belong together:
// setting the items drops the selection, and an index is checked against the items present at that
// moment, so a script has to set the list first and select afterwards.
struct NSAlertClass {
    // nil is the empty text.
    static void setMessageText(AlertValue& self, const std::optional<Text>& t) { self.message = t.value_or(Text()); }
    static Text messageText(AlertValue& self) { return self.message; }
    static void setInformativeText(AlertValue& self, const std::optional<Text>& t) { self.informative = t.value_or(Text()); }
    static Text informativeText(AlertValue& self) { return self.informative; }
    static void addButtonWithTitle(AlertValue& self, const Text& title) { self.buttons.push_back(title); }
    // The array is built anew on each call, with the titles in the order in which they were added.
    static Object buttonTitles(AlertValue& self) {
        std::vector<Object> items;
        for (const Text& t : self.buttons) items.push_back(Object::text(t));
        return Object::array(std::move(items));
    }
    // The field is optional, and nil is stored here as an empty text rather than as no field.
    // After a call with nil, textFieldValue therefore answers an empty text; it answers nil only
    // while text_field holds nothing.
    static void setTextFieldValue(AlertValue& self, const std::optional<Text>& t) { self.text_field = t.value_or(Text()); }
    static Object textFieldValue(AlertValue& self) { return self.text_field ? Object::text(*self.text_field) : Object(); }
    static std::int64_t runModal(AlertValue& self) { return self.run_modal(); }
    // A list to choose from: texts; nil is no list.
    static void setListItems(AlertValue& self, const Maybe<ArrayValue, "an array">& list) {
        // The texts are gathered in a local vector first, so an item that raises leaves the
        // alert's earlier list and selection as they were. Given "a" and then nil, the call throws
        // at the second item and "a" is not kept.
        std::vector<Text> items;
        if (list) {
            for (const Object& item : list.value->items) {
                const Text* t = require_text(item, "setListItems:");
                // Unlike the text setters, a nil among the items is refused, not turned into an
                // empty text.
                if (!t) throw Exception(kInvalidArgumentException, "setListItems:: nil item");
                items.push_back(*t);
            }
        }
        self.list_items = std::move(items);
        // An old index would point at an unrelated item of the new list, or past its end.
        self.list_selection = -1;
    }
    static Object listItems(AlertValue& self) {
        std::vector<Object> items;
        for (const Text& t : self.list_items) items.push_back(Object::text(t));
        return Object::array(std::move(items));
    }
    // Indexes count from 0, as a popup's do; -1 is no item.
    static void selectListItemAtIndex(AlertValue& self, std::int32_t k) {
        // The sign is tested before the cast, so a negative number is never compared as a huge
        // unsigned one. With three items, 2 is kept, while 3 and -5 both become -1. An index out
        // of range deselects without raising, unlike selectItemAtIndex: of a popup.
        self.list_selection = k >= 0 && std::size_t(k) < self.list_items.size() ? k : -1;
    }
    static std::int64_t indexOfSelectedListItem(AlertValue& self) { return self.list_selection; }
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
    c.add(instance_op("setListItems:", &NSAlertClass::setListItems));
    c.add(instance_op("listItems", &NSAlertClass::listItems));
    c.add(instance_op("selectListItemAtIndex:", &NSAlertClass::selectListItemAtIndex));
    c.add(instance_op("indexOfSelectedListItem", &NSAlertClass::indexOfSelectedListItem));
}

}  // namespace platform::classes
