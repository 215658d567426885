// The save-as-image dialog: a save panel whose accessory view holds the
// format and quality popups. The popups' actions keep the dialog state and
// the running panel in step with the user's choices.
#include "platform/home.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/views.h"
#include "toolbox/image_writers.h"
#include "toolbox/registry.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

namespace paths = platform::paths;
using platform::PopupButtonValue;
using platform::Text;

// An object that is not a popup button, an absent one included, gives an absent title instead of
// an error.
Object selected_title(const Object& popup) {
    auto* p = popup.as<PopupButtonValue>();
    return p ? p->title_of_selected_item() : Object();
}

// A one-element list; like the platform's, it cannot hold nothing.
Object one_element_list(const Object& item) {
    if (!item)
        throw platform::Exception(platform::kInvalidArgumentException,
                                  "*** -[NSArray initWithObjects:count:]: attempt to insert nil object from objects[0]");
    return Object::array({item});
}

// The list is dereferenced without a check, so it must be an array value; both callers pass what
// one_element_list has just built.
std::optional<std::vector<Text>> allowed_types(const Object& list) {
    std::vector<Text> types;
    for (const Object& o : list.as<platform::ArrayValue>()->items) types.push_back(platform::describe(o));
    return types;
}

}  // namespace

Object cToolBox::hSaveDialogFile(const Object& source_path) {
    const Text* s = platform::require_text(source_path, "lastPathComponent");
    // The panel proposes the source's name without folder or extension: "/pics/cat.png" gives
    // "cat". An absent source gives an empty name.
    const Text base = s ? paths::deleting_path_extension(paths::last_path_component(*s)) : Text();

    myFileType = selected_title(pubFileType);
    myCompType = selected_title(pubJPEGcompression);

    panel = platform::panels::save_panel();
    auto& p = *panel.as<platform::PanelValue>();
    // With no format selected this throws, so the dialog ends before the panel is shown.
    extensions = one_element_list(myFileType);
    p.set_allowed_file_types(allowed_types(extensions));
    p.allows_other_file_types = false;
    p.name_field = base;
    p.shows_hidden_files = false;
    p.treats_file_packages_as_directories = false;
    p.directory_url = platform::url::file_url_with_path(platform::home::desktop_directory());
    p.accessory_view = wwFormats;

    // Keep the panel alive through the run even if an action replaces it.
    const Object running = panel;
    // The popups' actions can run inside this call. Any answer but 1 counts as cancelled: nothing
    // is written and the result is absent.
    if (p.run_modal() != 1) return {};
    const Object url = p.url();
    // The members are read again here, after the run, because hChooseFileType and hChooseCompType
    // may have changed them since they were set above.
    writeImageInFormat(myFileType, source_path, url, myCompType);
    // The third element is the source's base name, not the name typed into the panel.
    return Object::array({url, myFileType, Object::text(base)});
}

void cToolBox::hChooseFileType(const Object&) {
    myFileType = selected_title(pubFileType);
    extensions = one_element_list(myFileType);
    // Before the first dialog there is no panel, and just the state and the quality popup are
    // updated.
    if (auto* p = panel.as<platform::PanelValue>()) p->set_allowed_file_types(allowed_types(extensions));
    if (auto* quality = pubJPEGcompression.as<PopupButtonValue>()) {
        const Text* word = myFileType.text_value();
        // The match is exact: "JPEG", "jpg" or an absent title disables the popup.
        quality->set_enabled(word && *word == u"jpeg");
    }
}

void cToolBox::hChooseCompType(const Object&) { myCompType = selected_title(pubJPEGcompression); }

void wire_format_controls(platform::ViewValue& view, platform::classes::ShownIn shown_in) {
    auto* format = view.popup("pubFileType").as<PopupButtonValue>();
    auto* quality = view.popup("pubJPEGcompression").as<PopupButtonValue>();
    // Both popups are needed; with one missing, neither gets an action.
    if (!format || !quality) return;
    // The action outlives this call, so it holds the quality popup weakly: it neither keeps the
    // popup alive nor touches one that is gone.
    std::weak_ptr<platform::Value> weak_quality = quality->self;
    format->action = [shown_in, weak_quality](const Object& sender) {
        const Object title = sender.as<PopupButtonValue>()->title_of_selected_item();
        const Text* t = title.text_value();
        // The panel is asked for at each change, and none is updated when shown_in answers null.
        // An absent title allows one empty type here, where hChooseFileType would throw.
        if (platform::PanelValue* panel = shown_in()) panel->set_allowed_file_types(std::vector<Text>{t ? *t : Text()});
        if (auto q = weak_quality.lock()) static_cast<PopupButtonValue&>(*q).set_enabled(t && *t == u"jpeg");
    };
    quality->action = [](const Object&) {};
}

}  // namespace toolbox
