#include "toolbox/shallow_listing.h"

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace toolbox {

namespace {

// What every item's Path begins with, as the kernel's bytes: the folder's
// Path joined as appending a component joins it, made absolute as a file URL
// makes it. Worked out once; each item then only adds its name.
std::string item_prefix(const platform::Text& folder) {
    namespace paths = platform::paths;
    platform::Text sample = platform::url::absolute_path(paths::appending_path_component(folder, u"x"));
    sample.pop_back();
    return paths::to_fs(sample);
}

}  // namespace

platform::Object shallow_listing(const platform::Object& folder) {
    const auto p = platform::require_path(folder, "fileURLWithPath:");
    if (!p) throw platform::Exception(platform::kInvalidArgumentException, "fileURLWithPath:: nil string parameter");
    const auto items = platform::file_manager::contents_of_directory(*p);
    if (!items) return {};
    // Names stay the kernel's bytes on their way into the URLs; the prefix
    // is made as a file URL makes it, from the folder's text.
    std::string path = item_prefix(*folder.text_value());
    const std::size_t prefix = path.size();
    std::vector<platform::Object> urls;
    urls.reserve(items->size());
    for (const platform::file_manager::DirectoryItem& item : *items) {
        path.resize(prefix);
        path += item.name;
        urls.push_back(platform::url::file_url_with_fs_path(path, item.is_directory));
    }
    return platform::Object::array(std::move(urls));
}

}  // namespace toolbox
