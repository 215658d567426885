// NSURL: file URLs made from paths, and URLs from their text.
#include "platform/classes/platform_classes.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace platform::classes {

namespace {

// Makes URL objects from paths or texts and answers questions about them. The two class operations
// leave the making to the url functions, and the instance operations read the resulting URLValue
// without changing it.
struct NSURLClass {
    static Object fileURLWithPath(const Text& path) { return url::file_url_with_path(path); }
    // Nil text gives a nil object and never reaches the parser.
    static Object URLWithString(const std::optional<Text>& text) { return text ? url::url_with_string(*text) : Object(); }
    static Text path(URLValue& self) { return self.path(); }
    static Text absoluteString(URLValue& self) { return self.string; }
    static bool isFileURL(URLValue& self) { return self.is_file_url(); }
    // Taken from path(), not from the URL's full text as absoluteString is.
    static Text lastPathComponent(URLValue& self) { return paths::last_path_component(self.path()); }
};

}  // namespace

void register_ns_url(Runtime& rt) {
    Class& c = rt.define_class("NSURL");
    c.add(class_op("fileURLWithPath:", &NSURLClass::fileURLWithPath));
    c.add(class_op("URLWithString:", &NSURLClass::URLWithString));
    c.add(instance_op("path", &NSURLClass::path));
    c.add(instance_op("absoluteString", &NSURLClass::absoluteString));
    c.add(instance_op("isFileURL", &NSURLClass::isFileURL));
    c.add(instance_op("lastPathComponent", &NSURLClass::lastPathComponent));
}

}  // namespace platform::classes
