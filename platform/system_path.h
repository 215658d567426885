#pragma once
// A path as the kernel reads it: the bytes handed to system calls. Made from
// a text, which is encoded here once (the rule of utf8.h), or from bytes in
// that form already (a file name, a script's string), which are only viewed.
//
// Its normalisation gives the bytes of what platform::paths gives for the
// text: "/" and "." are ASCII, and the encoding never turns any other
// character, nor an escaped byte, into one of them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace platform {

class Object;

class SystemPath {
public:
    // From a text: so that every caller holding a Text passes it as it is.
    SystemPath(TextView text) : owned_(utf8_from_text(text)), owns_(true) {}
    SystemPath(const Text& text) : SystemPath(TextView(text)) {}
    SystemPath(const char16_t* text) : SystemPath(TextView(text)) {}
    // Viewed, not copied: the bytes must outlive the path.
    static SystemPath from_bytes(std::string_view bytes) {
        SystemPath path{std::string()};
        path.owns_ = false;
        path.view_ = bytes;
        return path;
    }
    // A temporary's bytes would be gone before the path is used.
    static SystemPath from_bytes(std::string&&) = delete;

    std::string_view bytes() const { return owns_ ? std::string_view(owned_) : view_; }
    bool empty() const { return bytes().empty(); }

    // Runs of "/" as one, and no trailing "/" unless it is the root.
    std::string normalized() const;
    // Without its last component: "" when there is no folder, "/" for an
    // item of the root.
    SystemPath parent() const;
    // `component` after a "/", normalised; either part alone when the other
    // is empty.
    SystemPath appending(const SystemPath& component) const;

    // The parts of a normalised path: its last component ("/" for the
    // root), and the folder before it ("" when there is none).
    static std::string_view last_component(std::string_view normalized);
    static std::string_view folder(std::string_view normalized);

private:
    explicit SystemPath(std::string bytes) : owned_(std::move(bytes)), owns_(true) {}

    std::string owned_;
    std::string_view view_;
    bool owns_;
};

// The path of an argument that goes to the kernel as it is: a text held as
// bytes gives them undecoded (viewed: `object` must outlive the path), any
// other text is encoded once. Null gives nothing; another kind raises as
// require_text does.
std::optional<SystemPath> require_path(const Object& object, std::string_view selector);
// The same bytes copied out, for a call that needs them NUL-terminated or
// keeps them; empty for null.
std::string require_path_bytes(const Object& object, std::string_view selector);

}  // namespace platform
