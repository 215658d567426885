// NSDictionary's readers, so that scripts can look into the dictionaries
// that platform classes answer.
#include "platform/dictionary_class.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;

// Lets scripts look up a key, list the keys and count the entries of a dictionary. Each handler
// receives a plain Object and goes through dictionary_self, which raises the unrecognized selector
// error for any other kind of value. That raise must not return, since the pointer is followed
// next. The reference is good only while self lives.
const DictionaryValue& dictionary_self(const Object& self, std::string_view selector) {
    auto* d = self.as<DictionaryValue>();
    if (!d) raise_unrecognized(self, selector);
    return *d;
}

}  // namespace

void register_dictionary_class(Runtime& rt) {
    Class& dictionary = rt.define_class("NSDictionary");
    // Reading a[0] relies on the single argument declared here.
    dictionary.add(Method{"objectForKey:", OpKind::Instance, {ArgKind::Object}, ResultKind::Object,
                          [](const Object& self, Args a) {
                              return dictionary_self(self, "objectForKey:").find(a[0].object);
                          }});
    // The keys follow the order of entries and go into a new array, so adding to that array leaves
    // the dictionary unchanged.
    dictionary.add(Method{"allKeys", OpKind::Instance, {}, ResultKind::Object, [](const Object& self, Args) {
                              std::vector<Object> keys;
                              for (const auto& [key, value] : dictionary_self(self, "allKeys").entries)
                                  keys.push_back(key);
                              return Object::array(std::move(keys));
                          }});
    dictionary.add(Method{"count", OpKind::Instance, {}, ResultKind::Object, [](const Object& self, Args) {
                              return Object::integer(std::int64_t(dictionary_self(self, "count").entries.size()));
                          }});
}

}  // namespace platform
