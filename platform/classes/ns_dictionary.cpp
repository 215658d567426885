// NSDictionary: property-list dictionaries and the answers of platform
// classes, which scripts read key by key.
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

// Lets a script look up a dictionary's values, list its keys and count its entries. Nothing here
// changes the dictionary.
struct NSDictionaryClass {
    static Object objectForKey(DictionaryValue& self, const Object& key) { return self.find(key); }
    // The keys come in the order of the entries, in a new array; its room is reserved at once, as
    // the number is known.
    static Object allKeys(DictionaryValue& self) {
        std::vector<Object> keys;
        keys.reserve(self.entries.size());
        for (const auto& [key, value] : self.entries) keys.push_back(key);
        return Object::array(std::move(keys));
    }
    // The count is wrapped as a number object, where other classes answer a plain integer.
    static Object count(DictionaryValue& self) { return Object::integer(std::int64_t(self.entries.size())); }
};

}  // namespace

void register_ns_dictionary(Runtime& rt) {
    Class& c = rt.define_class("NSDictionary");
    c.add(instance_op("objectForKey:", &NSDictionaryClass::objectForKey));
    c.add(instance_op("allKeys", &NSDictionaryClass::allKeys));
    c.add(instance_op("count", &NSDictionaryClass::count));
}

}  // namespace platform::classes
