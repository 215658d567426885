#pragma once
#include "platform/runtime.h"

namespace platform {

// IBFileTransfer: a rename and a copy that never replace what is at their
// destination, and a folder made; each answers the system's reason when it
// fails (nil when done).
void register_file_transfer_class(Runtime& runtime);

}  // namespace platform
