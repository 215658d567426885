#include "toolbox/shallow_listing.h"

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace toolbox {

platform::Object shallow_listing(const platform::Object& folder) {
    const platform::Text* p = platform::require_text(folder, "fileURLWithPath:");
    if (!p) throw platform::Exception(platform::kInvalidArgumentException, "fileURLWithPath:: nil string parameter");
    const auto names = platform::file_manager::contents_of_directory(*p);
    if (!names) return {};
    std::vector<platform::Object> urls;
    urls.reserve(names->size());
    for (const platform::Text& name : *names)
        urls.push_back(platform::url::file_url_with_path(platform::paths::appending_path_component(*p, name)));
    return platform::Object::array(std::move(urls));
}

}  // namespace toolbox
