// IBBookmarks: what a script that keeps bookmarks needs beyond resolving
// them, to tell a folder that is gone from data it cannot judge now.
#include "platform/bookmarks.h"
#include "platform/classes/platform_classes.h"

namespace platform::classes {

namespace {

struct IBBookmarksClass {
    static std::optional<Text> statusOfBookmark(const Maybe<DataValue, "data">& data) {
        if (!data) return std::nullopt;
        return text_from_utf8(bookmarks::status_text(bookmarks::status(data.value->bytes)));
    }
};

}  // namespace

void register_ib_bookmarks(Runtime& rt) {
    Class& c = rt.define_class("IBBookmarks");
    c.add(class_op("statusOfBookmark:", &IBBookmarksClass::statusOfBookmark));
}

}  // namespace platform::classes
