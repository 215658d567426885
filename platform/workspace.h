#pragma once
// Desktop services: the user's Trash (freedesktop.org Trash specification).
#include <vector>

#include "platform/utf8.h"

namespace platform::workspace {

// Moves each named item of `source_directory` to the Trash. False when any of
// them could not be trashed (missing, or on a location without a trash).
bool recycle(TextView source_directory, const std::vector<Text>& files);

}  // namespace platform::workspace
