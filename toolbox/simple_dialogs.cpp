// The folder chooser, the action-file reader and the text save dialog.
#include <fstream>
#include <iterator>

#include "platform/file_manager.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "toolbox/loop_index.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

namespace paths = platform::paths;
using platform::Text;

// "/jobs/crop.c-action" gives "crop".
Text base_name(const Text& path) { return paths::deleting_path_extension(paths::last_path_component(path)); }

// Binary mode keeps line endings and other bytes as they are on disk. An empty file is a success
// with empty out; a file that cannot be opened gives false and leaves out alone.
bool read_whole_file(const Text& path, std::string& out) {
    std::ifstream in(paths::to_fs(path), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

[[noreturn]] void raise_nil_append() {
    throw platform::Exception(platform::kInvalidArgumentException, "*** -[NSString stringByAppendingString:]: nil argument");
}

}  // namespace

Object cToolBox::hChooseDirectory() {
    Object panel_object = platform::panels::open_panel();
    auto& panel = *panel_object.as<platform::PanelValue>();
    panel.allows_multiple_selection = false;
    panel.can_choose_directories = true;
    panel.can_choose_files = false;
    panel.can_create_directories = true;
    // Cancelling and confirming without a URL both give an absent result, and the second test also
    // guards back() below.
    if (panel.run_modal() != 1 || panel.urls.empty()) return {};
    return Object::text(panel.urls.back().as<platform::URLValue>()->path());
}

Object cToolBox::hReadNSDataInFile() {
    Object panel_object = platform::panels::open_panel();
    auto& panel = *panel_object.as<platform::PanelValue>();
    panel.can_choose_files = true;
    panel.allows_multiple_selection = false;
    panel.can_choose_directories = false;
    panel.set_allowed_file_types(std::vector<Text>{u"c-action"});
    // Cancelling answers an empty text here, not the absent object that hChooseDirectory gives.
    if (panel.run_modal() != 1) return Object::text(u"");
    // The shared index is reset once the panel is confirmed, even when no URL follows; a cancelled
    // run leaves it untouched.
    j = 0;
    if (panel.urls.empty()) return Object::text(u"");
    const Text path = panel.urls[std::size_t(j)].as<platform::URLValue>()->path();
    // The name is followed by 64 spaces and a tab, whatever its length: "crop" makes a head of 69
    // units before the file's contents.
    const Text head = base_name(path) + Text(64, u' ') + u"\t";
    // Bytes that are not UTF-8 give no text to append: the platform's error.
    std::string bytes;
    // An unreadable file and invalid UTF-8 raise the same error. The read must come first, since
    // the check looks at the bytes it filled in.
    if (!read_whole_file(path, bytes) || !platform::is_valid_utf8(bytes)) raise_nil_append();
    return Object::text(head + platform::text_from_utf8(bytes));
}

void cToolBox::hSaveWriteDialogFile(const Object& type, const Object& text, const Object& name) {
    const Text* t = platform::require_text(type, "isEqualToString:");
    // An absent type raises before a panel exists. Absent contents or an absent name do not raise
    // here.
    if (!t) throw platform::Exception(platform::kInvalidArgumentException, "*** -[NSArray initWithObjects:count:]: attempt to insert nil object");
    const Text* contents = platform::require_text(text, "writeToFile:atomically:encoding:error:");
    const Text* field = platform::require_text(name, "length");

    Object panel_object = platform::panels::save_panel();
    auto& panel = *panel_object.as<platform::PanelValue>();
    panel.set_allowed_file_types(std::vector<Text>{*t});
    panel.allows_other_file_types = false;
    // Without a name the panel keeps the name field it came with.
    if (field) panel.name_field = *field;
    // The contents are tested after the run, so absent contents still show the dialog but write
    // nothing.
    if (panel.run_modal() != 1 || panel.urls.empty() || !contents) return;
    // A failed write must not leave the user's file half-written.
    platform::file_manager::write_file_atomically(panel.url().as<platform::URLValue>()->path(), platform::utf8_from_text(*contents));
}

}  // namespace toolbox
