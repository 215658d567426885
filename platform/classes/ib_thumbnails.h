#pragma once
#include "platform/runtime.h"

namespace platform {

// IBThumbnails: a file's thumbnail from the desktop's cache, made when it
// is missing or stale; at once (`thumbnailPathForFile:size:`) or queued on
// worker threads, the finished ones handed to a delegate on the main loop.
void register_thumbnails_class(Runtime& runtime);

}  // namespace platform
