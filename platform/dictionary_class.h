#pragma once
#include "platform/runtime.h"

namespace platform {

// `objectForKey:`, `allKeys` and `count` on dictionaries.
void register_dictionary_class(Runtime& runtime);

}  // namespace platform
