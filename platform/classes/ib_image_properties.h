#pragma once
#include "platform/runtime.h"

namespace platform {

// IBImageProperties: `propertiesOfFile:` answers a dictionary of what one
// image file's metadata says, or nil when the file is no readable image.
void register_image_properties_class(Runtime& runtime);

}  // namespace platform
