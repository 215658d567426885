#pragma once
#include "platform/runtime.h"

namespace platform {

// IBTransferBatch: the copies of a plan made on worker threads, each source
// first checked to be the item the plan saw, with the results handed back
// to the script in the plan's order, so that its progress, its stop and its
// summary stay exact.
void register_transfer_batch_class(Runtime& runtime);

}  // namespace platform
