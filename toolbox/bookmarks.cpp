// Bookmarks keep a chosen item reachable in a later run. A bookmark whose
// item was replaced is stale and, like one that cannot be resolved, answers
// absent: new data can only come from a URL the caller holds again.
#include "toolbox/bookmarks.h"

#include "platform/bookmarks.h"
#include "platform/url.h"

namespace toolbox {

Object QVbookmarks::bookmarkForURL(const Object& url) {
    if (!url) return {};
    const auto* u = url.as<platform::URLValue>();
    if (!u) platform::raise_unrecognized(url, "bookmarkDataWithOptions:includingResourceValuesForKeys:relativeToURL:error:");
    if (!u->is_file_url()) return {};
    auto data = platform::bookmarks::make(u->path());
    if (!data) return {};
    return Object::data(std::move(*data));
}

Object QVbookmarks::urlForBookmark(const Object& data) {
    if (!data) return {};
    const auto* d = data.as<platform::DataValue>();
    if (!d) platform::raise_unrecognized(data, "length");
    const auto resolved = platform::bookmarks::resolve(d->bytes);
    if (!resolved || resolved->stale) return {};
    return platform::url::file_url_with_path(resolved->path);
}

}  // namespace toolbox
