#include "platform/workspace.h"

#include <gio/gio.h>

#include "platform/paths.h"

namespace platform::workspace {

namespace {

// A name that would make the path the folder itself or one above it.
bool names_an_item(TextView name) {
    const Text last = paths::last_path_component(name);
    return !last.empty() && last != u"/" && last != u"." && last != u"..";
}

bool trash(const Text& path) {
    GFile* file = g_file_new_for_path(paths::to_fs(path).c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(file);
    return ok;
}

}  // namespace

bool recycle(TextView source_directory, const std::vector<Text>& files) {
    bool all = true;
    for (const Text& name : files) {
        // One refused item does not keep the others out of the Trash.
        if (!names_an_item(name) || !trash(paths::appending_path_component(source_directory, name))) all = false;
    }
    return all;
}

}  // namespace platform::workspace
