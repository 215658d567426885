#pragma once
#include "platform/runtime.h"

namespace platform {

// IBFileIdentity: what lstat says about the item at a path itself, a link
// not followed, so a task can tell later whether a path still names the
// item it planned for.
void register_file_identity_class(Runtime& runtime);

}  // namespace platform
