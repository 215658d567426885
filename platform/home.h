#pragma once
// Where the application keeps its own files: its container, which stands in
// for the home directory the platform gives a sandboxed process.
#include "platform/utf8.h"

namespace platform::home {

// The container, "$HOME/.var/app/imagebatch" (made, owner-only, on first use).
Text home_directory();
// A path inside the container.
Text container_path(TextView relative);

// The user's desktop folder: the XDG user directory DESKTOP, else ~/Desktop.
Text desktop_directory();

}  // namespace platform::home
