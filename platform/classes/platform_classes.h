#pragma once
// The platform's own classes as scripts see them, one file each, every
// operation declared once through the binder of platform/runtime.h. The
// program's composition root calls these, in this order, before the bridge
// makes its first script state.
#include "platform/runtime.h"

namespace platform::classes {

// Values: texts, numbers, collections, data, dates, URLs, images, and the
// process's arguments.
void register_ns_string(Runtime& rt);
void register_ns_mutable_string(Runtime& rt);
void register_ns_number(Runtime& rt);
void register_ns_array(Runtime& rt);
void register_ns_dictionary(Runtime& rt);
void register_ns_data(Runtime& rt);
void register_ns_date(Runtime& rt);
void register_ns_url(Runtime& rt);
void register_ns_image(Runtime& rt);
void register_ns_process_info(Runtime& rt);
// The application, panels, the views of interface resources, alerts.
void register_ns_application(Runtime& rt);
void register_ns_save_panel(Runtime& rt);
void register_ns_open_panel(Runtime& rt);
void register_ns_view(Runtime& rt);
void register_ns_popup_button(Runtime& rt);
void register_ns_alert(Runtime& rt);
// Windows of interface resources and their controls.
void register_ns_bundle(Runtime& rt);
void register_ns_window(Runtime& rt);
void register_ns_button(Runtime& rt);
void register_ns_progress_indicator(Runtime& rt);
void register_ns_text_view(Runtime& rt);
void register_ns_text_field(Runtime& rt);
void register_ns_box(Runtime& rt);
void register_ns_table_view(Runtime& rt);
void register_ns_timer(Runtime& rt);
// Why bookmark data does not resolve.
void register_ib_bookmarks(Runtime& rt);
// Planned renames carried out in one call, journaled one by one.
void register_ib_rename_batch(Runtime& rt);

// All of the above, in that order.
void register_value_classes(Runtime& rt);
void register_interface_classes(Runtime& rt);
void register_window_classes(Runtime& rt);

}  // namespace platform::classes
