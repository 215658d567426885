/*
 * Defines the platform's classes in three groups by handing one Runtime to each class's register
 * function in turn. The groups do not call one another, so a program that wants them all calls all
 * three. A new class needs its register function called from one of them or directly.
 */
#include "platform/classes/platform_classes.h"

namespace platform::classes {

void register_value_classes(Runtime& rt) {
    register_ns_string(rt);
    register_ns_mutable_string(rt);
    register_ns_number(rt);
    register_ns_array(rt);
    register_ns_dictionary(rt);
    register_ns_data(rt);
    register_ns_date(rt);
    register_ns_url(rt);
    register_ns_image(rt);
    register_ns_process_info(rt);
}

void register_interface_classes(Runtime& rt) {
    register_ns_application(rt);
    register_ns_save_panel(rt);
    register_ns_open_panel(rt);
    register_ns_view(rt);
    register_ns_popup_button(rt);
    register_ns_alert(rt);
}

void register_window_classes(Runtime& rt) {
    register_ns_bundle(rt);
    register_ns_window(rt);
    register_ns_button(rt);
    register_ns_progress_indicator(rt);
    register_ns_text_view(rt);
    register_ns_text_field(rt);
    register_ns_box(rt);
    register_ns_table_view(rt);
    register_ns_timer(rt);
}

}  // namespace platform::classes
