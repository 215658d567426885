/*
 * Derives the application's container and the desktop folder from the user's home, which is looked
 * up again on each call.
 */
#include "platform/home.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_manager.h"
#include "platform/paths.h"

namespace platform::home {

namespace {

// An empty HOME counts as unset; the password entry is asked next, and "/" is the last resort.
std::string user_home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

Text home_directory() {
    const Text path = paths::appending_path_component(paths::from_fs(user_home()), u".var/app/imagebatch");
    bool is_directory = false;
    // The mode is set only on creation, so later changes to an existing folder's permissions stay.
    if (!file_manager::file_exists(path, is_directory)) {
        file_manager::create_directory(path);
        ::chmod(paths::to_fs(path).c_str(), 0700);
    }
    return path;
}

// Makes the container if it is missing, but nothing below it.
Text container_path(TextView relative) { return paths::appending_path_component(home_directory(), relative); }

Text desktop_directory() {
    // GLib reads user-dirs.dirs; it answers the home folder itself when
    // nothing names a desktop, which is not one.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    const std::string home = user_home();
    // With home "/home/u", an answer of "/home/u" is passed over for "/home/u/Desktop".
    if (dir && *dir && home != dir) return paths::from_fs(dir);
    return paths::appending_path_component(paths::from_fs(home), u"Desktop");
}

}  // namespace platform::home
