#include "toolbox/folder_scan.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/directory_walk.h"
#include "platform/job_queue.h"
#include "platform/packed_texts.h"
#include "platform/url.h"

namespace toolbox {

namespace {

using platform::TextView;

constexpr TextView kJpegTiff[] = {u"jpg", u"jpeg", u"tif", u"tiff", u"JPG", u"JPEG", u"TIF", u"TIFF"};
constexpr TextView kImage[] = {u"jpg", u"jpeg", u"tif", u"tiff", u"pdf", u"png", u"gif",
                               u"JPG", u"JPEG", u"TIF", u"TIFF", u"PDF", u"PNG", u"GIF"};

// More threads gain little: the folders' locks and the page cache are shared.
constexpr unsigned kScanThreads = 8;

struct Found final : platform::directory_walk::PartVisitor {
    explicit Found(const ExtensionFilter* f) : filter(f) {}
    void visit(const platform::directory_walk::Entry& entry) override {
        if (entry.is_directory) return;
        if (filter && !filter->passes_name(entry.name)) return;
        paths.append(entry.path);
    }
    const ExtensionFilter* filter;
    platform::PackedTexts paths;
};

}  // namespace

constinit const ExtensionFilter jpegTiffExtensions{kJpegTiff};
constinit const ExtensionFilter imageExtensions{kImage};

bool ExtensionFilter::passes_name(std::string_view name) const {
    // The extension of a Path ending in `name`, compared on the bytes: "."
    // and the entries' characters are ASCII, which is the same single byte
    // before and after the conversion to text, and no other byte converts to
    // an ASCII character.
    const std::size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    for (TextView entry : entries)
        if (entry.size() == extension.size() &&
            std::equal(entry.begin(), entry.end(), extension.begin(),
                       [](char16_t a, char b) { return a == static_cast<unsigned char>(b); }))
            return true;
    return false;
}

platform::Object scan_folder(const platform::Object& root_url, int option_value, const ExtensionFilter* filter) {
    platform::PackedTexts found;
    const auto* url = root_url.as<platform::URLValue>();
    if (url && url->is_file_url()) {
        const platform::directory_walk::Options options{
            .skip_hidden = (option_value & kSkipsHiddenFiles) != 0,
            .skip_package_contents = (option_value & kSkipsPackageDescendants) != 0,
        };
        // Paths stay the walk's bytes, packed: a script gets them as they
        // are, and only an operation that needs their characters decodes them.
        // The kernel's listing is most of the time, and folders list apart.
        const unsigned threads = std::min(kScanThreads, platform::job_queue::available_cores());
        auto parts = platform::directory_walk::walk_in_parts(url->path(), options, threads, [filter] {
            return std::make_unique<Found>(filter);
        });
        for (const auto& part : parts) found.splice(std::move(static_cast<Found&>(*part).paths));
    }
    return platform::Object::packed_text_array(std::move(found));
}

}  // namespace toolbox
