#pragma once
#include "platform/runtime.h"

namespace platform {

// IBConversionQueue: images converted on every core, each result collected
// on the main thread with `nextResult`.
void register_conversion_queue_class(Runtime& runtime);

}  // namespace platform
