// Panels as GTK 3 file chooser dialogs, run modally over the main window,
// titled for what they choose and started in a folder (never in "Recent").
// The accessory view is built from its .ui file and mirrors the popup
// models both ways while the dialog runs. Alerts are message dialogs with
// the alert's own buttons and list, sized to fit their monitor.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/display.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/views.h"

namespace platform {

namespace {

// GTK enters a chosen folder on the stock accept responses; a panel that
// takes files and folders accepts with a response of its own instead.
constexpr int kChooseResponse = 100;
// A path typed and checked here: GTK's own handling of the stock responses
// would go into a typed folder instead of choosing it.
constexpr int kTypedResponse = 101;

// Folders always pass: a folder chooser would grey them all out, and an open
// panel must still let the user go into them. The rest is the panel's rule.
gboolean filter_by_type(const GtkFileFilterInfo* info, gpointer data) {
    if (info->mime_type && std::strcmp(info->mime_type, "inode/directory") == 0) return TRUE;
    const char* name = info->filename ? info->filename : info->display_name;
    return name && static_cast<const PanelValue*>(data)->accepts(paths::from_fs(name));
}

bool folders_only(const PanelValue& panel) {
    return panel.type == PanelValue::Type::Open && panel.can_choose_directories && !panel.can_choose_files;
}

struct Session;

struct PopupBinding {
    Session* session = nullptr;
    Object model;  // PopupButtonValue
    GtkComboBox* combo = nullptr;
    gulong handler = 0;
    bool syncing = false;  // the widget is being set from the model
    std::function<void()> previous_hook;
};

struct Session {
    PanelValue* panel = nullptr;
    GtkWidget* dialog = nullptr;
    GtkFileChooser* chooser = nullptr;
    int accept_response = GTK_RESPONSE_ACCEPT;
    GtkFileFilter* filter = nullptr;  // owned by the chooser
    std::optional<std::vector<Text>> shown_types;  // the types the filter and name field show
    std::vector<std::unique_ptr<PopupBinding>> popups;
    std::vector<std::string> chosen;  // validated paths, in the dialog's order
    std::string start_folder;  // where relative typed paths start when no folder is shown
    std::string shown_folder;  // the folder shown last, once it was
    std::exception_ptr error;  // raised by an action while the dialog ran
};

void show_message(Session& s, GtkMessageType type, const std::string& primary, const std::string& secondary) {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(s.dialog), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type, GTK_BUTTONS_CLOSE, "%s", primary.c_str());
    if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", secondary.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

bool confirm_replace(Session& s, const std::string& path) {
    const std::string name = utf8_from_text(paths::last_path_component(paths::from_fs(path)));
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(s.dialog), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "“%s” already exists. Replace it?",
                                            name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "Replacing it overwrites what it holds.");
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    const int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return answer == GTK_RESPONSE_ACCEPT;
}

std::string display(const std::string& path) {
    return utf8_from_text(paths::last_path_component(paths::from_fs(path)));
}

// The items of an open dialog, each checked against what may be chosen; GTK
// lets typed names through its filter and its folder rules.
bool check_open(Session& s, std::vector<std::string> paths);

bool accept_open(Session& s) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(s.chooser);
    for (GSList* f = files; f; f = f->next) {
        gchar* p = g_file_get_path(G_FILE(f->data));
        if (p) paths.emplace_back(p);
        g_free(p);
    }
    const bool all_local = g_slist_length(files) == paths.size();
    g_slist_free_full(files, g_object_unref);
    if (paths.empty() || !all_local) return false;
    return check_open(s, std::move(paths));
}

bool check_open(Session& s, std::vector<std::string> paths) {
    const PanelValue& panel = *s.panel;
    if (paths.size() > 1 && !panel.allows_multiple_selection) {
        show_message(s, GTK_MESSAGE_ERROR, "Choose only one item.", "");
        return false;
    }
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” does not exist.", path);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!panel.can_choose_directories) {
                show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” is a folder.", "Choose a file.");
                return false;
            }
            continue;
        }
        if (!panel.can_choose_files) {
            show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” is not a folder.", "Choose a folder.");
            return false;
        }
        if (!panel.accepts(paths::from_fs(path))) {
            show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” is not of a type that can be chosen.",
                         "Types: " + panel.allowed_types_text() + ".");
            return false;
        }
    }
    s.chosen = std::move(paths);
    return true;
}

// The destination under its final name (extension appended), asking before
// an existing file is replaced: GTK's own check sees the name without it.
bool check_save(Session& s, const std::string& chosen);

bool accept_save(Session& s) {
    GFile* file = gtk_file_chooser_get_file(s.chooser);
    if (!file) return false;
    gchar* p = g_file_get_path(file);
    g_object_unref(file);
    if (!p) return false;
    const std::string chosen = p;
    g_free(p);
    return check_save(s, chosen);
}

bool check_save(Session& s, const std::string& chosen) {
    const PanelValue& panel = *s.panel;
    const std::string path = paths::to_fs(panel.conform_save_name(paths::from_fs(chosen)));
    if (!panel.accepts(paths::from_fs(path))) {
        show_message(s, GTK_MESSAGE_ERROR, "The name must end in one of the types that can be saved.",
                     "Types: " + panel.allowed_types_text() + ".");
        return false;
    }
    const std::string folder = paths::to_fs(paths::deleting_last_path_component(paths::from_fs(path)));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        show_message(s, GTK_MESSAGE_ERROR, "The folder does not exist.", folder);
        return false;
    }
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” is a folder.", "Choose another name.");
            return false;
        }
        if (!confirm_replace(s, path)) return false;
    }
    s.chosen = {path};
    return true;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto& s = *static_cast<Session*>(data);
    if (response != s.accept_response || s.error) return;
    bool ok = false;
    try {
        ok = s.panel->type == PanelValue::Type::Save ? accept_save(s) : accept_open(s);
    } catch (...) {
        s.error = std::current_exception();
        ok = true;  // let the dialog close; the error is raised after it
    }
    if (!ok) g_signal_stop_emission_by_name(dialog, "response");
}

std::string extension_of(std::string_view name) {
    return utf8_from_text(paths::path_extension(paths::from_fs(name)));
}

// The save dialog's name as it will be saved: with the one allowed type.
std::string shown_name(const PanelValue& panel, const std::string& name) {
    if (name.empty()) return name;
    return paths::to_fs(panel.conform_save_name(paths::from_fs(name)));
}

// Shows the panel's current allowed types: the filter, and in a save
// dialog the name field's extension when it was one of the old types.
void apply_types(Session& s) {
    const PanelValue& panel = *s.panel;
    if (s.filter) {
        gtk_file_chooser_remove_filter(s.chooser, s.filter);
        s.filter = nullptr;
    }
    // A folder chooser shows folders only: a type filter would say nothing.
    if (panel.restricts_types() && !folders_only(panel)) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, panel.allowed_types_text().c_str());
        gtk_file_filter_add_custom(filter, GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME |
                                                                   GTK_FILE_FILTER_MIME_TYPE),
                                   filter_by_type, s.panel, nullptr);
        gtk_file_chooser_add_filter(s.chooser, filter);
        gtk_file_chooser_set_filter(s.chooser, filter);
        s.filter = filter;
    }
    if (panel.type == PanelValue::Type::Save && s.shown_types && panel.allowed_file_types) {
        // The name's extension follows the type when it was one of the old types.
        gchar* current = gtk_file_chooser_get_current_name(s.chooser);
        std::string name = current ? current : "";
        g_free(current);
        const std::string ext = extension_of(name);
        const Text as_text = paths::from_fs(name);
        if (!ext.empty() && PanelValue::has_type(*s.shown_types, as_text) &&
            !PanelValue::has_type(*panel.allowed_file_types, as_text)) {
            name.resize(name.size() - ext.size() - 1);
            gtk_file_chooser_set_current_name(s.chooser, shown_name(panel, name).c_str());
        }
    }
    s.shown_types = panel.allowed_file_types;
}

void sync_widget(PopupBinding& b) {
    auto* model = b.model.as<PopupButtonValue>();
    b.syncing = true;
    gtk_widget_set_sensitive(GTK_WIDGET(b.combo), model->enabled);
    const int wanted = model->selected >= 0 && std::size_t(model->selected) < model->titles.size() ? model->selected : -1;
    if (gtk_combo_box_get_active(b.combo) != wanted) gtk_combo_box_set_active(b.combo, wanted);
    b.syncing = false;
}

void on_combo_changed(GtkComboBox* combo, gpointer data) {
    auto& b = *static_cast<PopupBinding*>(data);
    if (b.syncing || b.session->error) return;
    auto* model = b.model.as<PopupButtonValue>();
    model->selected = gtk_combo_box_get_active(combo);
    if (!model->action) return;
    try {
        model->action(b.model);
    } catch (...) {
        // Raised to the caller of runModal once the dialog is closed.
        b.session->error = std::current_exception();
        gtk_dialog_response(GTK_DIALOG(b.session->dialog), GTK_RESPONSE_CANCEL);
    }
}

void build_accessory(Session& s) {
    auto* view = s.panel->accessory_view.as<ViewValue>();
    if (!view || view->resource_file.empty()) return;
    GtkBuilder* builder = gtk_builder_new();
    std::string root_id = view->identifier;
    gchar* ids[] = {root_id.data(), nullptr};
    GError* error = nullptr;
    if (!gtk_builder_add_objects_from_file(builder, view->resource_file.c_str(), ids, &error)) {
        std::fprintf(stderr, "imagebatch: cannot build %s from %s: %s\n", root_id.c_str(), view->resource_file.c_str(),
                     error ? error->message : "?");
        if (error) g_error_free(error);
        g_object_unref(builder);
        return;
    }
    GObject* root = gtk_builder_get_object(builder, root_id.c_str());
    if (root && GTK_IS_WIDGET(root)) {
        for (const Object& m : view->popups) {
            auto* model = m.as<PopupButtonValue>();
            GObject* w = model ? gtk_builder_get_object(builder, model->identifier.c_str()) : nullptr;
            if (!w || !GTK_IS_COMBO_BOX(w)) continue;
            auto b = std::make_unique<PopupBinding>();
            b->session = &s;
            b->model = m;
            b->combo = GTK_COMBO_BOX(w);
            // The model's titles are the items, whatever the file lists.
            if (GTK_IS_COMBO_BOX_TEXT(w)) {
                gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
                for (const Text& t : model->titles) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), utf8_from_text(t).c_str());
            }
            sync_widget(*b);
            b->handler = g_signal_connect(w, "changed", G_CALLBACK(on_combo_changed), b.get());
            b->previous_hook = std::move(model->changed);
            model->changed = [raw = b.get()] { sync_widget(*raw); };
            s.popups.push_back(std::move(b));
        }
        gtk_widget_show(GTK_WIDGET(root));
        gtk_file_chooser_set_extra_widget(s.chooser, GTK_WIDGET(root));
    }
    g_object_unref(builder);
}

void release_accessory(Session& s) {
    for (auto& b : s.popups) {
        g_signal_handler_disconnect(b->combo, b->handler);
        b->model.as<PopupButtonValue>()->changed = std::move(b->previous_hook);
    }
    s.popups.clear();
}

// GTK shows only UTF-8: bytes of another encoding (a file name's, say)
// become replacement characters instead of an empty label.
std::string shown(const Text& t) {
    const std::string bytes = utf8_from_text(t);
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// The application's main window, cleared by GTK when it is destroyed.
GtkWindow* g_main_window = nullptr;

// The window a dialog belongs to: the main window while it is shown, else
// the window the user works in; null when there is none.
GtkWindow* parent_window() {
    if (g_main_window && gtk_widget_get_visible(GTK_WIDGET(g_main_window))) return g_main_window;
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w && !found; w = w->next)
        if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && gtk_window_is_active(GTK_WINDOW(w->data)))
            found = GTK_WINDOW(w->data);
    g_list_free(windows);
    return found;
}

// The work area of the monitor the dialog shows on: its parent's, else the
// one under the pointer, else the primary one.
GdkRectangle work_area(GtkWindow* parent) {
    GdkRectangle area{0, 0, 1024, 768};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = nullptr;
    if (parent && gtk_widget_get_window(GTK_WIDGET(parent)))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// A window the size it asks for, but never wider or taller than its monitor
// leaves room for; what holds long texts wraps or ellipsizes to fit.
void fit_to_monitor(GtkWindow* window, GtkWindow* parent) {
    const GdkRectangle area = work_area(parent);
    const int margin = 32;
    int natural_w = 0, natural_h = 0, min_w = 0, min_h = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(window), &min_w, &natural_w);
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(window), std::min(natural_w, area.width - margin), &min_h,
                                              &natural_h);
    int width = -1, height = -1;
    gtk_window_get_default_size(window, &width, &height);
    if (width <= 0) width = natural_w;
    if (height <= 0) height = natural_h;
    gtk_window_set_default_size(window, std::max(1, std::min(width, area.width - margin)),
                                std::max(1, std::min(height, area.height - margin)));
}

void belong_to(GtkWindow* dialog, GtkWindow* parent) {
    if (parent) {
        gtk_window_set_transient_for(dialog, parent);
        gtk_window_set_destroy_with_parent(dialog, TRUE);
        gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(dialog, GTK_WIN_POS_CENTER);
    }
}

constexpr int kLabelChars = 70;  // wrap width of an alert's texts
constexpr int kButtonChars = 40;  // beyond this a button's title is cut in the middle
constexpr int kListRows = 8;  // one-line rows a list shows before it scrolls
constexpr int kListWidth = 560;  // pixels beyond which a list's items wrap

// Long texts break where they must, also inside a path without spaces.
void wrap_labels(GtkWidget* area) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next) {
        if (!GTK_IS_LABEL(c->data)) continue;
        GtkLabel* label = GTK_LABEL(c->data);
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(label, kLabelChars);
        gtk_label_set_width_chars(label, std::min(kLabelChars, 40));
    }
    g_list_free(children);
}

// A button whose title is too long shows its start and end.
void shorten_title(GtkWidget* button, const std::string& title) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
    if (!child || !GTK_IS_LABEL(child)) return;
    gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(child), kButtonChars);
    if (g_utf8_strlen(title.c_str(), -1) > kButtonChars) gtk_widget_set_tooltip_text(button, title.c_str());
}

void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
}

// The alert's list: one row per item, long ones wrapped, scrolling beyond a
// few rows.
GtkTreeView* add_list(GtkWidget* dialog, GtkWidget* area, const AlertValue& alert) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const Text& item : alert.list_items) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, 0, shown(item).c_str(), -1);
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // Wrapped rather than cut: paths often differ only in the middle.
    g_object_set(cell, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", kListWidth, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("", cell, "text", 0, nullptr);
    gtk_tree_view_column_set_expand(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
    if (alert.list_selection >= 0) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(int(alert.list_selection), -1);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
    g_signal_connect(view, "row-activated", G_CALLBACK(on_row_activated), dialog);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    // As tall as its rows, up to a few; then it scrolls.
    int row = 0;
    gtk_cell_renderer_get_preferred_height(cell, view, nullptr, &row);
    row = std::max(row, 16) + 2;
    const int rows = int(std::min<std::size_t>(alert.list_items.size(), kListRows));
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), rows * row + 4);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 2 * kListRows * row + 4);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    gtk_widget_show_all(scroll);
    return GTK_TREE_VIEW(view);
}

// The buttons' response ids are their indexes; Escape and the window's
// close give negative ones.
long run_alert_dialog(AlertValue& alert) {
    GtkWindow* parent = parent_window();
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, nullptr);
    belong_to(GTK_WINDOW(dialog), parent);
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", shown(alert.message).c_str());
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
    g_free(markup);
    if (!alert.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shown(alert.informative).c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    wrap_labels(area);
    GtkTreeView* list = alert.list_items.empty() ? nullptr : add_list(dialog, area, alert);
    GtkWidget* entry = nullptr;
    const std::string field = alert.text_field ? shown(*alert.text_field) : std::string();
    if (alert.text_field) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), field.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
    }
    GtkWidget* first = nullptr;
    for (std::size_t k = 0; k < alert.buttons.size(); ++k) {
        const std::string title = shown(alert.buttons[k]);
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), int(k));
        // A title is shown as it is: no "_" mnemonics.
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        shorten_title(button, title);
        if (!first) first = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_widget_grab_focus(entry ? entry : list ? GTK_WIDGET(list) : first);
    fit_to_monitor(GTK_WINDOW(dialog), parent);

    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Text left as shown keeps the bytes it was given.
    if (entry && response >= 0 && field != gtk_entry_get_text(GTK_ENTRY(entry)))
        alert.text_field = text_from_utf8(gtk_entry_get_text(GTK_ENTRY(entry)));
    if (list && response >= 0) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter it;
        alert.list_selection = -1;
        if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, &it)) {
            GtkTreePath* path = gtk_tree_model_get_path(model, &it);
            alert.list_selection = gtk_tree_path_get_indices(path)[0];
            gtk_tree_path_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response >= 0 ? response : -1;
}

// ---- a path typed into the chooser, taken on Return in any view ----

// The location bar's text without the completion GTK offers selected after
// the cursor: Return takes what the user typed.
std::string typed_text(GtkEntry* entry) {
    std::string text = gtk_entry_get_text(entry);
    int start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) && start > 0 &&
        end == gtk_entry_get_text_length(entry)) {
        const gchar* cut = g_utf8_offset_to_pointer(text.c_str(), start);
        text.resize(std::size_t(cut - text.c_str()));
    }
    return text;
}

// The absolute path a typed text names: "~" is the home folder, a file URL
// its path, anything else relative to the folder shown (or, in a view that
// shows no folder, the one the panel started in).
std::string typed_path(Session& s, const std::string& text) {
    if (text.rfind("file://", 0) == 0) {
        gchar* p = g_filename_from_uri(text.c_str(), nullptr, nullptr);
        std::string out = p ? p : "";
        g_free(p);
        return out;
    }
    std::string path;
    if (text == "~" || text.rfind("~/", 0) == 0) {
        path = std::string(g_get_home_dir()) + text.substr(1);
    } else if (!text.empty() && text.front() == '/') {
        path = text;
    } else {
        gchar* folder = gtk_file_chooser_get_current_folder(s.chooser);
        path = std::string(folder ? folder : s.start_folder.c_str()) + "/" + text;
        g_free(folder);
    }
    gchar* canonical = g_canonicalize_filename(path.c_str(), nullptr);
    std::string out = canonical;
    g_free(canonical);
    return out;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Return in the chooser's own text fields. GTK itself takes a typed path
// only in a view that shows a folder (in "Recent" it enters the folder and
// chooses nothing); the path is taken here from any view instead.
gboolean on_key_press(GtkWidget* dialog, GdkEventKey* event, gpointer data) {
    auto& s = *static_cast<Session*>(data);
    // "Recent" shows no folder and has no location bar: ctrl+l goes back to
    // the folder shown last, with its bar. (A folder still loading shows
    // none yet either: it is left alone.)
    if ((event->keyval == GDK_KEY_l || event->keyval == GDK_KEY_L) && (event->state & GDK_CONTROL_MASK)) {
        gchar* folder = gtk_file_chooser_get_current_folder(s.chooser);
        if (!folder && !s.shown_folder.empty()) gtk_file_chooser_set_current_folder(s.chooser, s.shown_folder.c_str());
        g_free(folder);
        return FALSE;
    }
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
        return FALSE;
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK)) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus) || GTK_IS_SEARCH_ENTRY(focus)) return FALSE;
    if (!gtk_widget_is_ancestor(focus, GTK_WIDGET(s.chooser)) && focus != GTK_WIDGET(s.chooser)) return FALSE;
    const std::string text = typed_text(GTK_ENTRY(focus));
    if (text.empty() || s.error) return FALSE;
    const PanelValue& panel = *s.panel;
    bool ok = false;
    try {
        if (panel.type == PanelValue::Type::Save) {
            // A name in a folder view is GTK's to take; a typed path or a
            // view without a folder is taken here.
            gchar* folder = gtk_file_chooser_get_current_folder(s.chooser);
            const bool in_folder = folder != nullptr;
            g_free(folder);
            if (in_folder && text.find('/') == std::string::npos && text.rfind("~", 0) != 0) return FALSE;
            const std::string path = typed_path(s, text);
            if (is_dir(path)) {
                gtk_file_chooser_set_current_folder(s.chooser, path.c_str());
                gtk_entry_set_text(GTK_ENTRY(focus), "");
                return TRUE;
            }
            ok = check_save(s, path);
        } else {
            const std::string path = typed_path(s, text);
            if (is_dir(path) && !panel.can_choose_directories) {
                // A folder is gone into, as GTK does.
                gtk_file_chooser_set_current_folder(s.chooser, path.c_str());
                gtk_entry_set_text(GTK_ENTRY(focus), "");
                return TRUE;
            }
            ok = check_open(s, {path});
        }
    } catch (...) {
        s.error = std::current_exception();
        ok = true;
    }
    if (ok) gtk_dialog_response(GTK_DIALOG(dialog), kTypedResponse);
    return TRUE;
}

void on_folder_changed(GtkFileChooser* chooser, gpointer data) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    if (folder) static_cast<Session*>(data)->shown_folder = folder;
    g_free(folder);
}

// A line that says more than the title, above the files.
void add_message(Session& s, const Text& message) {
    GtkWidget* label = gtk_label_new(shown(message).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_end(label, 12);
    gtk_widget_set_margin_top(label, 6);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(s.dialog));
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(content), label, 0);
    gtk_widget_show(label);
}

class GtkDriver : public PanelDriver {
public:
    long run(PanelValue& panel) override {
        Session s;
        s.panel = &panel;
        const bool save = panel.type == PanelValue::Type::Save;
        const bool files_and_folders = !save && panel.can_choose_files && panel.can_choose_directories;
        const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : folders_only(panel) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        s.accept_response = files_and_folders ? kChooseResponse : GTK_RESPONSE_ACCEPT;
        const std::string prompt = panel.prompt.empty() ? (save ? "_Save" : folders_only(panel) ? "_Select" : "_Open")
                                                        : shown(panel.prompt);
        GtkWindow* parent = parent_window();
        s.dialog = gtk_file_chooser_dialog_new(shown(panel.shown_title()).c_str(), parent, action, "_Cancel",
                                               GTK_RESPONSE_CANCEL, prompt.c_str(), s.accept_response, nullptr);
        belong_to(GTK_WINDOW(s.dialog), parent);
        gtk_window_set_modal(GTK_WINDOW(s.dialog), TRUE);
        s.chooser = GTK_FILE_CHOOSER(s.dialog);
        g_signal_connect(s.dialog, "current-folder-changed", G_CALLBACK(on_folder_changed), &s);
        gtk_dialog_set_default_response(GTK_DIALOG(s.dialog), s.accept_response);
        gtk_file_chooser_set_local_only(s.chooser, TRUE);
        if (!save) gtk_file_chooser_set_select_multiple(s.chooser, panel.allows_multiple_selection);
        gtk_file_chooser_set_show_hidden(s.chooser, panel.shows_hidden_files);
        gtk_file_chooser_set_create_folders(s.chooser, panel.can_create_directories);
        // Replacing is asked about under the final name, in accept_save.
        gtk_file_chooser_set_do_overwrite_confirmation(s.chooser, FALSE);
        // There are no file packages here: treats_file_packages_as_directories has nothing to change.
        // Always a folder to start in: left to itself, GTK starts in "Recent".
        s.start_folder = panel.start_folder();
        if (s.start_folder.empty()) s.start_folder = g_get_home_dir();
        gtk_file_chooser_set_current_folder(s.chooser, s.start_folder.c_str());
        if (!panel.message.empty()) add_message(s, panel.message);
        apply_types(s);
        if (save) gtk_file_chooser_set_current_name(s.chooser, shown_name(panel, paths::to_fs(panel.name_field)).c_str());
        build_accessory(s);
        g_signal_connect(s.dialog, "response", G_CALLBACK(on_response), &s);
        g_signal_connect(s.dialog, "key-press-event", G_CALLBACK(on_key_press), &s);
        fit_to_monitor(GTK_WINDOW(s.dialog), parent);

        Session* outer = current_;
        current_ = &s;
        const int response = gtk_dialog_run(GTK_DIALOG(s.dialog));
        current_ = outer;

        release_accessory(s);
        gtk_widget_destroy(s.dialog);
        // Let the window go before the caller goes on.
        while (gtk_events_pending()) gtk_main_iteration();
        if (s.error) std::rethrow_exception(s.error);
        if ((response != s.accept_response && response != kTypedResponse) || s.chosen.empty()) return 0;
        for (const std::string& path : s.chosen) panel.urls.push_back(url::file_url_with_path(paths::from_fs(path)));
        return 1;
    }

    void allowed_types_changed(PanelValue& panel) override {
        if (current_ && current_->panel == &panel) apply_types(*current_);
    }

    long run_alert(AlertValue& alert) override { return run_alert_dialog(alert); }

    const char* style() const override { return "gtk"; }

private:
    Session* current_ = nullptr;
};

}  // namespace

PanelDriver* panels::gtk_driver() {
    static GtkDriver driver;
    return display::available() ? &driver : nullptr;
}

void panels::set_parent_window(void* gtk_window) {
    if (g_main_window) g_object_remove_weak_pointer(G_OBJECT(g_main_window), reinterpret_cast<gpointer*>(&g_main_window));
    g_main_window = gtk_window && GTK_IS_WINDOW(gtk_window) ? GTK_WINDOW(gtk_window) : nullptr;
    if (g_main_window) g_object_add_weak_pointer(G_OBJECT(g_main_window), reinterpret_cast<gpointer*>(&g_main_window));
}

}  // namespace platform
