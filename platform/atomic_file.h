#pragma once
// Whole-file writes that never leave a half-written or emptied file: the
// bytes go to a temporary file in the target's folder, which then replaces
// the target in one rename.
#include <string_view>

#include "platform/utf8.h"

namespace platform::atomic_file {

// False, with the old file untouched, when any step fails. A new file gets
// the usual mode (0666 less the umask); a replaced one keeps its mode.
bool write(TextView path, std::string_view bytes);

}  // namespace platform::atomic_file
