// Copies beside the source, to a full Path, or into the staging folder. They
// prepare nothing, never write over an existing item, and answer the shared
// word myResult.
#include <optional>
#include <string>

#include "platform/file_manager.h"
#include "platform/home.h"
#include "platform/paths.h"
#include "toolbox/staging_folder.h"
#include "toolbox/tool_box.h"

namespace toolbox {

Object cToolBox::myResult;

namespace {

namespace fm = platform::file_manager;
namespace paths = platform::paths;
using platform::SystemPath;
using platform::Text;

void set_result(const char16_t* word) { cToolBox::myResult = Object::text(Text(word)); }

// The platform refuses an absent Path or name outright.
[[noreturn]] void raise_nil(const char* selector) {
    throw platform::Exception(platform::kInvalidArgumentException, std::string(selector) + ": nil argument");
}

const Text& required(const Object& argument, const char* selector) {
    const Text* t = platform::require_text(argument, selector);
    if (!t) raise_nil(selector);
    return *t;
}

// A Path that goes to the file system as it is, undecoded.
SystemPath required_path(const Object& argument, const char* selector) {
    std::optional<SystemPath> p = platform::require_path(argument, selector);
    if (!p) raise_nil(selector);
    return std::move(*p);
}

// The copy is complete before it has its name and is put in place without
// replacing, so an item that appears at the destination meanwhile survives.
void copy_or_fail(const SystemPath& source, const SystemPath& destination) {
    if (!fm::copy_item_into_place(source, destination)) set_result(u"Failed");
}

// A last path component: no "/", and not "." or "..".
bool is_plain_name(const Text& n) { return n.find(u'/') == Text::npos && n != u"." && n != u".."; }

}  // namespace

Object cToolBox::hStoreFiles(const Object& source, const Object& name) {
    const Text& s = required(source, "stringByDeletingLastPathComponent");
    const Text& n = required(name, "stringByAppendingPathComponent:");
    set_result(u"successfull");
    // N is a name in the source's folder: one that leaves it is refused.
    if (!is_plain_name(n)) {
        set_result(u"Failed");
        return myResult;
    }
    const Text folder = paths::deleting_last_path_component(s);
    const Text target = paths::appending_path_component(folder, n);
    if (fm::file_exists(target)) {
        // The word follows the move alone; the "-temp" copy stays beside a
        // target that is still there.
        const Text aside = paths::appending_path_component(folder, n + u"-temp");
        fm::copy_item_into_place(s, aside);
        if (!fm::move_item(aside, target)) set_result(u"Failed");
    } else {
        copy_or_fail(s, target);
    }
    return myResult;
}

Object cToolBox::hStoreFiles2(const Object& source, const Object& destination) {
    const SystemPath s = required_path(source, "copyItemAtPath:toPath:error:");
    const SystemPath d = required_path(destination, "copyItemAtPath:toPath:error:");
    set_result(u"successfull");
    copy_or_fail(s, d);
    return myResult;
}

Object cToolBox::hStoreTempFile(const Object& source, const Object& name) {
    const SystemPath s = required_path(source, "copyItemAtPath:toPath:error:");
    const Text& n = required(name, "stringByAppendingPathComponent:");
    set_result(u"successfull");
    // N names the copy inside the staging folder: one that leaves it is refused.
    if (!is_plain_name(n)) {
        set_result(u"Failed");
        return myResult;
    }
    copy_or_fail(s, paths::appending_path_component(staging_folder(), n));
    return myResult;
}

Object cToolBox::hGetTempDir() { return Object::text(staging_folder()); }

Object cToolBox::hGetHomeDir() { return Object::text(platform::home::home_directory()); }

}  // namespace toolbox
