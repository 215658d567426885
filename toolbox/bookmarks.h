#pragma once
// QVbookmarks: persistent access to chosen files and folders.
#include "platform/runtime.h"

namespace toolbox {

using platform::Object;

class QVbookmarks : public platform::Instance {
public:
    using Instance::Instance;

    // Bookmark data for a file URL, or absent.
    Object bookmarkForURL(const Object& url);
    // The URL of the bookmarked item, or absent when it is gone, was
    // replaced, or the data is not a bookmark.
    Object urlForBookmark(const Object& data);
};

}  // namespace toolbox
