// The GTK half of the window model (platform/window_model.h): windows built
// from the bundle's interface resources by GtkBuilder, and their controls.
#include "platform/windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/display.h"
#include "platform/panels.h"
#include "platform/script_bridge.h"
#include "platform/views.h"

namespace platform {

namespace {

// A control changed by a script emits the signals a user's change does; the
// owner must not hear those as the user's (a state set, an item selected).
int g_quiet = 0;
struct Quiet {
    Quiet() { ++g_quiet; }
    ~Quiet() { --g_quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// Texts as GTK shows them: escaped bytes that are not UTF-8 become U+FFFD.
std::string shown(const Text& t) {
    const std::string s = utf8_from_text(t);
    gchar* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

Text text_of(const char* utf8) { return text_from_utf8(utf8 ? utf8 : ""); }

// A button's title as shown: mnemonic underscores left out.
std::string without_mnemonic(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        if (*p == '_' && p[1]) ++p;
        out += *p;
    }
    return out;
}

// One GTK widget as a script sees it. GTK may destroy the widget first (the
// user closes its window); from then on the control does nothing and its
// getters answer nothing.
class GtkControl : public ControlValue {
public:
    GtkControl(const Class& cls, GtkWidget* widget) : ControlValue(cls), widget_(widget) {
        destroy_handler_ = g_signal_connect(widget, "destroy", G_CALLBACK(forget), this);
    }
    ~GtkControl() override {
        if (widget_) g_signal_handler_disconnect(widget_, destroy_handler_);
    }
    GtkControl(const GtkControl&) = delete;
    GtkControl& operator=(const GtkControl&) = delete;

    void set_title(const Text& title) override {
        const std::string s = shown(title);
        if (GtkWidget* w = as(GTK_TYPE_WINDOW)) gtk_window_set_title(GTK_WINDOW(w), s.c_str());
        if (GtkWidget* w = as(GTK_TYPE_BUTTON)) {
            // A script's title is shown as given, underscores included.
            gtk_button_set_use_underline(GTK_BUTTON(w), FALSE);
            gtk_button_set_label(GTK_BUTTON(w), s.c_str());
        }
    }
    void present() override {
        if (GtkWidget* w = as(GTK_TYPE_WINDOW)) {
            gtk_window_present(GTK_WINDOW(w));
            // Panels and alerts opened from now on belong to this window.
            panels::set_parent_window(w);
        }
    }
    void close() override {
        if (widget_) gtk_widget_destroy(widget_);
    }
    bool visible() const override { return widget_ && gtk_widget_get_visible(widget_); }

    std::optional<Text> title() const override {
        GtkWidget* w = as(GTK_TYPE_BUTTON);
        const char* label = w ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        if (!label) return std::nullopt;
        return gtk_button_get_use_underline(GTK_BUTTON(w)) ? text_of(without_mnemonic(label).c_str()) : text_of(label);
    }
    bool enabled() const override { return widget_ && gtk_widget_get_sensitive(widget_); }
    void set_enabled(bool on) override {
        if (widget_) gtk_widget_set_sensitive(widget_, on);
    }
    bool state() const override {
        GtkWidget* w = as(GTK_TYPE_TOGGLE_BUTTON);
        return w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
    }
    void set_state(bool on) override {
        if (GtkWidget* w = as(GTK_TYPE_TOGGLE_BUTTON)) {
            Quiet quiet;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
        }
    }
    void show_progress() override {
        GtkWidget* w = as(GTK_TYPE_PROGRESS_BAR);
        if (!w) return;
        const double fraction = max_value > 0 ? std::clamp(double_value / max_value, 0.0, 1.0) : 0.0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), fraction);
    }

    void set_string(const Text& text) override {
        const std::string s = shown(text);
        Quiet quiet;
        if (GtkWidget* w = as(GTK_TYPE_TEXT_VIEW))
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), s.data(), int(s.size()));
        if (GtkWidget* w = as(GTK_TYPE_LABEL)) gtk_label_set_text(GTK_LABEL(w), s.c_str());
        if (GtkWidget* w = as(GTK_TYPE_ENTRY)) gtk_entry_set_text(GTK_ENTRY(w), s.c_str());
    }
    void append_string(const Text& text) override {
        GtkWidget* w = as(GTK_TYPE_TEXT_VIEW);
        if (!w) return;
        const std::string s = shown(text);
        Quiet quiet;
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_insert(buffer, &end, s.data(), int(s.size()));
        gtk_text_buffer_get_end_iter(buffer, &end);
        GtkTextMark* mark = gtk_text_buffer_get_mark(buffer, "imagebatch-end");
        if (mark)
            gtk_text_buffer_move_mark(buffer, mark, &end);
        else
            mark = gtk_text_buffer_create_mark(buffer, "imagebatch-end", &end, FALSE);
        gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(w), mark);
    }
    std::optional<Text> string() const override {
        if (GtkWidget* w = as(GTK_TYPE_TEXT_VIEW)) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            gchar* s = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
            Text result = text_of(s);
            g_free(s);
            return result;
        }
        if (GtkWidget* w = as(GTK_TYPE_LABEL)) return text_of(gtk_label_get_text(GTK_LABEL(w)));
        if (GtkWidget* w = as(GTK_TYPE_ENTRY)) return text_of(gtk_entry_get_text(GTK_ENTRY(w)));
        return std::nullopt;
    }

private:
    GtkWidget* as(GType type) const { return widget_ && G_TYPE_CHECK_INSTANCE_TYPE(widget_, type) ? widget_ : nullptr; }
    static void forget(GtkWidget*, gpointer self) { static_cast<GtkControl*>(self)->widget_ = nullptr; }
    GtkWidget* widget_;
    gulong destroy_handler_ = 0;
};

// A combo box shows its popup model: titles, selection and enabled state.
struct ComboLink {
    GtkComboBoxText* combo = nullptr;  // null once destroyed
    std::weak_ptr<Value> model;
};

void show_model(ComboLink& link) {
    auto model = link.model.lock();
    if (!model || !link.combo) return;
    const auto& popup = static_cast<const PopupButtonValue&>(*model);
    Quiet quiet;
    gtk_combo_box_text_remove_all(link.combo);
    for (const Text& t : popup.titles) gtk_combo_box_text_append_text(link.combo, shown(t).c_str());
    const bool valid = popup.selected >= 0 && std::size_t(popup.selected) < popup.titles.size();
    gtk_combo_box_set_active(GTK_COMBO_BOX(link.combo), valid ? popup.selected : -1);
    gtk_widget_set_sensitive(GTK_WIDGET(link.combo), popup.enabled);
}

Object wrap_combo(GtkComboBoxText* combo, const std::string& id) {
    auto popup = std::make_shared<PopupButtonValue>();
    popup->identifier = id;
    popup->self = popup;
    GtkTreeModel* items = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter it;
    for (gboolean more = items && gtk_tree_model_get_iter_first(items, &it); more; more = gtk_tree_model_iter_next(items, &it)) {
        gchar* title = nullptr;
        gtk_tree_model_get(items, &it, 0, &title, -1);
        popup->titles.push_back(text_from_utf8(title ? title : ""));
        g_free(title);
    }
    popup->selected = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
    popup->enabled = gtk_widget_get_sensitive(GTK_WIDGET(combo));

    auto link = std::make_shared<ComboLink>();
    link->combo = combo;
    link->model = popup;
    popup->changed = [link] { show_model(*link); };
    auto* held = new std::shared_ptr<ComboLink>(link);
    const auto free_link = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ComboLink>*>(data); };
    g_signal_connect_data(combo, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<ComboLink>*>(data))->combo = nullptr;
    }), held, free_link, GConnectFlags(0));
    // The user's choice, before the owner's handler (connected later) runs.
    g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer data) {
        if (g_quiet) return;
        if (auto model = (*static_cast<std::shared_ptr<ComboLink>*>(data))->model.lock())
            static_cast<PopupButtonValue&>(*model).selected = gtk_combo_box_get_active(box);
    }), held);
    return Object(popup);
}

// The control for a file's object, of the class scripts know it by; null
// for kinds scripts do not reach.
Object wrap(GObject* object, const std::string& id) {
    const char* cls = nullptr;
    if (GTK_IS_COMBO_BOX_TEXT(object)) return wrap_combo(GTK_COMBO_BOX_TEXT(object), id);
    if (GTK_IS_WINDOW(object)) cls = "NSWindow";
    else if (GTK_IS_BUTTON(object)) cls = "NSButton";
    else if (GTK_IS_PROGRESS_BAR(object)) cls = "NSProgressIndicator";
    else if (GTK_IS_TEXT_VIEW(object)) cls = "NSTextView";
    else if (GTK_IS_LABEL(object) || GTK_IS_ENTRY(object)) cls = "NSTextField";
    else return {};
    const Class* known = Runtime::shared().find_class(cls);
    if (!known) return {};
    return Object(std::make_shared<GtkControl>(*known, GTK_WIDGET(object)));
}

// ---- windows and the loop ----

// A shown window keeps the loop alive; hidden or destroyed, it lets it go.
struct LoopHold {
    bool held = false;
};
constexpr const char* kLoopHold = "imagebatch-loop-hold";

void set_held(LoopHold& hold, bool on) {
    if (hold.held == on) return;
    hold.held = on;
    if (on)
        application::hold();
    else
        application::release();
}

void hold_while_shown(GtkWidget* window) {
    if (g_object_get_data(G_OBJECT(window), kLoopHold)) return;
    auto* hold = new LoopHold;
    g_object_set_data_full(G_OBJECT(window), kLoopHold, hold, [](gpointer p) { delete static_cast<LoopHold*>(p); });
    const auto on = +[](GtkWidget*, gpointer h) { set_held(*static_cast<LoopHold*>(h), true); };
    const auto off = +[](GtkWidget*, gpointer h) { set_held(*static_cast<LoopHold*>(h), false); };
    g_signal_connect(window, "show", G_CALLBACK(on), hold);
    g_signal_connect(window, "hide", G_CALLBACK(off), hold);
    g_signal_connect(window, "destroy", G_CALLBACK(off), hold);
    if (gtk_widget_get_visible(window)) set_held(*hold, true);
}

// ---- loading a file ----

// One signal handler of the file: a selector sent to the owner.
struct Connection {
    Object owner;  // ScriptObjectValue
    std::string selector;
    Object sender;
};

void deliver(GClosure* closure, GValue* result, guint, const GValue*, gpointer, gpointer) {
    // The default action follows the handler: a closed window goes away.
    if (result && G_VALUE_HOLDS_BOOLEAN(result)) g_value_set_boolean(result, FALSE);
    if (g_quiet) return;
    // Copies: the handler may destroy the object and with it this connection.
    const auto& c = *static_cast<const Connection*>(closure->data);
    const Object owner = c.owner;
    const Object sender = c.sender;
    const std::string selector = c.selector;
    ScriptBridge::shared().call_target(*owner.as<ScriptObjectValue>(), selector, {sender});
}

struct Loading {
    Object owner;
    std::map<GObject*, Object> controls;
};

void connect_signal(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler, GObject*,
                    GConnectFlags flags, gpointer data) {
    auto& loading = *static_cast<Loading*>(data);
    if (!loading.owner) return;
    guint id = 0;
    GQuark detail = 0;
    if (!g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) {
        std::fprintf(stderr, "imagebatch: %s has no signal %s (handler %s)\n", G_OBJECT_TYPE_NAME(object), signal, handler);
        return;
    }
    Object sender;
    if (auto it = loading.controls.find(object); it != loading.controls.end()) sender = it->second;
    auto* connection = new Connection{loading.owner, handler, sender};
    GClosure* closure = g_closure_new_simple(sizeof(GClosure), connection);
    g_closure_add_finalize_notifier(closure, connection, [](gpointer c, GClosure*) { delete static_cast<Connection*>(c); });
    g_closure_set_marshal(closure, deliver);
    g_signal_connect_closure_by_id(object, id, detail, closure, (flags & G_CONNECT_AFTER) != 0);
}

// The ids of the file's objects, in the file's order.
std::vector<std::string> object_ids(const std::string& file) {
    std::vector<std::string> ids;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return ids;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values,
                              gpointer data, GError**) {
        if (std::strcmp(name, "object") != 0) return;
        for (int k = 0; names[k]; ++k)
            if (std::strcmp(names[k], "id") == 0) static_cast<std::vector<std::string>*>(data)->push_back(values[k]);
    };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &ids, nullptr);
    g_markup_parse_context_parse(context, contents, gssize(length), nullptr);
    g_markup_parse_context_free(context);
    g_free(contents);
    return ids;
}

Object load_window(const std::string& file, const Object& owner) {
    if (file.empty() || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return {};
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, file.c_str(), &error)) {
        std::fprintf(stderr, "imagebatch: cannot load %s: %s\n", file.c_str(), error ? error->message : "?");
        g_clear_error(&error);
        g_object_unref(builder);
        return {};
    }
    Loading loading;
    loading.owner = owner;
    auto* target = owner.as<ScriptObjectValue>();
    Object window;
    for (const std::string& id : object_ids(file)) {
        GObject* object = gtk_builder_get_object(builder, id.c_str());
        if (!object || loading.controls.count(object)) continue;
        Object control = wrap(object, id);
        if (!control) continue;
        loading.controls.emplace(object, control);
        if (!window && GTK_IS_WINDOW(object)) window = control;
        if (target) ScriptBridge::shared().set_target_field(*target, id, control);
    }
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* o = objects; o; o = o->next) {
        auto* object = G_OBJECT(o->data);
        if (!GTK_IS_WINDOW(object)) continue;
        hold_while_shown(GTK_WIDGET(object));
        if (!window) window = loading.controls.emplace(object, wrap(object, "")).first->second;
    }
    g_slist_free(objects);
    gtk_builder_connect_signals_full(builder, connect_signal, &loading);
    // Windows belong to GTK; the builder's own references go.
    g_object_unref(builder);
    return window;
}

class GtkWindows : public WindowToolkit {
public:
    Object load(const std::string& file, const Object& owner) override { return load_window(file, owner); }
    // Bounded, since redraws can keep the loop busy.
    void process_pending_events() override {
        for (int k = 0; k < 1000 && gtk_events_pending(); ++k) gtk_main_iteration_do(FALSE);
    }
};

}  // namespace

WindowToolkit* windows::gtk_toolkit() {
    static GtkWindows gtk;
    return display::available() ? &gtk : nullptr;
}

}  // namespace platform
