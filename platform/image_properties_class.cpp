// IBImageProperties as scripts see it: one file's capture date, camera and
// size in a dictionary, each key absent when the file does not say.
#include "platform/image_properties_class.h"

#include <memory>

#include "platform/image_properties.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Takes an optional so that plain strings fit too: wall_clock and source convert to an engaged
// one, so captureDate and dateSource are set whenever a date was found.
void put_text(DictionaryValue& d, const char* key, const std::optional<std::string>& value) {
    if (value) d.set(Object::text(std::string_view(key)), Object::text(std::string_view(*value)));
}

void put_number(DictionaryValue& d, const char* key, std::optional<long> value) {
    if (value) d.set(Object::text(std::string_view(key)), Object::integer(*value));
}

// An empty Object comes back in two cases: the argument yields no text, or read() finds no image
// it knows. A known image that says nothing about itself still gives a dictionary, so a caller can
// tell the two apart.
Object properties_of_file(const Object& path) {
    const Text* text = require_text(path, "propertiesOfFile:");
    if (!text) return {};
    const auto found = image_properties::read(paths::to_fs(*text));
    if (!found) return {};
    auto d = std::make_shared<DictionaryValue>();
    // The four date keys stand or fall together with capture_date; subSeconds and offset may still
    // be missing beside a captureDate.
    if (const auto& date = found->capture_date) {
        put_text(*d, "captureDate", date->wall_clock);
        put_text(*d, "subSeconds", date->sub_seconds);
        put_text(*d, "offset", date->offset);
        put_text(*d, "dateSource", date->source);
    }
    put_text(*d, "make", found->make);
    put_text(*d, "model", found->model);
    put_number(*d, "width", found->width);
    put_number(*d, "height", found->height);
    if (found->orientation) put_number(*d, "orientation", *found->orientation);
    return Object(d);
}

}  // namespace

void register_image_properties_class(Runtime& rt) {
    Class& c = rt.define_class("IBImageProperties");
    c.add(class_op("propertiesOfFile:", &properties_of_file));
}

}  // namespace platform
