#include "app/composition.h"

#include "app/superclass.h"
#include "platform/classes/ib_conversion_queue.h"
#include "platform/classes/ib_file_identity.h"
#include "platform/classes/ib_file_transfer.h"
#include "platform/classes/ib_image_properties.h"
#include "platform/classes/ib_terminal.h"
#include "platform/classes/ib_thumbnails.h"
#include "platform/classes/ib_transfer_batch.h"
#include "platform/classes/platform_classes.h"
#include "platform/runtime.h"
#include "platform/windows.h"
#include "toolbox/registry.h"

namespace imagebatch {

void register_classes() {
    platform::Runtime& rt = platform::Runtime::shared();
    // The platform's own classes: values, then panels and alerts, then
    // windows, which GTK shows once a display is first needed.
    platform::classes::register_value_classes(rt);
    platform::classes::register_interface_classes(rt);
    platform::classes::register_window_classes(rt);
    // The application's own services: why a bookmark does not resolve,
    // planned renames in bulk, what a file is, transfers that never replace
    // (one by one, or a plan's copies on worker threads), the terminal's
    // interrupt, image properties, conversions, thumbnails.
    platform::classes::register_ib_bookmarks(rt);
    platform::classes::register_ib_rename_batch(rt);
    platform::register_file_identity_class(rt);
    platform::register_file_transfer_class(rt);
    platform::register_transfer_batch_class(rt);
    platform::register_terminal_class(rt);
    platform::register_image_properties_class(rt);
    platform::register_conversion_queue_class(rt);
    platform::register_thumbnails_class(rt);
    platform::windows::use_toolkit(&platform::windows::gtk_toolkit);
    // The class script classes derive from, then the toolbox.
    register_superclass(rt);
    toolbox::register_operations(rt);
}

}  // namespace imagebatch
