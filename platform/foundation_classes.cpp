/*
 * Builds the table of Objective-C style classes and selectors that scripts call, and fills a
 * Runtime with it. Each method is a lambda that takes the receiver and an argument span, checks
 * the arguments through small helpers that throw an Exception on a wrong kind, and wraps its
 * result in an Object. A superclass is named by string, so it is registered before the class that
 * extends it. Two kinds of state outlive a call: the shared application and process objects, and a
 * map from each accessory view to its panel, which the panel setter fills and the format popup's
 * action reads.
 */
#include "platform/foundation_classes.h"

#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/bookmarks.h"
#include "platform/image.h"
#include "platform/imaging.h"
#include "platform/interface_resources.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/views.h"
#include "platform/windows.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;
constexpr auto O = ArgKind::Object;
constexpr auto I = ArgKind::Int;

// Methods without a result pass ResultKind::Nothing but still return an empty Object(), because
// every Implementation shares one signature.
void def(Class& cls, std::string selector, OpKind kind, std::vector<ArgKind> args, Implementation impl,
         ResultKind result = ResultKind::Object) {
    cls.add(Method{std::move(selector), kind, std::move(args), result, std::move(impl)});
}

// For arguments where nil is an error. Methods that accept nil call require_text themselves and
// test the pointer.
const Text& text_arg(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    if (!t) throw Exception(kInvalidArgumentException, std::string(selector) + ": nil argument");
    return *t;
}

double number_arg(const Object& o, std::string_view selector) {
    if (auto* n = o.as<NumberValue>()) return n->as_double();
    throw Exception(kInvalidArgumentException, std::string(selector) + ": a number is needed");
}

// Binary mode keeps the bytes unchanged. An empty file is a success with an empty vector, so a
// caller that needs content has to test for that itself. When the file cannot be opened, `out`
// keeps its old contents.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Adds no state to Instance: the shared application and process objects need only an identity and
// a class to find their methods on.
class SingletonValue : public Instance {
public:
    using Instance::Instance;
};

void register_texts(Runtime& rt) {
    Class& string = rt.define_class("NSString");
    def(string, "stringWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::text(text_arg(a[0].object, "stringWithString:"));
    });
    def(string, "length", OpKind::Instance, {}, [](const Object& self, Args) {
        // Counts UTF-16 units, not characters: an emoji outside the basic plane counts as 2.
        return Object::integer(std::int64_t(self.text_value()->size()));
    });

    Class& mutable_string = rt.define_class("NSMutableString", "NSString");
    // Defined again although NSString has the same selector, because the inherited form would
    // answer an immutable text that appendString: and setString: cannot work on.
    def(mutable_string, "stringWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::mutable_text(text_arg(a[0].object, "stringWithString:"));
    });
    def(mutable_string, "string", OpKind::Class, {}, [](const Object&, Args) { return Object::mutable_text({}); });
    def(mutable_string, "appendString:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        // Changes the text inside the receiver, so everyone who holds this object sees the new
        // value.
        self.as<MutableTextValue>()->text += text_arg(a[0].object, "appendString:");
        return Object();
    }, ResultKind::Nothing);
    def(mutable_string, "setString:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        self.as<MutableTextValue>()->text = text_arg(a[0].object, "setString:");
        return Object();
    }, ResultKind::Nothing);
}

void register_numbers(Runtime& rt) {
    Class& number = rt.define_class("NSNumber");
    def(number, "numberWithInt:", OpKind::Class, {I}, [](const Object&, Args a) { return Object::integer(a[0].integer); });
    def(number, "numberWithDouble:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::floating(number_arg(a[0].object, "numberWithDouble:"));
    });
    def(number, "numberWithBool:", OpKind::Class, {O}, [](const Object&, Args a) {
        // Any non-zero number is true: 0.5 gives true, 0 gives false.
        return Object::boolean(number_arg(a[0].object, "numberWithBool:") != 0);
    });
    def(number, "intValue", OpKind::Instance, {}, [](const Object& self, Args) {
        // Two steps: the cast to 64 bits drops the fraction (2.9 gives 2, -2.9 gives -2), then the
        // cast to 32 bits keeps the low half. 3000000000.7 becomes 3000000000 and then
        // -1294967296; a direct cast from double to 32 bits would be undefined for that value.
        return Object::integer(std::int32_t(std::int64_t(self.as<NumberValue>()->as_double())));
    });
    def(number, "doubleValue", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::floating(self.as<NumberValue>()->as_double());
    });
    // These two get a name in the runtime but no selectors here.
    rt.define_class("NSArray");
    rt.define_class("NSDictionary");
}

void register_data(Runtime& rt) {
    Class& data = rt.define_class("NSData");
    def(data, "dataWithBytes:length:", OpKind::Class, {O, I}, [](const Object&, Args a) {
        // Lua strings arrive as text whose escaped bytes give back the originals.
        const std::string bytes = utf8_from_text(text_arg(a[0].object, "dataWithBytes:length:"));
        const std::int32_t n = a[1].integer;
        // The length may be shorter than the bytes but not longer: with 6 bytes, 4 keeps the first
        // four, 0 gives empty data and 7 raises. The sign is tested before the conversion to an
        // unsigned size.
        if (n < 0 || std::size_t(n) > bytes.size())
            throw Exception(kRangeException, "dataWithBytes:length: length " + std::to_string(n) + " beyond the " +
                                                 std::to_string(bytes.size()) + " bytes given");
        return Object::data(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
    });
    def(data, "dataWithContentsOfFile:", OpKind::Class, {O}, [](const Object&, Args a) {
        // A nil path or an unreadable file answers nil instead of raising; an empty file answers
        // data of length 0.
        const Text* path = require_text(a[0].object, "dataWithContentsOfFile:");
        std::vector<std::uint8_t> bytes;
        if (!path || !read_file(paths::to_fs(*path), bytes)) return Object();
        return Object::data(std::move(bytes));
    });
    def(data, "length", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::integer(std::int64_t(self.as<DataValue>()->bytes.size()));
    });
    def(data, "isEqualToData:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        // An argument that is neither nil nor data raises as if "length" had been sent to it, so
        // the error names that selector and not isEqualToData:. Nil passes on to equals.
        if (a[0].object && !a[0].object.is(Kind::Data)) raise_unrecognized(a[0].object, "length");
        return Object::boolean(self.equals(a[0].object));
    });
}

void register_dates(Runtime& rt) {
    Class& date = rt.define_class("NSDate");
    def(date, "date", OpKind::Class, {}, [](const Object&, Args) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Joins whole seconds and microseconds: 1000 s and 250000 us give 1000.25. This is
        // wall-clock time, so it can jump when the system clock is set.
        return Object::date(double(tv.tv_sec) + double(tv.tv_usec) / 1e6);
    });
    def(date, "dateWithTimeIntervalSince1970:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::date(number_arg(a[0].object, "dateWithTimeIntervalSince1970:"));
    });
    def(date, "timeIntervalSince1970", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::floating(self.as<DateValue>()->seconds_since_1970);
    });
}

void register_urls(Runtime& rt) {
    Class& u = rt.define_class("NSURL");
    def(u, "fileURLWithPath:", OpKind::Class, {O}, [](const Object&, Args a) {
        return url::file_url_with_path(text_arg(a[0].object, "fileURLWithPath:"));
    });
    def(u, "URLWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        // Nil gives nil here, while fileURLWithPath: raises on it.
        const Text* s = require_text(a[0].object, "URLWithString:");
        return s ? url::url_with_string(*s) : Object();
    });
    def(u, "path", OpKind::Instance, {}, [](const Object& self, Args) { return Object::text(self.as<URLValue>()->path()); });
    def(u, "absoluteString", OpKind::Instance, {}, [](const Object& self, Args) { return Object::text(self.as<URLValue>()->string); });
    def(u, "isFileURL", OpKind::Instance, {}, [](const Object& self, Args) { return Object::boolean(self.as<URLValue>()->is_file_url()); });
    def(u, "lastPathComponent", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::text(paths::last_path_component(self.as<URLValue>()->path()));
    });
}

void register_images(Runtime& rt) {
    Class& image = rt.define_class("NSImage");
    // Allocation has to produce an ImageValue, because the initializer below uses the receiver as
    // one without a check.
    image.allocate = [](const Class&) { return Object(std::make_shared<ImageValue>()); };
    def(image, "initWithContentsOfFile:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        const Text* path = require_text(a[0].object, "initWithContentsOfFile:");
        auto* img = self.as<ImageValue>();
        // Reads straight into the receiver's own buffer. A nil path, an unreadable file and an
        // empty file all answer nil.
        if (!path || !read_file(paths::to_fs(*path), img->bytes) || img->bytes.empty()) return Object();
        // Only the header is read: a file that holds no image answers nil.
        if (!imaging::ImageSource::create(img->bytes)) {
            // Drops the rejected file's contents, so that a receiver still held by someone does
            // not keep them in memory.
            img->bytes.clear();
            return Object();
        }
        // Reached only with non-empty bytes that ImageSource accepted; the failing paths above
        // leave path and loaded untouched.
        img->path = *path;
        img->loaded = true;
        return self;
    });
}

void register_process(Runtime& rt) {
    Class& app = rt.define_class("NSApplication");
    def(app, "sharedApplication", OpKind::Class, {}, [](const Object& self, Args) {
        // Created on the first call and returned by all later ones. Its class is the receiver of
        // that first call, since `self` in a class method is the class object.
        static const Object shared(std::make_shared<SingletonValue>(self.as<ClassValue>()->cls));
        return shared;
    });
    // The return type is spelled out because a body without a return statement would deduce void
    // and not fit Implementation. It relies on terminate() not coming back.
    def(app, "terminate:", OpKind::Instance, {O}, [](const Object&, Args) -> Object { application::terminate(); },
        ResultKind::Nothing);

    Class& info = rt.define_class("NSProcessInfo");
    def(info, "processInfo", OpKind::Class, {}, [](const Object& self, Args) {
        static const Object shared(std::make_shared<SingletonValue>(self.as<ClassValue>()->cls));
        return shared;
    });
    def(info, "arguments", OpKind::Instance, {}, [](const Object&, Args) {
        std::vector<Object> items;
        for (const Text& a : application::arguments()) items.push_back(Object::text(a));
        return Object::array(std::move(items));
    });
}

// ---- panels, views and popups as scripts see them ----

bool flag_arg(const Object& o, std::string_view selector) {
    // Nil counts as false here, unlike in number_arg, where a missing number is an error.
    if (!o) return false;
    if (auto* n = o.as<NumberValue>()) return n->as_double() != 0;
    throw Exception(kInvalidArgumentException, std::string(selector) + ": a boolean is needed");
}

// The panel each view was last given to. The view is kept weakly too, so a
// new view at a dead one's address finds no panel.
struct ViewLink {
    std::weak_ptr<Value> view, panel;
};

// Keyed by the view's address. Giving a view to a second panel overwrites its entry, so its format
// popup then steers the second panel.
std::map<const Value*, ViewLink>& panel_of_view() {
    static std::map<const Value*, ViewLink> links;
    return links;
}

// The save dialog's format controls: a format change makes the panel that
// shows the view allow that format, and the quality popup is usable for
// JPEG only.
void wire_format_controls(ViewValue& view) {
    auto* format = view.popup("pubFileType").as<PopupButtonValue>();
    auto* quality = view.popup("pubJPEGcompression").as<PopupButtonValue>();
    // A view without both popups is left unwired, so any loaded view can be passed in.
    if (!format || !quality) return;
    // The action captures a bare address and a weak reference, so it keeps neither the view nor
    // the quality popup alive. The address is only compared and looked up, not dereferenced.
    const Value* key = &view;
    std::weak_ptr<Value> weak_quality = quality->self;
    format->action = [key, weak_quality](const Object& sender) {
        const Object title = sender.as<PopupButtonValue>()->title_of_selected_item();
        const Text* t = title.text_value();
        auto& links = panel_of_view();
        // An entry counts only while its view is alive. If the view died and another now sits at
        // the same address, the lookup succeeds but lock() gives null, which differs from key, and
        // the old panel is left alone.
        if (auto it = links.find(key); it != links.end() && it->second.view.lock().get() == key)
            if (auto panel = it->second.panel.lock())
                static_cast<PanelValue&>(*panel).set_allowed_file_types(std::vector<Text>{t ? *t : Text()});
        if (auto q = weak_quality.lock()) {
            auto& popup = static_cast<PopupButtonValue&>(*q);
            // The match is exact: "jpeg" enables the popup, while "JPEG", another format or no
            // selection disables it. This runs even when no panel shows the view.
            popup.enabled = t && *t == u"jpeg";
            // Called after `enabled` is set, so the listener reads the new state. The test matters
            // because calling an empty std::function throws.
            if (popup.changed) popup.changed();
        }
    };
    quality->action = [](const Object&) {};
}

// Serves save and open panels alike, since both are PanelValue objects. It relies on
// raise_unrecognized throwing, because the pointer is dereferenced right after.
PanelValue& panel_self(const Object& self, std::string_view selector) {
    auto* panel = self.as<PanelValue>();
    if (!panel) raise_unrecognized(self, selector);
    return *panel;
}

// Makes one setter for one bool member, chosen by a member pointer. The lambda keeps the selector
// as a bare pointer, so pass a string literal or something that lives as long as the class.
void def_flag(Class& cls, const char* selector, bool PanelValue::*field) {
    def(cls, selector, OpKind::Instance, {O}, [selector, field](const Object& self, Args a) {
        panel_self(self, selector).*field = flag_arg(a[0].object, selector);
        return Object();
    }, ResultKind::Nothing);
}

void register_panel_classes(Runtime& rt) {
    Class& save = rt.define_class("NSSavePanel");
    def(save, "savePanel", OpKind::Class, {}, [](const Object&, Args) { return panels::save_panel(); });
    def_flag(save, "setCanCreateDirectories:", &PanelValue::can_create_directories);
    def_flag(save, "setAllowsOtherFileTypes:", &PanelValue::allows_other_file_types);
    def_flag(save, "setShowsHiddenFiles:", &PanelValue::shows_hidden_files);
    def_flag(save, "setTreatsFilePackagesAsDirectories:", &PanelValue::treats_file_packages_as_directories);
    def(save, "setAllowedFileTypes:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        constexpr const char* sel = "setAllowedFileTypes:";
        PanelValue& panel = panel_self(self, sel);
        if (!a[0].object) {
            // Nil removes the list altogether (nullopt), which is a different state from the empty
            // list that an empty array sets.
            panel.set_allowed_file_types(std::nullopt);
            return Object();
        }
        auto* list = a[0].object.as<ArrayValue>();
        if (!list) throw Exception(kInvalidArgumentException, std::string(sel) + ": an array is needed");
        // The whole list is converted before the panel is touched, so a bad element raises and
        // leaves the previous types in force.
        std::vector<Text> types;
        for (const Object& item : list->items) types.push_back(text_arg(item, sel));
        panel.set_allowed_file_types(std::move(types));
        return Object();
    }, ResultKind::Nothing);
    def(save, "setNameFieldStringValue:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        const Text* name = require_text(a[0].object, "setNameFieldStringValue:");
        panel_self(self, "setNameFieldStringValue:").name_field = name ? *name : Text();
        return Object();
    }, ResultKind::Nothing);
    def(save, "setDirectoryURL:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        // Nil is accepted and clears the folder; anything else has to be a URL and is checked
        // before it is stored.
        if (a[0].object && !a[0].object.as<URLValue>())
            throw Exception(kInvalidArgumentException, "setDirectoryURL: a URL is needed");
        panel_self(self, "setDirectoryURL:").directory_url = a[0].object;
        return Object();
    }, ResultKind::Nothing);
    def(save, "setAccessoryView:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        if (a[0].object && !a[0].object.as<ViewValue>())
            throw Exception(kInvalidArgumentException, "setAccessoryView: a view is needed");
        panel_self(self, "setAccessoryView:").accessory_view = a[0].object;
        // Records which panel shows the view, so that a later format change in the view's popup
        // can reach it. Nil clears the accessory view above and adds no entry.
        if (a[0].object) panel_of_view()[a[0].object.get()] = ViewLink{a[0].object.shared(), self.shared()};
        return Object();
    }, ResultKind::Nothing);
    def(save, "runModal", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::integer(panel_self(self, "runModal").run_modal());
    });
    def(save, "URL", OpKind::Instance, {}, [](const Object& self, Args) { return panel_self(self, "URL").url(); });

    // Inherits the setters, runModal and URL from NSSavePanel, so only what is particular to
    // opening is added.
    Class& open = rt.define_class("NSOpenPanel", "NSSavePanel");
    def(open, "openPanel", OpKind::Class, {}, [](const Object&, Args) { return panels::open_panel(); });
    def_flag(open, "setCanChooseFiles:", &PanelValue::can_choose_files);
    def_flag(open, "setCanChooseDirectories:", &PanelValue::can_choose_directories);
    def_flag(open, "setAllowsMultipleSelection:", &PanelValue::allows_multiple_selection);
    def(open, "URLs", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::array(panel_self(self, "URLs").urls);
    });

    Class& view = rt.define_class("NSView");
    def(view, "viewFromResource:identifier:", OpKind::Class, {O, O}, [](const Object&, Args a) {
        constexpr const char* sel = "viewFromResource:identifier:";
        const std::string file = interface_resources::path_of(utf8_from_text(text_arg(a[0].object, sel)));
        Object loaded = interface_resources::load_view(file, utf8_from_text(text_arg(a[1].object, sel)));
        // Wiring happens at load time, before a script sees the view. The panel is not known yet,
        // which is why the popup's action looks it up on each change.
        if (auto* v = loaded.as<ViewValue>()) wire_format_controls(*v);
        return loaded;
    });
    def(view, "popupWithIdentifier:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        return self.as<ViewValue>()->popup(utf8_from_text(text_arg(a[0].object, "popupWithIdentifier:")));
    });

    Class& popup = rt.define_class("NSPopUpButton");
    def(popup, "titleOfSelectedItem", OpKind::Instance, {}, [](const Object& self, Args) {
        return self.as<PopupButtonValue>()->title_of_selected_item();
    });
    def(popup, "isEnabled", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::boolean(self.as<PopupButtonValue>()->enabled);
    });
    def(popup, "setEnabled:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        auto* p = self.as<PopupButtonValue>();
        p->enabled = flag_arg(a[0].object, "setEnabled:");
        // Runs on every call, even when the value stays the same.
        if (p->changed) p->changed();
        return Object();
    }, ResultKind::Nothing);
}

}  // namespace

// Registers the classes above, then lets the alert, bookmark and window modules add theirs to the
// same runtime.
void register_foundation_classes(Runtime& rt) {
    register_texts(rt);
    register_numbers(rt);
    register_data(rt);
    register_dates(rt);
    register_urls(rt);
    register_images(rt);
    register_process(rt);
    register_panel_classes(rt);
    alerts::register_alert_classes(rt);
    bookmarks::register_bookmark_classes(rt);
    register_window_classes(rt);
}

}  // namespace platform
