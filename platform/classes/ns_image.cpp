// NSImage: an image file's bytes, checked to hold an image.
#include <fstream>
#include <iterator>

#include "platform/classes/platform_classes.h"
#include "platform/image.h"
#include "platform/imaging.h"
#include "platform/paths.h"

namespace platform::classes {

namespace {

struct NSImageClass {
    static Object initWithContentsOfFile(const Object& self, const std::optional<Text>& path) {
        auto* image = self.as<ImageValue>();
        if (!image) raise_unrecognized(self, "initWithContentsOfFile:");
        if (!path) return {};
        std::ifstream in(paths::to_fs(*path), std::ios::binary);
        if (!in) return {};
        image->bytes.assign(std::istreambuf_iterator<char>(in), {});
        // Only the header is read: a file that holds no image answers nil.
        if (in.bad() || image->bytes.empty() || !imaging::ImageSource::create(image->bytes)) {
            image->bytes.clear();
            return {};
        }
        image->path = *path;
        image->loaded = true;
        return self;
    }
};

}  // namespace

void register_ns_image(Runtime& rt) {
    Class& c = rt.define_class("NSImage");
    c.allocate = [](const Class&) { return Object(std::make_shared<ImageValue>()); };
    c.add(instance_op("initWithContentsOfFile:", &NSImageClass::initWithContentsOfFile));
}

}  // namespace platform::classes
