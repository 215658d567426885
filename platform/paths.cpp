#include "platform/paths.h"

namespace platform::paths {

namespace {

// Runs of "/" become one, and a trailing "/" goes unless it is the root.
Text normalized(TextView path) {
    Text out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (c == u'/' && !out.empty() && out.back() == u'/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == u'/') out.pop_back();
    return out;
}

// Where the last component of a normalized path starts.
std::size_t last_component_start(const Text& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == Text::npos ? 0 : slash + 1;
}

}  // namespace

Text last_path_component(TextView path) {
    const Text p = normalized(path);
    if (p == u"/") return p;
    return p.substr(last_component_start(p));
}

Text deleting_last_path_component(TextView path) {
    const Text p = normalized(path);
    const std::size_t slash = p.rfind(u'/');
    if (slash == Text::npos) return Text();
    if (slash == 0) return Text(u"/");  // the root, or a child of it
    return p.substr(0, slash);
}

Text appending_path_component(TextView path, TextView component) {
    if (path.empty()) return normalized(component);
    if (component.empty()) return normalized(path);
    Text joined(path);
    joined += u'/';
    joined += component;
    return normalized(joined);
}

Text path_extension(TextView path) {
    const Text p = normalized(path);
    const std::size_t start = last_component_start(p);
    const std::size_t dot = p.rfind(u'.');
    if (dot == Text::npos || dot < start) return Text();
    return p.substr(dot + 1);
}

Text deleting_path_extension(TextView path) {
    Text p = normalized(path);
    const std::size_t start = last_component_start(p);
    const std::size_t dot = p.rfind(u'.');
    // A dot that opens the component names a hidden file, not an extension;
    // "." and ".." are no names with extensions at all.
    if (dot == Text::npos || dot <= start) return p;
    if (TextView(p).substr(start) == u"..") return p;
    p.resize(dot);
    return p;
}

}  // namespace platform::paths
