/*
 * Turns a UI description into a live view in one streaming pass of GLib's markup parser, without
 * building a tree. The three callbacks share one Parser: start tags push objects and note what is
 * open, text accumulates, and end tags store finished values and move each completed popup into
 * the view. Signal handlers are only collected as id and selector pairs during the parse.
 * connect() then fills the owner's outlets and, last, gives the popups their actions, looking each
 * one up by id.
 */
#include "platform/interface_resources.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/views.h"

namespace platform::interface_resources {

namespace {

// One open object element. popup is set only for a combo box inside the root; other objects are
// stacked too, so that their properties are not taken for those of an enclosing popup.
struct ParsedObject {
    std::string cls, id;
    int depth = 0;
    bool inside_root = false;
    std::shared_ptr<PopupButtonValue> popup;
};

struct Parser {
    std::string root_id;
    std::vector<ParsedObject> stack;  // open <object> elements
    int depth = 0;
    // -1 before the root is found, its depth while it is open, -2 once it is closed; only values
    // from 0 up mean inside.
    int root_depth = -1;
    std::shared_ptr<ViewValue> view;
    std::vector<Connection>* connections = nullptr;
    std::string property;  // name of the open <property>
    bool in_item = false;
    std::string text;
};

// names and values run in parallel, and names ends with a null. The result belongs to the parser
// and lasts only for the callback, so callers copy what they keep.
const char* attribute(const char** names, const char** values, const char* wanted) {
    for (int k = 0; names[k]; ++k)
        if (std::strcmp(names[k], wanted) == 0) return values[k];
    return nullptr;
}

// Only the innermost object counts. The pointer goes into the stack's vector, so it must not be
// used after a push or pop.
ParsedObject* current_popup(Parser& p) {
    if (p.stack.empty() || !p.stack.back().popup) return nullptr;
    return &p.stack.back();
}

void start_element(GMarkupParseContext*, const char* name, const char** names, const char** values, gpointer data,
                   GError**) {
    auto& p = *static_cast<Parser*>(data);
    ++p.depth;
    // Text counts from the latest start tag, which drops the whitespace between elements.
    p.text.clear();
    if (std::strcmp(name, "object") == 0) {
        ParsedObject o;
        o.cls = attribute(names, values, "class") ? attribute(names, values, "class") : "";
        o.id = attribute(names, values, "id") ? attribute(names, values, "id") : "";
        o.depth = p.depth;
        // Taken before the root test below, so the root itself is not inside and never becomes a
        // popup.
        o.inside_root = p.root_depth >= 0;
        if (!o.inside_root && o.id == p.root_id) {
            p.root_depth = p.depth;
            p.view = std::make_shared<ViewValue>();
            p.view->identifier = o.id;
        } else if (o.inside_root && (o.cls == "GtkComboBoxText" || o.cls == "GtkComboBox")) {
            o.popup = std::make_shared<PopupButtonValue>();
            o.popup->identifier = o.id;
            o.popup->self = o.popup;
        }
        p.stack.push_back(std::move(o));
        return;
    }
    ParsedObject* popup = current_popup(p);
    if (!popup) return;
    if (std::strcmp(name, "property") == 0) {
        const char* n = attribute(names, values, "name");
        p.property = n ? n : "";
    } else if (std::strcmp(name, "item") == 0) {
        p.in_item = true;
    } else if (std::strcmp(name, "signal") == 0 && p.connections) {
        const char* signal = attribute(names, values, "name");
        const char* handler = attribute(names, values, "handler");
        if (signal && handler && std::strcmp(signal, "changed") == 0) p.connections->push_back({popup->id, handler});
    }
}

void text_of(GMarkupParseContext*, const char* text, gsize len, gpointer data, GError**) {
    // GLib passes text without a terminating null and may deliver it in pieces, hence the length
    // and the append.
    static_cast<Parser*>(data)->text.append(text, len);
}

void end_element(GMarkupParseContext*, const char* name, gpointer data, GError**) {
    auto& p = *static_cast<Parser*>(data);
    // With interface at depth 1 and the root at 2, the root's end tag arrives with depth still 2,
    // because the decrement comes last.
    if (std::strcmp(name, "object") == 0 && !p.stack.empty() && p.stack.back().depth == p.depth) {
        ParsedObject o = std::move(p.stack.back());
        p.stack.pop_back();
        if (o.popup && p.view) p.view->popups.push_back(Object(o.popup));
        if (p.depth == p.root_depth) p.root_depth = -2;  // the root is closed: nothing after it belongs to it
    } else if (ParsedObject* popup = current_popup(p)) {
        if (std::strcmp(name, "item") == 0 && p.in_item) {
            popup->popup->titles.push_back(text_from_utf8(p.text));
            p.in_item = false;
        } else if (std::strcmp(name, "property") == 0) {
            if (p.property == "active") popup->popup->selected = std::atoi(p.text.c_str());
            // Only "false", in any letter case, disables the popup.
            if (p.property == "sensitive") popup->popup->enabled = g_ascii_strcasecmp(p.text.c_str(), "false") != 0;
            p.property.clear();
        }
    }
    --p.depth;
}

}  // namespace

std::string path_of(const std::string& name) {
    const Bundle* bundle = Bundle::main();
    return bundle ? bundle->resource_path() + "/ui/" + name + ".ui" : std::string();
}

Object load_view(const std::string& file, const std::string& root_id, std::vector<Connection>* connections) {
    gchar* contents = nullptr;
    gsize length = 0;
    // An empty path is what path_of() gives without a main bundle.
    if (file.empty() || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return {};
    Parser parser;
    parser.root_id = root_id;
    parser.connections = connections;
    const GMarkupParser callbacks = {start_element, end_element, text_of, nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&callbacks, GMarkupParseFlags(0), &parser, nullptr);
    // end_parse fails on elements left open, so a truncated file gives null and not a partial
    // view.
    const bool ok = g_markup_parse_context_parse(context, contents, gssize(length), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    g_free(contents);
    if (!ok || !parser.view) return {};
    parser.view->resource_file = file;
    return Object(parser.view);
}

void connect(const Object& owner, const std::string& file, const std::string& root_id) {
    auto* instance = dynamic_cast<Instance*>(owner.get());
    if (!instance) return;
    std::vector<Connection> connections;
    const Object view = load_view(file, root_id, &connections);
    if (!view) return;
    instance->set_outlet(root_id, view);
    for (const Object& p : view.as<ViewValue>()->popups) instance->set_outlet(p.as<PopupButtonValue>()->identifier, p);
    const std::weak_ptr<Value> weak_owner = owner.shared();
    for (const Connection& c : connections) {
        auto* popup = view.as<ViewValue>()->popup(c.popup).as<PopupButtonValue>();
        if (!popup) continue;
        // The selector is copied because connections ends with this call; a later connection for
        // the same popup replaces the earlier action.
        popup->action = [weak_owner, selector = c.selector](const Object& sender) {
            // The lock keeps the owner alive during the send; once the owner is gone, the action
            // does nothing.
            if (auto target = weak_owner.lock()) {
                const Argument args[1] = {Argument{sender, 0}};
                Runtime::shared().send(Object(target), selector, args);
            }
        };
    }
}

}  // namespace platform::interface_resources
