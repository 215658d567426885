// The GTK half of the window model (platform/window_model.h): windows built
// from the bundle's interface resources by GtkBuilder, and their controls.
#include "platform/windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/display.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/script_bridge.h"
#include "platform/thumbnails.h"
#include "platform/views.h"

namespace platform {

namespace {

// A control changed by a script emits the signals a user's change does; the
// owner must not hear those as the user's (a state set, an item selected).
int g_quiet = 0;
// Silences handlers for the length of a scope. A counter rather than a flag, so that the end of an
// inner scope does not let signals through while an outer one still runs.
struct Quiet {
    Quiet() { ++g_quiet; }
    ~Quiet() { --g_quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// Texts as GTK shows them: escaped bytes that are not UTF-8 become U+FFFD.
std::string shown(const Text& t) {
    // An escaped byte such as U+DCFF turns back into the byte FF here, which g_utf8_make_valid
    // then replaces. GTK's text functions require valid UTF-8.
    const std::string s = utf8_from_text(t);
    gchar* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// A null from a GTK getter or an unset store cell counts as empty text.
Text text_of(const char* utf8) { return text_from_utf8(utf8 ? utf8 : ""); }

// A button's title as shown: mnemonic underscores left out.
std::string without_mnemonic(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        // The character after an underscore is copied unseen, so "_Open" gives "Open" and "a__b"
        // gives "a_b". An underscore at the very end marks nothing and stays.
        if (*p == '_' && p[1]) ++p;
        out += *p;
    }
    return out;
}


// ---- tables ----

// A table's rows live in a list store: column 0 the thumbnail, 1 the
// colour of the row's texts, then one text per column. Thumbnails are made
// on the service's workers for the rows in view only, so a long list costs
// nothing until it is scrolled; results come back through the main loop.
constexpr int kThumbnailColumn = 0;
constexpr int kColourColumn = 1;
// Text column k of a table sits in store column 2 + k; the view's columns, the filling of rows and
// table_row all rely on this offset.
constexpr int kFirstTextColumn = 2;
constexpr int kThumbnailPixels = 40;

// What a table needs beyond its widget. The widget owns it through a shared pointer in its object
// data; the maker's callback and the queued delivery hold weak pointers, so neither keeps it
// alive.
struct TableState {
    GtkTreeView* view = nullptr;  // null once destroyed
    GtkListStore* store = nullptr;
    std::size_t columns = 0;
    // `files` and `asked` run parallel to the store's rows and are replaced together with them.
    std::vector<std::string> files;  // per row, "" for none
    std::vector<char> asked;         // 0 not yet, 1 requested, 2 shown
    // File path to the rows that show it. A file listed in rows 3 and 7 has {3, 7} here, and one
    // finished thumbnail fills both.
    std::map<std::string, std::vector<std::size_t>> rows_of;
    // The range last asked for; -1 makes the next draw ask again even when the same rows are in
    // view.
    int first_shown = -1, last_shown = -1;
    std::unique_ptr<thumbnails::Maker> maker;
    // True while a delivery is queued in the main loop, so that many finished thumbnails share one
    // idle call.
    std::atomic<bool> delivery_due{false};

    ~TableState() {
        maker.reset();  // the workers end before what they report to
        if (store) g_object_unref(store);
    }
};

constexpr const char* kTableState = "imagebatch-table";

// Null when the widget is null or has not been used as a table yet; unlike table_state it creates
// nothing.
std::shared_ptr<TableState>* table_of(GtkWidget* w) {
    return w ? static_cast<std::shared_ptr<TableState>*>(g_object_get_data(G_OBJECT(w), kTableState)) : nullptr;
}

// Runs in the main loop and moves finished thumbnails into the store. The table may have been
// destroyed since this was queued: then the weak pointer is empty, or the view or the maker is
// null, and the results are dropped.
gboolean deliver_thumbnails(gpointer data) {
    auto state = static_cast<std::weak_ptr<TableState>*>(data)->lock();
    if (!state || !state->view || !state->maker) return G_SOURCE_REMOVE;
    // Cleared before the results are taken: one that finishes during the loop below can then queue
    // a new delivery instead of waiting unseen.
    state->delivery_due = false;
    GtkTreeModel* model = GTK_TREE_MODEL(state->store);
    for (auto& r : state->maker->take_finished()) {
        auto rows = state->rows_of.find(r.path);
        if (rows == state->rows_of.end()) continue;  // a result for rows set before
        GdkPixbuf* pixbuf = nullptr;
        if (r.thumbnail)
            pixbuf = gdk_pixbuf_new_from_file_at_size(r.thumbnail->c_str(), kThumbnailPixels, kThumbnailPixels, nullptr);
        for (std::size_t k : rows->second) {
            // Also set when no thumbnail could be made, so a file that failed is not requested
            // again whenever its row comes into view.
            state->asked[k] = 2;
            GtkTreeIter it;
            if (pixbuf && gtk_tree_model_iter_nth_child(model, &it, nullptr, int(k)))
                gtk_list_store_set(state->store, &it, kThumbnailColumn, pixbuf, -1);
        }
        // The store took its own reference for the rows it was set in; this one is ours.
        if (pixbuf) g_object_unref(pixbuf);
    }
    return G_SOURCE_REMOVE;
}

// Asks for the thumbnails of the rows in view (and a few around them);
// what was asked for rows scrolled away meanwhile is dropped.
void request_shown_thumbnails(const std::shared_ptr<TableState>& state) {
    // Without files there is nothing to ask for, and no maker is created for a table of texts.
    if (!state->view || state->files.empty()) return;
    GtkTreePath *start = nullptr, *end = nullptr;
    // Fails while the view has no rows to show. On success both paths belong to this function and
    // are freed below.
    if (!gtk_tree_view_get_visible_range(state->view, &start, &end)) return;
    const int first = gtk_tree_path_get_indices(start)[0], last = gtk_tree_path_get_indices(end)[0];
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    // Called at every draw of the view, so an unchanged range must end here; otherwise running
    // requests would be cancelled and started over at each redraw.
    if (first == state->first_shown && last == state->last_shown) return;
    state->first_shown = first;
    state->last_shown = last;
    if (!state->maker) {
        // The maker belongs to the state, so a strong pointer in its callback would form a cycle
        // and neither would be freed.
        std::weak_ptr<TableState> weak = state;
        state->maker = std::make_unique<thumbnails::Maker>(0, [weak] {
            auto s = weak.lock();
            // The first result sets the flag and queues the delivery; further ones find it set and
            // return. The callback touches no GTK object, since GTK may be used from the main
            // thread only, while g_idle_add_full may be called from any.
            if (!s || s->delivery_due.exchange(true)) return;
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver_thumbnails, new std::weak_ptr<TableState>(s),
                            [](gpointer p) { delete static_cast<std::weak_ptr<TableState>*>(p); });
        });
    }
    state->maker->cancel();
    // Cancelled requests go back to "not yet", so these rows are asked for again when they are in
    // view. Rows marked 2 keep their picture.
    for (char& a : state->asked)
        if (a == 1) a = 0;
    constexpr int kMargin = 4;
    // With rows 10 to 19 in view this asks for 6 to 23: `to` is one past the last, 19 + 4 + 1 =
    // 24. At the ends of the list the range is cut to the rows there are.
    const std::size_t from = std::size_t(std::max(0, first - kMargin));
    const std::size_t to = std::min(state->files.size(), std::size_t(last + kMargin + 1));
    for (std::size_t k = from; k < to; ++k) {
        if (state->asked[k] || state->files[k].empty()) continue;
        state->asked[k] = 1;
        state->maker->request(state->files[k], thumbnails::Size::normal);
    }
}

// The state of a table, created and attached at first use. The reference points into the widget's
// object data and is good only as long as the widget is.
std::shared_ptr<TableState>& table_state(GtkWidget* w) {
    if (auto* held = table_of(w)) return *held;
    auto* held = new std::shared_ptr<TableState>(std::make_shared<TableState>());
    (*held)->view = GTK_TREE_VIEW(w);
    // The widget's data holds one shared pointer on the heap; this deletes it when the widget is
    // finalized or the data replaced.
    g_object_set_data_full(G_OBJECT(w), kTableState, held, [](gpointer p) {
        delete static_cast<std::shared_ptr<TableState>*>(p);
    });
    // The widget can outlive its destruction while someone holds a reference, so the state is cut
    // off here already: no view to draw for, and no maker left working.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer) {
        if (auto* t = table_of(v)) {
            (*t)->view = nullptr;
            (*t)->maker.reset();
        }
    }), nullptr);
    // Scrolling and resizing draw the view: the rows in view are known then.
    g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget* v, cairo_t*, gpointer) -> gboolean {
        if (auto* t = table_of(v)) request_shown_thumbnails(*t);
        // FALSE lets GTK go on and draw the view itself.
        return FALSE;
    }), nullptr);
    return *held;
}

// Rebuilds view columns and store for a new set of titles. The rows go with the old store, so
// set_table_rows has to follow to fill the table again.
void set_table_columns(GtkWidget* w, const std::vector<Text>& titles) {
    auto& state = table_state(w);
    GtkTreeView* view = GTK_TREE_VIEW(w);
    while (GtkTreeViewColumn* c = gtk_tree_view_get_column(view, 0)) gtk_tree_view_remove_column(view, c);
    // The store's types follow the column constants: thumbnail, colour, then a string per title.
    std::vector<GType> types{GDK_TYPE_PIXBUF, G_TYPE_STRING};
    types.insert(types.end(), titles.size(), G_TYPE_STRING);
    // Gives up the state's reference; a view still showing the old store holds one of its own
    // until the new model is set below.
    if (state->store) g_object_unref(state->store);
    state->store = gtk_list_store_newv(int(types.size()), types.data());
    state->columns = titles.size();
    state->files.clear();
    state->asked.clear();
    state->rows_of.clear();

    // Rows of one height, so the view lays out only what it shows.
    GtkCellRenderer* picture = gtk_cell_renderer_pixbuf_new();
    gtk_cell_renderer_set_fixed_size(picture, kThumbnailPixels + 8, kThumbnailPixels + 4);
    GtkTreeViewColumn* first = gtk_tree_view_column_new_with_attributes("", picture, "pixbuf", kThumbnailColumn, nullptr);
    // Fixed height mode accepts only columns of fixed sizing. From the second call on the mode is
    // already on, so the sizing has to be set before the column is appended.
    gtk_tree_view_column_set_sizing(first, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(first, kThumbnailPixels + 12);
    gtk_tree_view_append_column(view, first);
    for (std::size_t k = 0; k < titles.size(); ++k) {
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
        const std::string title = shown(titles[k]);
        // Each text cell reads its own store column, and all of them share the colour column,
        // which is how one colour applies to a whole row.
        GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(title.c_str(), cell, "text",
            kFirstTextColumn + int(k), "foreground", kColourColumn, nullptr);
        gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(c, 160);
        gtk_tree_view_column_set_resizable(c, TRUE);
        gtk_tree_view_column_set_expand(c, TRUE);
        gtk_tree_view_append_column(view, c);
    }
    gtk_tree_view_set_fixed_height_mode(view, TRUE);
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(state->store));
}

// Replaces all rows. Text goes straight into the store, while thumbnails are left to the draw
// handler, which knows the rows in view. Files match rows by index, and the list may be shorter
// than the rows.
void set_table_rows(GtkWidget* w, const std::vector<std::vector<Text>>& rows, const std::vector<Text>& files) {
    auto& state = table_state(w);
    // A table whose columns were not set gets as many untitled ones as the first row has texts.
    if (!state->store) set_table_columns(w, std::vector<Text>(rows.empty() ? 0 : rows[0].size()));
    GtkTreeView* view = GTK_TREE_VIEW(w);
    // Requests for the old rows are of no use now. A result that still arrives is matched by path,
    // so it fills new rows with the same file and is otherwise dropped.
    if (state->maker) state->maker->cancel();
    // Filled apart from the view, which would otherwise follow every row.
    g_object_ref(state->store);
    gtk_tree_view_set_model(view, nullptr);
    gtk_list_store_clear(state->store);
    state->files.assign(rows.size(), std::string());
    state->asked.assign(rows.size(), 0);
    state->rows_of.clear();
    // The new rows may fill the same range as the old; without this reset the next draw would take
    // them as already asked for.
    state->first_shown = state->last_shown = -1;
    std::vector<int> columns;
    std::vector<GValue> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        columns.clear();
        values.clear();
        const auto& row = rows[r];
        // Texts beyond the table's columns are not shown. With 2 columns, {"a", "b", "red"} gives
        // n = 2, and row[2] is the colour; a row of one text leaves its second column unset.
        const std::size_t n = std::min(row.size(), state->columns);
        // One value more than texts: the last slot is the colour, and is sent even when unset.
        values.resize(n + 1);
        for (std::size_t k = 0; k <= n; ++k) {
            g_value_init(&values[k], G_TYPE_STRING);
            if (k == n) {
                // A colour GTK does not know shows the usual one.
                const std::string colour = row.size() > state->columns ? shown(row[state->columns]) : "";
                GdkRGBA rgba;
                // Without a usable colour the value stays a null string, and the cell falls back
                // on its usual foreground.
                if (!colour.empty() && gdk_rgba_parse(&rgba, colour.c_str())) g_value_set_string(&values[k], colour.c_str());
                columns.push_back(kColourColumn);
            } else {
                g_value_set_string(&values[k], shown(row[k]).c_str());
                columns.push_back(kFirstTextColumn + int(k));
            }
        }
        GtkTreeIter it;
        // Inserted with all its values at once, so a row costs one store signal instead of one per
        // cell.
        gtk_list_store_insert_with_valuesv(state->store, &it, -1, columns.data(), values.data(), int(values.size()));
        for (auto& v : values) g_value_unset(&v);
        if (r < files.size() && !files[r].empty()) {
            state->files[r] = paths::to_fs(files[r]);
            state->rows_of[state->files[r]].push_back(r);
        }
    }
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(state->store));
    // Matches the reference taken before the model was removed from the view.
    g_object_unref(state->store);
    // The picture column takes no room in a table where no row has a file.
    if (GtkTreeViewColumn* c = gtk_tree_view_get_column(view, 0))
        gtk_tree_view_column_set_visible(c, !state->rows_of.empty());
    // The draw that follows runs request_shown_thumbnails for the new rows.
    gtk_widget_queue_draw(w);
}

// Reads back the texts as stored, so bytes that were not UTF-8 come back as U+FFFD. Absent for a
// row past the end or a table without a store; an unset cell gives empty text, and the colour is
// left out.
std::optional<std::vector<Text>> table_row(GtkWidget* w, std::size_t row) {
    auto* held = table_of(w);
    if (!held || !(*held)->store) return std::nullopt;
    GtkTreeIter it;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL((*held)->store), &it, nullptr, int(row))) return std::nullopt;
    std::vector<Text> texts;
    for (std::size_t k = 0; k < (*held)->columns; ++k) {
        gchar* s = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL((*held)->store), &it, kFirstTextColumn + int(k), &s, -1);
        texts.push_back(text_of(s));
        g_free(s);
    }
    return texts;
}

// ---- files dropped from a file manager ----

struct DropTarget {
    // Weak, so that a drop target does not keep the script object alive; a drop after its end is
    // ignored.
    std::weak_ptr<Value> owner;  // ScriptObjectValue
    std::string selector;
};

void files_dropped(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
    const auto& drop = *static_cast<DropTarget*>(p);
    const auto owner = drop.owner.lock();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!owner || !uris) {
        // g_strfreev accepts null, so this serves both a missing owner and data without URIs.
        g_strfreev(uris);
        return;
    }
    std::vector<Object> files;
    for (gchar** u = uris; *u; ++u) {
        // Only local files: what a file manager drops from elsewhere has no Path.
        if (gchar* name = g_filename_from_uri(*u, nullptr, nullptr)) {
            files.push_back(Object::text(paths::from_fs(name)));
            g_free(name);
        }
    }
    g_strfreev(uris);
    if (files.empty()) return;
    // Owner and selector are copied to locals: the script may close the window while it handles
    // the drop, which frees the DropTarget that `drop` refers to.
    const Object target(owner);
    const std::string selector = drop.selector;
    ScriptBridge::shared().call_target(*target.as<ScriptObjectValue>(), selector,
                                       {Object(std::make_shared<ArrayValue>(std::move(files)))});
}

// ---- a log that follows its newest line ----

// New lines are laid out after the append (the view's height grows at the
// next frame, and the view keeps its top line meanwhile): a view appended to
// goes to its end whenever its height changes, and once the loop is idle.
constexpr const char* kFollowing = "imagebatch-following";
constexpr const char* kFollowed = "imagebatch-followed";

void to_end(GtkAdjustment* a) {
    // The largest value an adjustment shows is its upper bound less one page: with 1000 lines of
    // height and a page of 300 that is 700.
    gtk_adjustment_set_value(a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
}

// Scrolls in two ways: a lasting handler that reacts when the adjustment's bounds change, and a
// single idle call for the append just made. The two object data keys record which of them is
// already in place.
void follow_end(GtkWidget* view) {
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    if (!adjustment) return;
    // Connected once per view; without the mark each appended line would add another handler.
    if (!g_object_get_data(G_OBJECT(view), kFollowed)) {
        g_object_set_data(G_OBJECT(view), kFollowed, GINT_TO_POINTER(1));
        g_signal_connect(adjustment, "changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer) { to_end(a); }), nullptr);
    }
    // Many appends before the loop is idle need one scroll, so a waiting call is not queued again.
    if (g_object_get_data(G_OBJECT(view), kFollowing)) return;
    g_object_set_data(G_OBJECT(view), kFollowing, GINT_TO_POINTER(1));
    // Low priority lets resizing and redrawing go first, so the adjustment already counts the new
    // lines.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer v) -> gboolean {
        auto* view = static_cast<GtkWidget*>(v);
        // Cleared so that the next append can queue a call again.
        g_object_set_data(G_OBJECT(view), kFollowing, nullptr);
        if (GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view))) to_end(a);
        // The queued call holds a reference to the view, which may otherwise be freed before the
        // loop gets to it.
        return G_SOURCE_REMOVE;
    }, g_object_ref(view), g_object_unref);
}

// One GTK widget as a script sees it. GTK may destroy the widget first (the
// user closes its window); from then on the control does nothing and its
// getters answer nothing.
class GtkControl : public ControlValue {
public:
    // The widget is not owned in general: GTK keeps a window, and a container keeps its children.
    // The destroy handler resets widget_, which is what the other methods test before they touch
    // GTK.
    GtkControl(const Class& cls, GtkWidget* widget, const Object& owner)
        : ControlValue(cls), widget_(widget), owner_(owner.shared()) {
        destroy_handler_ = g_signal_connect(widget, "destroy", G_CALLBACK(forget), this);
        // A view outside any window (a form's page) lives while its control
        // does, or while a box shows it.
        if (!GTK_IS_WINDOW(widget) && !gtk_widget_get_parent(widget)) held_ = GTK_WIDGET(g_object_ref_sink(widget));
    }
    ~GtkControl() override {
        // The handler carries `this`, so it must not outlive the control. After a destroy widget_
        // is null and there is nothing to disconnect.
        if (widget_) g_signal_handler_disconnect(widget_, destroy_handler_);
        if (held_) g_object_unref(held_);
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
        // Destroying emits "destroy", so forget has cleared widget_ by the time this returns, and
        // a second close does nothing.
        if (widget_) gtk_widget_destroy(widget_);
    }
    bool visible() const override { return widget_ && gtk_widget_get_visible(widget_); }

    std::optional<Text> title() const override {
        GtkWidget* w = as(GTK_TYPE_BUTTON);
        const char* label = w ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        if (!label) return std::nullopt;
        // A label set from the interface file may mark a mnemonic: "_Start" reads "Start". One set
        // by set_title has underlines off and is answered unchanged.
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
            // Setting the toggle emits "toggled", which would otherwise reach the owner like a
            // click.
            Quiet quiet;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
        }
    }
    void show_progress() override {
        GtkWidget* w = as(GTK_TYPE_PROGRESS_BAR);
        if (!w) return;
        // 25 of 100 gives 0.25. Values outside the range are clamped because GTK accepts fractions
        // from 0 to 1, and a maximum of 0 or less shows an empty bar instead of dividing by it.
        const double fraction = max_value > 0 ? std::clamp(double_value / max_value, 0.0, 1.0) : 0.0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), fraction);
    }

    void set_string(const Text& text) override {
        const std::string s = shown(text);
        // Changing a buffer or an entry emits "changed", which the owner must not take for typing.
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
        // Every append asks for the end again, even if the user has scrolled up meanwhile.
        follow_end(w);
    }
    void set_hidden(bool hidden) override {
        if (widget_) gtk_widget_set_visible(widget_, !hidden);
    }
    // Pages stay children of the box and are hidden or shown, not removed, so a page keeps its
    // state between turns. A window cannot be a page.
    void set_content_view(ControlValue& view) override {
        GtkWidget* box = as(GTK_TYPE_CONTAINER);
        auto* control = dynamic_cast<GtkControl*>(&view);
        GtkWidget* page = control ? control->widget_ : nullptr;
        if (!box || !page || GTK_IS_WINDOW(page)) return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* c = children; c; c = c->next)
            if (c->data != page) gtk_widget_hide(GTK_WIDGET(c->data));
        g_list_free(children);
        if (gtk_widget_get_parent(page) != box) {
            if (gtk_widget_get_parent(page)) return;  // another box shows it
            gtk_container_add(GTK_CONTAINER(box), page);
            // A plain add to a GtkBox does not make the child grow; this packing gives the page
            // all the spare room.
            if (GTK_IS_BOX(box)) gtk_box_set_child_packing(GTK_BOX(box), page, TRUE, TRUE, 0, GTK_PACK_START);
        }
        gtk_widget_show(page);
    }
    void accept_dropped_files(const std::string& selector) override {
        if (!widget_ || selector.empty()) return;
        static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        // With the default behaviours GTK answers the drag's motion and finishes the drop itself,
        // so files_dropped has only the data to read.
        gtk_drag_dest_set(widget_, GTK_DEST_DEFAULT_ALL, &uri_list, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
        // Belongs to the signal connection, whose closure deletes it when the widget goes.
        auto* drop = new DropTarget{owner_, selector};
        g_signal_connect_data(widget_, "drag-data-received", G_CALLBACK(files_dropped), drop,
                              [](gpointer p, GClosure*) { delete static_cast<DropTarget*>(p); }, GConnectFlags(0));
    }
    void set_columns(const std::vector<Text>& titles) override {
        if (GtkWidget* w = as(GTK_TYPE_TREE_VIEW)) set_table_columns(w, titles);
    }
    void set_rows(const std::vector<std::vector<Text>>& rows, const std::vector<Text>& files) override {
        if (GtkWidget* w = as(GTK_TYPE_TREE_VIEW)) set_table_rows(w, rows, files);
    }
    std::size_t row_count() const override {
        auto* held = table_of(as(GTK_TYPE_TREE_VIEW));
        return held && (*held)->store ? std::size_t(gtk_tree_model_iter_n_children(GTK_TREE_MODEL((*held)->store), nullptr)) : 0;
    }
    std::optional<std::vector<Text>> row_texts(std::size_t row) const override {
        GtkWidget* w = as(GTK_TYPE_TREE_VIEW);
        return w ? table_row(w, row) : std::nullopt;
    }

    std::optional<Text> string() const override {
        if (GtkWidget* w = as(GTK_TYPE_TEXT_VIEW)) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            // Text from a buffer is a new string and is freed here; the label and entry getters
            // below answer strings the widget owns, which must not be freed.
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
    // The gate to every kind of operation: null when the widget is gone or is of another kind, so
    // callers need one test for both. Subtypes pass, so a check button is a button as well as a
    // toggle button.
    GtkWidget* as(GType type) const { return widget_ && G_TYPE_CHECK_INSTANCE_TYPE(widget_, type) ? widget_ : nullptr; }
    static void forget(GtkWidget*, gpointer self) { static_cast<GtkControl*>(self)->widget_ = nullptr; }
    GtkWidget* widget_;
    // Set for a view that had no parent at the start; the one reference the control itself owns.
    GtkWidget* held_ = nullptr;
    // Weak because the owner holds its controls as fields; a strong pointer back would keep both
    // alive forever.
    std::weak_ptr<Value> owner_;
    gulong destroy_handler_ = 0;
};

// A combo box shows its popup model: titles, selection and enabled state.
struct ComboLink {
    GtkComboBoxText* combo = nullptr;  // null once destroyed
    std::weak_ptr<Value> model;
};

// Rebuilds the combo from the model, whose values win over whatever the combo showed.
void show_model(ComboLink& link) {
    auto model = link.model.lock();
    if (!model || !link.combo) return;
    const auto& popup = static_cast<const PopupButtonValue&>(*model);
    // Emptying the combo emits "changed" with nothing active. Unless silenced, the handler in
    // wrap_combo would write that -1 into popup.selected before it is read below.
    Quiet quiet;
    gtk_combo_box_text_remove_all(link.combo);
    for (const Text& t : popup.titles) gtk_combo_box_text_append_text(link.combo, shown(t).c_str());
    // A selection outside the titles shows as none (-1), as title_of_selected_item answers null
    // for it.
    const bool valid = popup.selected >= 0 && std::size_t(popup.selected) < popup.titles.size();
    gtk_combo_box_set_active(GTK_COMBO_BOX(link.combo), valid ? popup.selected : -1);
    gtk_widget_set_sensitive(GTK_WIDGET(link.combo), popup.enabled);
}

// Makes the model from what the interface file put into the combo, then ties the two together:
// model changes run show_model, and a user's choice writes the selected index back.
Object wrap_combo(GtkComboBoxText* combo, const std::string& id) {
    auto popup = std::make_shared<PopupButtonValue>();
    popup->identifier = id;
    // Lets select_by_user pass the popup as sender without holding itself alive.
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
    // Long items (full paths) are shortened in the middle, not made room for.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* c = cells; c; c = c->next)
        if (GTK_IS_CELL_RENDERER_TEXT(c->data))
            g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, "max-width-chars", 28, nullptr);
    g_list_free(cells);
    popup->enabled = gtk_widget_get_sensitive(GTK_WIDGET(combo));

    auto link = std::make_shared<ComboLink>();
    link->combo = combo;
    link->model = popup;
    popup->changed = [link] { show_model(*link); };
    // The handlers get a pointer to a shared pointer on the heap. The "destroy" connection owns it
    // and deletes it when that connection is freed; "changed" borrows it.
    auto* held = new std::shared_ptr<ComboLink>(link);
    const auto free_link = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ComboLink>*>(data); };
    g_signal_connect_data(combo, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<ComboLink>*>(data))->combo = nullptr;
    }), held, free_link, GConnectFlags(0));
    // The user's choice, before the owner's handler (connected later) runs.
    g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer data) {
        // A change made by show_model came from the model, so there is nothing to write back.
        if (g_quiet) return;
        if (auto model = (*static_cast<std::shared_ptr<ComboLink>*>(data))->model.lock())
            static_cast<PopupButtonValue&>(*model).selected = gtk_combo_box_get_active(box);
    }), held);
    return Object(popup);
}

// The control for a file's object, of the class scripts know it by; null
// for kinds scripts do not reach.
Object wrap(GObject* object, const std::string& id, const Object& owner) {
    const char* cls = nullptr;
    if (GTK_IS_COMBO_BOX_TEXT(object)) return wrap_combo(GTK_COMBO_BOX_TEXT(object), id);
    // Tested by GTK type, subtypes included: check and toggle buttons become NSButton here, and
    // their state is reached through the toggle operations of GtkControl.
    if (GTK_IS_WINDOW(object)) cls = "NSWindow";
    else if (GTK_IS_BUTTON(object)) cls = "NSButton";
    else if (GTK_IS_PROGRESS_BAR(object)) cls = "NSProgressIndicator";
    else if (GTK_IS_TEXT_VIEW(object)) cls = "NSTextView";
    else if (GTK_IS_LABEL(object) || GTK_IS_ENTRY(object)) cls = "NSTextField";
    else if (GTK_IS_TREE_VIEW(object)) cls = "NSTableView";
    else if (GTK_IS_BOX(object) || GTK_IS_FRAME(object) || GTK_IS_GRID(object)) cls = "NSBox";
    else return {};
    const Class* known = Runtime::shared().find_class(cls);
    // A class the runtime does not know leaves the object without a control.
    if (!known) return {};
    return Object(std::make_shared<GtkControl>(*known, GTK_WIDGET(object), owner));
}

// ---- windows and the loop ----

// A shown window keeps the loop alive; hidden or destroyed, it lets it go.
struct LoopHold {
    bool held = false;
};
constexpr const char* kLoopHold = "imagebatch-loop-hold";

// Keeps holds and releases paired. A window that is hidden and then destroyed gets `off` twice,
// but the second finds nothing held and releases nothing.
void set_held(LoopHold& hold, bool on) {
    if (hold.held == on) return;
    hold.held = on;
    if (on)
        application::hold();
    else
        application::release();
}

void hold_while_shown(GtkWidget* window) {
    // The mark is the hold itself: a window already followed is not connected twice, which would
    // count it twice.
    if (g_object_get_data(G_OBJECT(window), kLoopHold)) return;
    auto* hold = new LoopHold;
    g_object_set_data_full(G_OBJECT(window), kLoopHold, hold, [](gpointer p) { delete static_cast<LoopHold*>(p); });
    const auto on = +[](GtkWidget*, gpointer h) { set_held(*static_cast<LoopHold*>(h), true); };
    const auto off = +[](GtkWidget*, gpointer h) { set_held(*static_cast<LoopHold*>(h), false); };
    g_signal_connect(window, "show", G_CALLBACK(on), hold);
    g_signal_connect(window, "hide", G_CALLBACK(off), hold);
    g_signal_connect(window, "destroy", G_CALLBACK(off), hold);
    // A window marked visible in the file was shown while it was being built, before the "show"
    // handler existed, so its hold is taken here.
    if (gtk_widget_get_visible(window)) set_held(*hold, true);
}

// ---- loading a file ----

// One signal handler of the file: a selector sent to the owner.
struct Connection {
    // Owner and sender are held strongly, so both exist for as long as the signal can be emitted.
    // The sender is null for an object without a control.
    Object owner;  // ScriptObjectValue
    std::string selector;
    Object sender;
};

// The marshaller of the closures made in connect_signal. It ignores the signal's own arguments and
// calls the selector with the sender alone, so one function serves signals of any signature.
void deliver(GClosure* closure, GValue* result, guint, const GValue*, gpointer, gpointer) {
    // The default action follows the handler: a closed window goes away.
    if (result && G_VALUE_HOLDS_BOOLEAN(result)) g_value_set_boolean(result, FALSE);
    // After the result is set, so that a silenced signal still gives its emitter a proper answer.
    if (g_quiet) return;
    // Copies: the handler may destroy the object and with it this connection.
    const auto& c = *static_cast<const Connection*>(closure->data);
    const Object owner = c.owner;
    const Object sender = c.sender;
    const std::string selector = c.selector;
    ScriptBridge::shared().call_target(*owner.as<ScriptObjectValue>(), selector, {sender});
}

// Passed through GtkBuilder to connect_signal. The map must be filled before signals are
// connected, or the handlers get a null sender.
struct Loading {
    Object owner;
    std::map<GObject*, Object> controls;
};

void connect_signal(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler, GObject*,
                    GConnectFlags flags, gpointer data) {
    auto& loading = *static_cast<Loading*>(data);
    // Without a script object there is no one to send selectors to, and the window works with its
    // handlers unconnected.
    if (!loading.owner) return;
    guint id = 0;
    GQuark detail = 0;
    // Splits a name with a detail: "notify::active" gives the id of "notify" and the detail
    // "active". An unknown signal is reported and skipped, and the rest of the file still loads.
    if (!g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) {
        std::fprintf(stderr, "imagebatch: %s has no signal %s (handler %s)\n", G_OBJECT_TYPE_NAME(object), signal, handler);
        return;
    }
    Object sender;
    if (auto it = loading.controls.find(object); it != loading.controls.end()) sender = it->second;
    auto* connection = new Connection{loading.owner, handler, sender};
    GClosure* closure = g_closure_new_simple(sizeof(GClosure), connection);
    // The connection is freed with its closure, which happens when the object goes or the handler
    // is disconnected.
    g_closure_add_finalize_notifier(closure, connection, [](gpointer c, GClosure*) { delete static_cast<Connection*>(c); });
    g_closure_set_marshal(closure, deliver);
    g_signal_connect_closure_by_id(object, id, detail, closure, (flags & G_CONNECT_AFTER) != 0);
}

// The ids of the file's objects, in the file's order.
std::vector<std::string> object_ids(const std::string& file) {
    // Read from the XML itself because GtkBuilder's own list of objects does not promise the
    // file's order, and load_window takes the first window it meets. Objects without an id are
    // left out.
    std::vector<std::string> ids;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return ids;
    // Only the start of elements matters; the callbacks left null are skipped by the parser.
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

// Loads in a fixed order: build the objects, wrap those with ids and hand them to the owner as
// fields, follow the windows, then connect the signals. Answers the first window, else the first
// view without a parent, else null.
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
    Object page;  // a file without a window: its first view outside any other
    for (const std::string& id : object_ids(file)) {
        GObject* object = gtk_builder_get_object(builder, id.c_str());
        // An id GtkBuilder does not know, or an object already wrapped, is passed over.
        if (!object || loading.controls.count(object)) continue;
        Object control = wrap(object, id, owner);
        if (!control) continue;
        loading.controls.emplace(object, control);
        if (!window && GTK_IS_WINDOW(object)) window = control;
        if (!page && GTK_IS_WIDGET(object) && !gtk_widget_get_parent(GTK_WIDGET(object))) page = control;
        // The fields are set before any handler is connected, so a handler can already reach the
        // other controls by name.
        if (target) ScriptBridge::shared().set_target_field(*target, id, control);
    }
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* o = objects; o; o = o->next) {
        auto* object = G_OBJECT(o->data);
        if (!GTK_IS_WINDOW(object)) continue;
        // Windows without an id are followed too, since they keep the application running just the
        // same when shown.
        hold_while_shown(GTK_WIDGET(object));
        // Reached when no window with an id was wrapped; this one gets a control but no field of
        // the owner.
        if (!window) window = loading.controls.emplace(object, wrap(object, "", owner)).first->second;
    }
    g_slist_free(objects);
    // Comes last because connect_signal looks up its senders in the controls gathered above.
    gtk_builder_connect_signals_full(builder, connect_signal, &loading);
    // Windows belong to GTK; the builder's own references go.
    g_object_unref(builder);
    // A page survives the builder because its control took a reference at creation.
    return window ? window : page;
}

class GtkWindows : public WindowToolkit {
public:
    Object load(const std::string& file, const Object& owner) override { return load_window(file, owner); }
    // Bounded, since redraws can keep the loop busy.
    void process_pending_events() override {
        // Stops after 1000 events even if more are waiting. FALSE keeps an iteration from blocking
        // when nothing is pending.
        for (int k = 0; k < 1000 && gtk_events_pending(); ++k) gtk_main_iteration_do(FALSE);
    }
};

}  // namespace

WindowToolkit* windows::gtk_toolkit() {
    // One stateless toolkit for the whole program, answered only while a display is available.
    static GtkWindows gtk;
    return display::available() ? &gtk : nullptr;
}

}  // namespace platform
