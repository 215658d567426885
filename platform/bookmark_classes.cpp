// IBBookmarks: what a script that keeps bookmarks needs beyond resolving
// them, to tell a folder that is gone from data it cannot judge now.
#include "platform/bookmarks.h"
#include "platform/runtime.h"

namespace platform::bookmarks {

void register_bookmark_classes(Runtime& rt) {
    Class& cls = rt.define_class("IBBookmarks");
    cls.add(Method{"statusOfBookmark:", OpKind::Class, {ArgKind::Object}, ResultKind::Object,
                   [](const Object&, std::span<const Argument> a) -> Object {
                       if (!a[0].object) return {};
                       const auto* d = a[0].object.as<DataValue>();
                       if (!d) raise_unrecognized(a[0].object, "length");
                       return Object::text(std::string_view(status_text(status(d->bytes))));
                   }});
}

}  // namespace platform::bookmarks
