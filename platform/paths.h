#pragma once
// Path components of text, with "/" as the only separator. Trailing "/" is
// ignored, "/" alone is the root, and runs of "/" count as one.
#include <string>

#include "platform/utf8.h"

namespace platform::paths {

Text last_path_component(TextView path);
Text deleting_last_path_component(TextView path);
Text appending_path_component(TextView path, TextView component);
// The part of the last component after its last ".", without the dot.
Text path_extension(TextView path);
Text deleting_path_extension(TextView path);

// The bytes handed to the kernel for a path, and back.
inline std::string to_fs(TextView path) { return utf8_from_text(path); }
inline Text from_fs(std::string_view bytes) { return text_from_utf8(bytes); }

}  // namespace platform::paths
