/*
 * Edits paths as bytes without consulting the file system, so "." and ".." components stay.
 * parent() and appending() normalise first and return paths owning their bytes, while
 * last_component() and folder() return views into their argument, which must outlive them. The
 * require functions bring script or caller objects into this form.
 */
#include "platform/system_path.h"

#include "platform/objects.h"

namespace platform {

std::string SystemPath::normalized() const {
    const std::string_view in = bytes();
    // Most paths are normal already: one copy.
    if (in.find("//") == std::string_view::npos && (in.size() <= 1 || in.back() != '/')) return std::string(in);
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        // "//a///b/" becomes "/a/b/" in this loop; the final slash goes afterwards, unless it is
        // the whole path.
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string_view SystemPath::last_component(std::string_view normalized) {
    if (normalized == "/") return normalized;
    const std::size_t slash = normalized.rfind('/');
    return slash == std::string_view::npos ? normalized : normalized.substr(slash + 1);
}

std::string_view SystemPath::folder(std::string_view normalized) {
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return normalized.substr(0, 1);  // the root, or a child of it
    return normalized.substr(0, slash);
}

SystemPath SystemPath::parent() const {
    const std::string p = normalized();
    // folder() views the local p, so its result is copied before p is destroyed.
    return SystemPath(std::string(folder(p)));
}

SystemPath SystemPath::appending(const SystemPath& component) const {
    if (empty()) return SystemPath(component.normalized());
    if (component.empty()) return SystemPath(normalized());
    std::string joined(bytes());
    // Extra slashes are harmless: "/a/" and "/b" join as "/a///b" and normalise to "/a/b", so an
    // absolute component still lands below this path.
    joined += '/';
    joined += component.bytes();
    return SystemPath(from_bytes(joined).normalized());
}

std::optional<SystemPath> require_path(const Object& object, std::string_view selector) {
    if (const std::optional<std::string_view> bytes = object.text_bytes()) return SystemPath::from_bytes(*bytes);
    const Text* text = require_text(object, selector);
    if (!text) return std::nullopt;
    return SystemPath(*text);
}

std::string require_path_bytes(const Object& object, std::string_view selector) {
    const std::optional<SystemPath> path = require_path(object, selector);
    // The path may only view the object's bytes, hence the copy. Null and an empty text give the
    // same result.
    return path ? std::string(path->bytes()) : std::string();
}

}  // namespace platform
