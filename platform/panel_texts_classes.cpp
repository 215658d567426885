// What a panel says to the user, as scripts set it: its title, message,
// prompt and purpose, and those of the next panel an operation makes.
#include "platform/panels.h"
#include "platform/runtime.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;

PanelValue& panel_self(const Object& self, std::string_view selector) {
    auto* panel = self.as<PanelValue>();
    if (!panel) raise_unrecognized(self, selector);
    return *panel;
}

// A text argument; nil is the empty text.
Text text_or_empty(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    return t ? *t : Text();
}

void def_text(Class& cls, const char* setter, const char* getter, Text PanelValue::*field) {
    cls.add(Method{setter, OpKind::Instance, {ArgKind::Object}, ResultKind::Nothing, [setter, field](const Object& self, Args a) {
                       panel_self(self, setter).*field = text_or_empty(a[0].object, setter);
                       return Object();
                   }});
    cls.add(Method{getter, OpKind::Instance, {}, ResultKind::Object, [getter, field](const Object& self, Args) {
                       return Object::text(panel_self(self, getter).*field);
                   }});
}

}  // namespace

void panels::register_panel_text_operations(Runtime& rt) {
    Class& save = rt.define_class("NSSavePanel");
    def_text(save, "setTitle:", "title", &PanelValue::title);
    def_text(save, "setMessage:", "message", &PanelValue::message);
    def_text(save, "setPrompt:", "prompt", &PanelValue::prompt);
    save.add(Method{"setIdentifier:", OpKind::Instance, {ArgKind::Object}, ResultKind::Nothing, [](const Object& self, Args a) {
                        panel_self(self, "setIdentifier:").identifier = utf8_from_text(text_or_empty(a[0].object, "setIdentifier:"));
                        return Object();
                    }});
    save.add(Method{"identifier", OpKind::Instance, {}, ResultKind::Object, [](const Object& self, Args) {
                        return Object::text(text_from_utf8(panel_self(self, "identifier").identifier));
                    }});
    // For the panel that a toolbox operation makes: the script cannot reach it.
    save.add(Method{"prepareNextPanelWithTitle:identifier:", OpKind::Class, {ArgKind::Object, ArgKind::Object},
                    ResultKind::Nothing, [](const Object&, Args a) {
                        constexpr const char* sel = "prepareNextPanelWithTitle:identifier:";
                        panels::set_next_panel(text_or_empty(a[0].object, sel), utf8_from_text(text_or_empty(a[1].object, sel)));
                        return Object();
                    }});
}

}  // namespace platform
