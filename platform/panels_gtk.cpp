// Panels as GTK 3 file chooser dialogs, run modally. The accessory view is
// built from its .ui file and mirrors the popup models both ways while the
// dialog runs. Alerts are message dialogs with the alert's own buttons.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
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

std::string folded(std::string_view utf8) {
    gchar* f = g_utf8_casefold(utf8.data(), gssize(utf8.size()));
    std::string out(f);
    g_free(f);
    return out;
}

std::vector<std::string> folded_types(const PanelValue& panel) {
    std::vector<std::string> out;
    if (panel.allowed_file_types)
        for (const Text& t : *panel.allowed_file_types) out.push_back(folded(utf8_from_text(t)));
    return out;
}

// An empty list restricts nothing, as no list does.
bool restricts_types(const PanelValue& panel) {
    return panel.allowed_file_types && !panel.allowed_file_types->empty();
}

// Whether a file name ends in one of the types, ignoring case (a.JPG is a jpg).
bool matches_types(const std::vector<std::string>& types, std::string_view name) {
    const std::string ext = folded(utf8_from_text(paths::path_extension(paths::from_fs(name))));
    for (const std::string& t : types)
        if (t == ext) return true;
    return false;
}

std::string joined_types(const PanelValue& panel) {
    std::string out;
    if (panel.allowed_file_types)
        for (const Text& t : *panel.allowed_file_types) out += (out.empty() ? "" : ", ") + utf8_from_text(t);
    return out;
}

// Folders always pass: a folder chooser would grey them all out, and an open
// panel must still let the user go into them.
gboolean filter_by_type(const GtkFileFilterInfo* info, gpointer data) {
    if (info->mime_type && std::strcmp(info->mime_type, "inode/directory") == 0) return TRUE;
    const char* name = info->display_name ? info->display_name : info->filename;
    return name && matches_types(*static_cast<const std::vector<std::string>*>(data), name);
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
    std::vector<std::string> shown_types;  // the types the filter and name field show
    std::vector<std::unique_ptr<PopupBinding>> popups;
    std::vector<std::string> chosen;  // validated paths, in the dialog's order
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
bool accept_open(Session& s) {
    const PanelValue& panel = *s.panel;
    const std::vector<std::string> types = folded_types(panel);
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
        if (restricts_types(panel) && !matches_types(types, path)) {
            show_message(s, GTK_MESSAGE_ERROR, "“" + display(path) + "” is not of a type that can be chosen.",
                         "Types: " + joined_types(panel) + ".");
            return false;
        }
    }
    s.chosen = std::move(paths);
    return true;
}

// The destination under its final name (extension appended), asking before
// an existing file is replaced: GTK's own check sees the name without it.
bool accept_save(Session& s) {
    const PanelValue& panel = *s.panel;
    GFile* file = gtk_file_chooser_get_file(s.chooser);
    if (!file) return false;
    gchar* p = g_file_get_path(file);
    g_object_unref(file);
    if (!p) return false;
    const std::string path = paths::to_fs(panel.conform_save_name(paths::from_fs(p)));
    g_free(p);
    if (restricts_types(panel) && !panel.allows_other_file_types && !matches_types(folded_types(panel), path)) {
        show_message(s, GTK_MESSAGE_ERROR, "The name must end in one of the types that can be saved.",
                     "Types: " + joined_types(panel) + ".");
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
    if (restricts_types(panel)) {
        auto* types = new std::vector<std::string>(folded_types(panel));
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, joined_types(panel).c_str());
        gtk_file_filter_add_custom(filter, GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME |
                                                                   GTK_FILE_FILTER_MIME_TYPE),
                                   filter_by_type, types, [](gpointer d) { delete static_cast<std::vector<std::string>*>(d); });
        gtk_file_chooser_add_filter(s.chooser, filter);
        gtk_file_chooser_set_filter(s.chooser, filter);
        s.filter = filter;
    }
    const std::vector<std::string> types = folded_types(panel);
    if (panel.type == PanelValue::Type::Save && !s.shown_types.empty()) {
        gchar* current = gtk_file_chooser_get_current_name(s.chooser);
        std::string name = current ? current : "";
        g_free(current);
        const std::string ext = extension_of(name);
        if (!ext.empty() && matches_types(s.shown_types, name) && !matches_types(types, name)) {
            name.resize(name.size() - ext.size() - 1);
            gtk_file_chooser_set_current_name(s.chooser, shown_name(panel, name).c_str());
        }
    }
    s.shown_types = types;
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

// The window the user works in, which the alert belongs to; null when none.
GtkWindow* active_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w && !found; w = w->next)
        if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && gtk_window_is_active(GTK_WINDOW(w->data)))
            found = GTK_WINDOW(w->data);
    g_list_free(windows);
    return found;
}

// The buttons' response ids are their indexes; Escape and the window's
// close give negative ones.
long run_alert_dialog(AlertValue& alert) {
    GtkWidget* dialog =
        gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, nullptr);
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", shown(alert.message).c_str());
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
    g_free(markup);
    if (!alert.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shown(alert.informative).c_str());
    GtkWidget* entry = nullptr;
    const std::string field = alert.text_field ? shown(*alert.text_field) : std::string();
    if (alert.text_field) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), field.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
    }
    GtkWidget* first = nullptr;
    for (std::size_t k = 0; k < alert.buttons.size(); ++k) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), shown(alert.buttons[k]).c_str(), int(k));
        // A title is shown as it is: no "_" mnemonics.
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        if (!first) first = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_widget_grab_focus(entry ? entry : first);

    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Text left as shown keeps the bytes it was given.
    if (entry && response >= 0 && field != gtk_entry_get_text(GTK_ENTRY(entry)))
        alert.text_field = text_from_utf8(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response >= 0 ? response : -1;
}

class GtkDriver : public PanelDriver {
public:
    long run(PanelValue& panel) override {
        Session s;
        s.panel = &panel;
        const bool save = panel.type == PanelValue::Type::Save;
        const bool files_and_folders = !save && panel.can_choose_files && panel.can_choose_directories;
        const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : panel.can_choose_directories && !panel.can_choose_files
                                                ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
        s.accept_response = files_and_folders ? kChooseResponse : GTK_RESPONSE_ACCEPT;
        s.dialog = gtk_file_chooser_dialog_new(save ? "Save" : "Open", nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                               save ? "_Save" : "_Open", s.accept_response, nullptr);
        s.chooser = GTK_FILE_CHOOSER(s.dialog);
        gtk_dialog_set_default_response(GTK_DIALOG(s.dialog), s.accept_response);
        gtk_file_chooser_set_local_only(s.chooser, TRUE);
        if (!save) gtk_file_chooser_set_select_multiple(s.chooser, panel.allows_multiple_selection);
        gtk_file_chooser_set_show_hidden(s.chooser, panel.shows_hidden_files);
        gtk_file_chooser_set_create_folders(s.chooser, panel.can_create_directories);
        // Replacing is asked about under the final name, in accept_save.
        gtk_file_chooser_set_do_overwrite_confirmation(s.chooser, FALSE);
        // There are no file packages here: treats_file_packages_as_directories has nothing to change.
        if (auto* folder = panel.directory_url.as<URLValue>(); folder && folder->is_file_url())
            gtk_file_chooser_set_current_folder(s.chooser, paths::to_fs(folder->path()).c_str());
        apply_types(s);
        if (save) gtk_file_chooser_set_current_name(s.chooser, shown_name(panel, paths::to_fs(panel.name_field)).c_str());
        build_accessory(s);
        g_signal_connect(s.dialog, "response", G_CALLBACK(on_response), &s);

        Session* outer = current_;
        current_ = &s;
        const int response = gtk_dialog_run(GTK_DIALOG(s.dialog));
        current_ = outer;

        release_accessory(s);
        gtk_widget_destroy(s.dialog);
        // Let the window go before the caller goes on.
        while (gtk_events_pending()) gtk_main_iteration();
        if (s.error) std::rethrow_exception(s.error);
        if (response != s.accept_response || s.chosen.empty()) return 0;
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

}  // namespace platform
