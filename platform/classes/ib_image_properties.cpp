// IBImageProperties as scripts see it: one file's capture date, camera and
// size in a dictionary, each key absent when the file does not say.
#include "platform/classes/ib_image_properties.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/image_properties.h"

namespace platform {

namespace {

void put_text(DictionaryValue& d, const char* key, const std::optional<std::string>& value) {
    if (value) d.set(Object::text(std::string_view(key)), Object::text(std::string_view(*value)));
}

void put_number(DictionaryValue& d, const char* key, std::optional<long> value) {
    if (value) d.set(Object::text(std::string_view(key)), Object::integer(*value));
}

Object dictionary_of(const std::optional<image_properties::Properties>& found) {
    if (!found) return {};
    auto d = std::make_shared<DictionaryValue>();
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

Object properties_of_file(const std::optional<SystemPath>& path) {
    if (!path) return {};
    return dictionary_of(image_properties::read(std::string(path->bytes())));
}

// The paths of an array as the file system spells them; empty where an
// item is not a text.
std::vector<std::string> fs_paths_of(const ArrayValue& array, const char* selector) {
    std::vector<std::string> fs_paths;
    fs_paths.reserve(array.items.size());
    for (const Object& item : array.items) fs_paths.push_back(require_path_bytes(item, selector));
    return fs_paths;
}

// The files of an array read on every core: one answer per path, in order,
// `false` where propertiesOfFile: answers nil (an array holds no nil).
Object properties_of_files(const Object& list) {
    if (!list) return {};
    const auto* array = list.as<ArrayValue>();
    if (!array) raise_unrecognized(list, "propertiesOfFiles:");
    const std::vector<std::string> fs_paths = fs_paths_of(*array, "propertiesOfFiles:");
    std::vector<bool> usable;
    for (const std::string& p : fs_paths) usable.push_back(!p.empty());
    const auto found = image_properties::read_many(fs_paths);
    std::vector<Object> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        Object d = usable[i] ? dictionary_of(found[i]) : Object{};
        out.push_back(d.is_null() ? Object::boolean(false) : d);
    }
    return Object::array(std::move(out));
}

// Only the capture dates of an array of files, read as propertiesOfFiles:
// reads them: a sort wants nothing else, and no dictionaries are made.
Object capture_dates_of_files(const Object& list) {
    if (!list) return {};
    const auto* array = list.as<ArrayValue>();
    if (!array) raise_unrecognized(list, "captureDatesOfFiles:");
    const auto found =
        image_properties::read_many(fs_paths_of(*array, "captureDatesOfFiles:"), image_properties::Wanted::CaptureDate);
    std::vector<Object> out;
    out.reserve(found.size());
    for (const auto& p : found) {
        if (p && p->capture_date) out.push_back(Object::text(std::string_view(p->capture_date->wall_clock)));
        else out.push_back(Object::boolean(false));
    }
    return Object::array(std::move(out));
}

}  // namespace

void register_image_properties_class(Runtime& rt) {
    Class& c = rt.define_class("IBImageProperties");
    c.add(class_op("propertiesOfFile:", &properties_of_file));
    c.add(class_op("propertiesOfFiles:", &properties_of_files));
    c.add(class_op("captureDatesOfFiles:", &capture_dates_of_files));
}

}  // namespace platform
