// Facts about files and small-file output: dates as text, sizes, type
// identifiers, shallow listings, the bundle's Path, reveal and icon
// requests, UTF-8 text files and property-list keys. None of them reports a
// failure; a missing file gives "(null)", 0 or absent.
#include <cstring>

#include "platform/bundle.h"
#include "platform/content_types.h"
#include "platform/dates.h"
#include "platform/file_manager.h"
#include "platform/image.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/url.h"
#include "platform/workspace.h"
#include "toolbox/file_handling.h"
#include "toolbox/shallow_listing.h"

namespace toolbox {

namespace {

namespace fm = platform::file_manager;
namespace paths = platform::paths;
using platform::Text;

enum class Which { Creation, Modification };

std::optional<double> file_date(const Object& path, Which which) {
    const auto f = platform::require_path(path, "attributesOfItemAtPath:error:");
    if (!f) return std::nullopt;
    const auto attributes = fm::attributes_of_item(*f);
    if (!attributes) return std::nullopt;
    if (which == Which::Modification) return attributes->modification_date;
    return attributes->creation_date;
}

// The layout a selector picks after Text coercion, if any.
std::optional<platform::dates::Layout> layout_of(const Object& selector) {
    const Text s = platform::describe(selector);
    if (s == u"0") return platform::dates::Layout::YearFirst;
    if (s == u"1") return platform::dates::Layout::MonthFirst;
    if (s == u"2") return platform::dates::Layout::DayFirst;
    return std::nullopt;
}

Object date_text(Object& field, const Object& path, const Object& selector, Which which) {
    const std::optional<double> date = file_date(path, which);
    if (const auto layout = layout_of(selector)) {
        const std::optional<Text> text = date ? platform::dates::local_text(*date, *layout) : std::nullopt;
        field = text ? Object::text(*text) : Object();
    }
    return Object::text(platform::describe(field));
}

}  // namespace

Object cNSFileHandling::hGetCreationDateFile(const Object& path, const Object& layout) {
    return date_text(dateString, path, layout, Which::Creation);
}

Object cNSFileHandling::hGetModificationDateFile(const Object& path, const Object& layout) {
    return date_text(dateString, path, layout, Which::Modification);
}

Object cNSFileHandling::hGetFileSizeOfPath(const Object& path) {
    const auto f = platform::require_path(path, "attributesOfItemAtPath:error:");
    const auto attributes = f ? fm::attributes_of_item(*f) : std::nullopt;
    return Object::unsigned_integer(attributes ? attributes->size : 0);
}

Object cNSFileHandling::hGetFileType(const Object& path) {
    const Text* f = platform::require_text(path, "typeOfFile:error:");
    if (!f) return {};
    const auto identifier = platform::content_types::type_identifier_of_file(*f);
    return identifier ? Object::text(*identifier) : Object();
}

Object cNSFileHandling::hGetFilesAtPath(const Object& path) { return shallow_listing(path); }

// Without a bundle (a bare executable) there is no bundle Path to give.
Object cNSFileHandling::mainBundlePath() {
    const platform::Bundle* bundle = platform::Bundle::main();
    return bundle ? Object::text(paths::from_fs(bundle->path())) : Object();
}

void cNSFileHandling::hShowInFinder(const Object& path) {
    const Text* f = platform::require_text(path, "selectFile:inFileViewerRootedAtPath:");
    if (f) platform::workspace::select_file(*f);
}

void cNSFileHandling::hAddIconToFile(const Object& path, const Object& image) {
    const Text* f = platform::require_text(path, "setIcon:forFile:options:");
    if (!f || !image) return;
    const auto* picture = image.as<platform::ImageValue>();
    if (!picture) platform::raise_unrecognized(image, "TIFFRepresentation");
    platform::workspace::set_custom_icon(*f, picture->bytes);
}

// Written whole through a temporary file, so that a failed write leaves the
// old contents; a null text makes an empty file.
void cNSFileHandling::hWritHTMLFile(const Object& path, const Object& text) {
    const auto f = platform::require_path(path, "createFileAtPath:contents:attributes:");
    const Text* x = platform::require_text(text, "writeToFile:atomically:encoding:error:");
    if (!f) return;
    fm::write_file_atomically(*f, x ? platform::utf8_from_text(*x) : std::string());
}

Object cNSFileHandling::readPlist(const Object& path, const Object& key) {
    const Text* f = platform::require_text(path, "initWithContentsOfFile:");
    if (!f) return {};
    const Object dictionary = platform::property_list::read_dictionary(*f);
    if (!dictionary || !key) return {};
    return dictionary.as<platform::DictionaryValue>()->find(key);
}

void cNSFileHandling::writeToPlist(const Object& path, const Object& key, const Object& value) {
    const Text* f = platform::require_text(path, "initWithContentsOfFile:");
    if (!f) return;
    bool complete = true;
    const Object dictionary = platform::property_list::read_dictionary(*f, &complete);
    if (!dictionary) return;
    const Text* k = platform::require_text(key, "setValue:forKey:");
    if (!k) throw platform::Exception(platform::kInvalidArgumentException, "setValue:forKey:: key cannot be nil");
    // A value without an object form here would be lost by writing the file back.
    if (!complete) return;
    auto& entries = dictionary.as<platform::DictionaryValue>()->entries;
    const Object name = Object::text(*k);
    if (value) {
        dictionary.as<platform::DictionaryValue>()->set(name, value);
    } else {
        std::erase_if(entries, [&](const auto& entry) { return entry.first.equals(name); });
    }
    platform::property_list::write_dictionary(*f, dictionary);
}

}  // namespace toolbox
