// What lies directly inside one folder, all of it or the entries whose URL
// text ends in chosen extensions; opening a URL; text made into a URL.
#include <string>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/workspace.h"
#include "toolbox/shallow_listing.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

namespace fm = platform::file_manager;
namespace paths = platform::paths;
using platform::Text;

bool ends_with(const Text& text, const Text& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Grouped by the extension list, in its order; nothing merged, and "*"
// ends the list with the whole listing.
Object filtered_listing(const Object& folder, const Object& extensions) {
    std::vector<Object> result;
    const Object listing = shallow_listing(folder);
    if (!extensions) return Object::array(std::move(result));
    const auto* list = extensions.as<platform::ArrayValue>();
    if (!list) platform::raise_unrecognized(extensions, "countByEnumeratingWithState:objects:count:");
    static const std::vector<Object> none;
    const std::vector<Object>& entries = listing ? listing.as<platform::ArrayValue>()->items : none;
    for (const Object& extension : list->items) {
        const Text* e = platform::require_text(extension, "isEqualToString:");
        if (!e) continue;
        if (*e == u"*") {
            result.insert(result.end(), entries.begin(), entries.end());
            break;
        }
        const Text suffix = u"." + *e;
        for (const Object& entry : entries)
            if (ends_with(entry.as<platform::URLValue>()->string, suffix)) result.push_back(entry);
    }
    return Object::array(std::move(result));
}

// Percent escapes of the UTF-8 bytes of everything that may not stand in URL
// text; the reserved characters of URL syntax stay, "%" does not.
Text adding_percent_escapes(const Text& text) {
    static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : platform::utf8_from_text(text)) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || kKept.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return platform::text_from_utf8(out);
}

}  // namespace

Object cToolBox::hGetFilesInDir(const Object& folder) { return shallow_listing(folder); }

Object cToolBox::hGetEveryFilesInDir(const Object& folder) { return shallow_listing(folder); }

Object cToolBox::hGetTypeFilesInDir(const Object& folder, const Object& extensions) {
    return filtered_listing(folder, extensions);
}

Object cToolBox::hGetFilesInDirToo(const Object& folder, const Object& extensions, const Object&, const Object&) {
    return filtered_listing(folder, extensions);
}

// Whether anything opened is not reported.
void cToolBox::hShowURL(const Object& text) {
    const Text* u = platform::require_text(text, "URLWithString:");
    if (!u) return;
    const Object url = platform::url::url_with_string(*u);
    if (url) platform::workspace::open_url(url.as<platform::URLValue>()->string);
}

Object cToolBox::hNSStrToUrl(const Object& text) {
    const Text* t = platform::require_text(text, "stringByAddingPercentEscapesUsingEncoding:");
    if (!t) return {};
    return platform::url::url_with_string(adding_percent_escapes(*t));
}

}  // namespace toolbox
