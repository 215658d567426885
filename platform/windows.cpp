#include "platform/windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/interface_resources.h"
#include "platform/script_bridge.h"
#include "platform/views.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;
constexpr auto O = ArgKind::Object;

void def(Class& cls, std::string selector, std::vector<ArgKind> args, Implementation impl,
         ResultKind result = ResultKind::Object) {
    cls.add(Method{std::move(selector), OpKind::Instance, std::move(args), result, std::move(impl)});
}

// GTK is touched only where the application uses it: a display is there and
// the panels are not forced to another driver. Opening it once is enough;
// when the application already did, this only finds it.
bool toolkit_ready() {
    static const bool ready = [] {
        const char* forced = std::getenv("IMAGEBATCH_PANELS");
        if (forced && std::strcmp(forced, "gtk") != 0) return false;
        const char* x = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        if (!(x && *x) && !(w && *w)) return false;
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ready;
}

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

std::string shown_arg(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    return t ? shown(*t) : std::string();
}

Object text_result(const char* utf8) { return Object::text(text_from_utf8(utf8 ? utf8 : "")); }

double number_arg(const Object& o, std::string_view selector) {
    if (auto* n = o.as<NumberValue>()) return n->as_double();
    throw Exception(kInvalidArgumentException, std::string(selector) + ": a number is needed");
}

bool flag_arg(const Object& o, std::string_view selector) {
    if (!o) return false;
    if (auto* n = o.as<NumberValue>()) return n->as_double() != 0;
    throw Exception(kInvalidArgumentException, std::string(selector) + ": a boolean is needed");
}

// ---- controls ----

// One GTK widget as a script sees it. GTK may destroy the widget first (the
// user closes its window); from then on the control does nothing and its
// getters answer nothing.
class ControlValue : public Instance {
public:
    ControlValue(const Class& cls, GtkWidget* widget) : Instance(cls), widget_(widget) {
        destroy_handler_ = g_signal_connect(widget, "destroy", G_CALLBACK(forget), this);
    }
    ~ControlValue() override {
        if (widget_) g_signal_handler_disconnect(widget_, destroy_handler_);
    }
    ControlValue(const ControlValue&) = delete;
    ControlValue& operator=(const ControlValue&) = delete;

    GtkWidget* widget() const { return widget_; }

    // The progress indicator's range and value; the bar shows their ratio.
    double max_value = 100;
    double double_value = 0;

private:
    static void forget(GtkWidget*, gpointer self) { static_cast<ControlValue*>(self)->widget_ = nullptr; }
    GtkWidget* widget_;
    gulong destroy_handler_ = 0;
};

template <class Check>
GtkWidget* widget_of(const Object& self, std::string_view selector, Check is_kind) {
    auto* control = self.as<ControlValue>();
    if (!control) raise_unrecognized(self, selector);
    GtkWidget* w = control->widget();
    return w && is_kind(w) ? w : nullptr;
}

GtkWidget* any_widget(const Object& self, std::string_view selector) {
    return widget_of(self, selector, [](GtkWidget*) { return true; });
}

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
    return Object(std::make_shared<ControlValue>(*Runtime::shared().find_class(cls), GTK_WIDGET(object)));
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

Object load_nib(const Object& name_object, const Object& owner) {
    const Text* name = require_text(name_object, "loadNibNamed:owner:");
    if (!name || !toolkit_ready()) return {};
    const std::string file = interface_resources::path_of(utf8_from_text(*name));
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

// Runs what the loop has pending, without waiting: the windows redraw and
// take the user's input while a task works. Bounded, since redraws can keep
// the loop busy.
void process_pending_events() {
    if (!toolkit_ready()) return;
    for (int k = 0; k < 1000 && gtk_events_pending(); ++k) gtk_main_iteration_do(FALSE);
}

// A button's title as shown: mnemonic underscores left out.
std::string without_mnemonic(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        if (*p == '_' && p[1]) ++p;
        out += *p;
    }
    return out;
}

class BundleValue : public Instance {
public:
    using Instance::Instance;
};

void register_bundle(Runtime& rt) {
    Class& bundle = rt.define_class("NSBundle");
    bundle.add(Method{"mainBundle", OpKind::Class, {}, ResultKind::Object, [&bundle](const Object&, Args) {
        static const Object shared(std::make_shared<BundleValue>(bundle));
        return shared;
    }});
    def(bundle, "loadNibNamed:owner:", {O, ArgKind::Target}, [](const Object&, Args a) {
        return load_nib(a[0].object, a[1].object);
    });
}

void register_window(Runtime& rt) {
    Class& window = rt.define_class("NSWindow");
    const auto is_window = [](GtkWidget* w) { return GTK_IS_WINDOW(w); };
    def(window, "setTitle:", {O}, [is_window](const Object& self, Args a) {
        const std::string title = shown_arg(a[0].object, "setTitle:");
        if (GtkWidget* w = widget_of(self, "setTitle:", is_window)) gtk_window_set_title(GTK_WINDOW(w), title.c_str());
        return Object();
    }, ResultKind::Nothing);
    def(window, "makeKeyAndOrderFront:", {O}, [is_window](const Object& self, Args) {
        if (GtkWidget* w = widget_of(self, "makeKeyAndOrderFront:", is_window)) gtk_window_present(GTK_WINDOW(w));
        return Object();
    }, ResultKind::Nothing);
    def(window, "close", {}, [](const Object& self, Args) {
        if (GtkWidget* w = any_widget(self, "close")) gtk_widget_destroy(w);
        return Object();
    }, ResultKind::Nothing);
    def(window, "isVisible", {}, [](const Object& self, Args) {
        GtkWidget* w = any_widget(self, "isVisible");
        return Object::boolean(w && gtk_widget_get_visible(w));
    });
}

void register_button(Runtime& rt) {
    Class& button = rt.define_class("NSButton");
    const auto is_button = [](GtkWidget* w) { return GTK_IS_BUTTON(w); };
    def(button, "title", {}, [is_button](const Object& self, Args) {
        GtkWidget* w = widget_of(self, "title", is_button);
        const char* label = w ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        if (!label) return Object();
        return gtk_button_get_use_underline(GTK_BUTTON(w)) ? text_result(without_mnemonic(label).c_str()) : text_result(label);
    });
    def(button, "setTitle:", {O}, [is_button](const Object& self, Args a) {
        const std::string title = shown_arg(a[0].object, "setTitle:");
        if (GtkWidget* w = widget_of(self, "setTitle:", is_button)) {
            // A script's title is shown as given, underscores included.
            gtk_button_set_use_underline(GTK_BUTTON(w), FALSE);
            gtk_button_set_label(GTK_BUTTON(w), title.c_str());
        }
        return Object();
    }, ResultKind::Nothing);
    def(button, "isEnabled", {}, [](const Object& self, Args) {
        GtkWidget* w = any_widget(self, "isEnabled");
        return Object::boolean(w && gtk_widget_get_sensitive(w));
    });
    def(button, "setEnabled:", {O}, [](const Object& self, Args a) {
        const bool on = flag_arg(a[0].object, "setEnabled:");
        if (GtkWidget* w = any_widget(self, "setEnabled:")) gtk_widget_set_sensitive(w, on);
        return Object();
    }, ResultKind::Nothing);
    const auto is_toggle = [](GtkWidget* w) { return GTK_IS_TOGGLE_BUTTON(w); };
    def(button, "state", {}, [is_toggle](const Object& self, Args) {
        GtkWidget* w = widget_of(self, "state", is_toggle);
        return Object::integer(w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? 1 : 0);
    });
    def(button, "setState:", {O}, [is_toggle](const Object& self, Args a) {
        const bool on = flag_arg(a[0].object, "setState:");
        if (GtkWidget* w = widget_of(self, "setState:", is_toggle)) {
            Quiet quiet;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
        }
        return Object();
    }, ResultKind::Nothing);
}

void show_progress(const Object& self) {
    auto* c = self.as<ControlValue>();
    GtkWidget* w = c->widget();
    if (!w || !GTK_IS_PROGRESS_BAR(w)) return;
    const double fraction = c->max_value > 0 ? std::clamp(c->double_value / c->max_value, 0.0, 1.0) : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), fraction);
}

void register_progress(Runtime& rt) {
    Class& progress = rt.define_class("NSProgressIndicator");
    def(progress, "setMaxValue:", {O}, [](const Object& self, Args a) {
        const double v = number_arg(a[0].object, "setMaxValue:");
        if (auto* c = self.as<ControlValue>()) c->max_value = v;
        show_progress(self);
        return Object();
    }, ResultKind::Nothing);
    def(progress, "setDoubleValue:", {O}, [](const Object& self, Args a) {
        const double v = number_arg(a[0].object, "setDoubleValue:");
        if (auto* c = self.as<ControlValue>()) c->double_value = v;
        show_progress(self);
        return Object();
    }, ResultKind::Nothing);
    def(progress, "doubleValue", {}, [](const Object& self, Args) {
        auto* c = self.as<ControlValue>();
        return Object::floating(c ? c->double_value : 0);
    });
}

void register_text_view(Runtime& rt) {
    Class& view = rt.define_class("NSTextView");
    const auto is_text_view = [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); };
    def(view, "setString:", {O}, [is_text_view](const Object& self, Args a) {
        const std::string s = shown_arg(a[0].object, "setString:");
        if (GtkWidget* w = widget_of(self, "setString:", is_text_view)) {
            Quiet quiet;
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), s.data(), int(s.size()));
        }
        return Object();
    }, ResultKind::Nothing);
    def(view, "appendString:", {O}, [is_text_view](const Object& self, Args a) {
        const std::string s = shown_arg(a[0].object, "appendString:");
        GtkWidget* w = widget_of(self, "appendString:", is_text_view);
        if (!w) return Object();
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
        return Object();
    }, ResultKind::Nothing);
    def(view, "string", {}, [is_text_view](const Object& self, Args) {
        GtkWidget* w = widget_of(self, "string", is_text_view);
        if (!w) return Object();
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* s = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        Object result = text_result(s);
        g_free(s);
        return result;
    });
}

void register_text_field(Runtime& rt) {
    Class& field = rt.define_class("NSTextField");
    def(field, "setStringValue:", {O}, [](const Object& self, Args a) {
        const std::string s = shown_arg(a[0].object, "setStringValue:");
        GtkWidget* w = any_widget(self, "setStringValue:");
        Quiet quiet;
        if (w && GTK_IS_LABEL(w)) gtk_label_set_text(GTK_LABEL(w), s.c_str());
        if (w && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), s.c_str());
        return Object();
    }, ResultKind::Nothing);
    def(field, "stringValue", {}, [](const Object& self, Args) {
        GtkWidget* w = any_widget(self, "stringValue");
        if (w && GTK_IS_LABEL(w)) return text_result(gtk_label_get_text(GTK_LABEL(w)));
        if (w && GTK_IS_ENTRY(w)) return text_result(gtk_entry_get_text(GTK_ENTRY(w)));
        return Object();
    });
}

PopupButtonValue& popup_self(const Object& self, std::string_view selector) {
    auto* popup = self.as<PopupButtonValue>();
    if (!popup) raise_unrecognized(self, selector);
    return *popup;
}

void popup_changed(PopupButtonValue& popup) {
    if (popup.changed) popup.changed();
}

// The items of a popup, as the platform keeps them: a title appears once
// (adding it again moves it to the end), and a popup with items shows one
// selected unless a script deselected it.
void register_popup_items(Runtime& rt) {
    Class& popup = rt.define_class("NSPopUpButton");
    def(popup, "removeAllItems", {}, [](const Object& self, Args) {
        PopupButtonValue& p = popup_self(self, "removeAllItems");
        p.titles.clear();
        p.selected = -1;
        popup_changed(p);
        return Object();
    }, ResultKind::Nothing);
    def(popup, "addItemWithTitle:", {O}, [](const Object& self, Args a) {
        constexpr const char* sel = "addItemWithTitle:";
        PopupButtonValue& p = popup_self(self, sel);
        const Text* title = require_text(a[0].object, sel);
        if (!title) throw Exception(kInvalidArgumentException, std::string(sel) + ": nil title");
        if (auto it = std::find(p.titles.begin(), p.titles.end(), *title); it != p.titles.end()) {
            const int index = int(it - p.titles.begin());
            p.titles.erase(it);
            if (p.selected == index)
                p.selected = -1;
            else if (p.selected > index)
                --p.selected;
        }
        p.titles.push_back(*title);
        if (p.selected < 0) p.selected = 0;
        popup_changed(p);
        return Object();
    }, ResultKind::Nothing);
    def(popup, "numberOfItems", {}, [](const Object& self, Args) {
        return Object::integer(std::int64_t(popup_self(self, "numberOfItems").titles.size()));
    });
    def(popup, "indexOfSelectedItem", {}, [](const Object& self, Args) {
        const PopupButtonValue& p = popup_self(self, "indexOfSelectedItem");
        const bool valid = p.selected >= 0 && std::size_t(p.selected) < p.titles.size();
        return Object::integer(valid ? p.selected : -1);
    });
    def(popup, "selectItemAtIndex:", {ArgKind::Int}, [](const Object& self, Args a) {
        PopupButtonValue& p = popup_self(self, "selectItemAtIndex:");
        const std::int32_t index = a[0].integer;
        if (index < -1 || (index >= 0 && std::size_t(index) >= p.titles.size()))
            throw Exception(kRangeException, "selectItemAtIndex: index " + std::to_string(index) + " beyond the " +
                                                 std::to_string(p.titles.size()) + " items");
        p.selected = index;
        popup_changed(p);
        return Object();
    }, ResultKind::Nothing);
}

void register_event_pump(Runtime& rt) {
    Class& app = rt.define_class("NSApplication");
    def(app, "processPendingEvents", {}, [](const Object&, Args) {
        process_pending_events();
        return Object();
    }, ResultKind::Nothing);
}

}  // namespace

void register_window_classes(Runtime& rt) {
    register_bundle(rt);
    register_window(rt);
    register_button(rt);
    register_progress(rt);
    register_text_view(rt);
    register_text_field(rt);
    register_popup_items(rt);
    register_event_pump(rt);
}

}  // namespace platform
