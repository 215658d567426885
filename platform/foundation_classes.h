#pragma once
#include "platform/runtime.h"

namespace platform {

// The platform's own classes that scripts use beside the toolbox: texts,
// numbers, data, dates, URLs, images, the application and the process.
void register_foundation_classes(Runtime& runtime);

}  // namespace platform
