// The list of an NSAlert as scripts see it: the items, and which one is chosen.
#include <memory>

#include "platform/alerts.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;

// Gives the alert behind the receiver. A receiver of another kind raises an error that names the
// selector, so the operations below use the reference without a test of their own.
AlertValue& alert_self(const Object& self, std::string_view selector) {
    auto* alert = self.as<AlertValue>();
    if (!alert) raise_unrecognized(self, selector);
    return *alert;
}

}  // namespace

void alerts::register_alert_list_operations(Runtime& rt) {
    Class& alert = rt.define_class("NSAlert");
    alert.add(Method{"setListItems:", OpKind::Instance, {ArgKind::Object}, ResultKind::Nothing,
                     [](const Object& self, Args a) {
                         constexpr const char* sel = "setListItems:";
                         AlertValue& al = alert_self(self, sel);
                         // The new items are gathered apart and moved in only when all of them
                         // have passed, so an exception over one bad item leaves the alert's old
                         // list and choice as they were.
                         std::vector<Text> items;
                         // A nil argument is accepted and leaves the items empty, which takes the
                         // list away.
                         if (a[0].object) {
                             auto* list = a[0].object.as<ArrayValue>();
                             if (!list) throw Exception(kInvalidArgumentException, std::string(sel) + " an array is needed");
                             for (const Object& item : list->items) {
                                 const Text* t = require_text(item, sel);
                                 if (!t) throw Exception(kInvalidArgumentException, std::string(sel) + " nil item");
                                 items.push_back(*t);
                             }
                         }
                         al.list_items = std::move(items);
                         // The old index belonged to the old items. With -1, run_modal starts a
                         // list that is not empty at its first item.
                         al.list_selection = -1;
                         return Object();
                     }});
    alert.add(Method{"listItems", OpKind::Instance, {}, ResultKind::Object, [](const Object& self, Args) {
                         std::vector<Object> items;
                         // Builds a new array on each call, so a script that changes the result
                         // does not change the alert.
                         for (const Text& t : alert_self(self, "listItems").list_items) items.push_back(Object::text(t));
                         return Object::array(std::move(items));
                     }});
    // Indexes count from 0, as a popup's do; -1 is no item.
    alert.add(Method{"selectListItemAtIndex:", OpKind::Instance, {ArgKind::Int}, ResultKind::Nothing,
                     [](const Object& self, Args a) {
                         AlertValue& al = alert_self(self, "selectListItemAtIndex:");
                         const long k = a[0].integer;
                         // An index out of range clears the choice instead of raising: with 3
                         // items, 2 is kept, while 3 and -1 both give -1. The items therefore have
                         // to be set before the choice.
                         al.list_selection = k >= 0 && std::size_t(k) < al.list_items.size() ? k : -1;
                         return Object();
                     }});
    alert.add(Method{"indexOfSelectedListItem", OpKind::Instance, {}, ResultKind::Object, [](const Object& self, Args) {
                         // After a run closed by a button this is the chosen item, or -1 without a
                         // list; after a dismissal it is the value from before the run.
                         return Object::integer(alert_self(self, "indexOfSelectedListItem").list_selection);
                     }});
}

}  // namespace platform
