// The task-mode selection dialogs: one open panel set up by the mode word,
// answering the chosen files, or the files found below the chosen folder.
#include <optional>

#include "platform/panels.h"
#include "platform/url.h"
#include "toolbox/folder_scan.h"
#include "toolbox/loop_index.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

using platform::Text;
using Types = std::vector<Text>;

// The mode rows point at these lists, so an edit here changes each mode that names the list.
const Types imageFileTypes = {u"pdf", u"png", u"jpg", u"jpeg", u"gif", u"tif", u"tiff"};
const Types jpegTiffFileTypes = {u"jpg", u"jpeg", u"tif", u"tiff"};

// This covers cancelling alone. A confirmed panel without URLs gives an empty array for both
// values.
enum class OnCancel { EmptyArray, Absent };

struct FolderScan {
    int option_value;
    const ExtensionFilter* filter;  // null: every file
};

// In the rows below, scan is set exactly where folders are chosen instead of files. open_dialog
// branches on scan, not on the folders flag, so the two must stay in step.
struct ModeRow {
    const char16_t* word;
    bool files, several, folders;
    const Types* types;  // null: every type
    std::optional<FolderScan> scan;  // folder modes
    OnCancel on_cancel;
};

const ModeRow kEMM = {u"EMM", true, true, false, &jpegTiffFileTypes, {}, OnCancel::EmptyArray};
const ModeRow kSort = {u"sort", true, true, false, &imageFileTypes, {}, OnCancel::EmptyArray};
const ModeRow kRescale = {u"rescale", true, true, false, &imageFileTypes, {}, OnCancel::Absent};
const ModeRow kRename = {u"rename", true, true, false, nullptr, {}, OnCancel::Absent};
const ModeRow kRenameDir = {u"renameDir", false, false, true, nullptr, FolderScan{4, nullptr}, OnCancel::Absent};
const ModeRow kSortDir = {u"sortDir", false, false, true, &imageFileTypes, FolderScan{6, &imageExtensions}, OnCancel::EmptyArray};
// The types go to the panel and the filter goes to the scan. They are independent and differ in
// this row.
const ModeRow kEMMDir = {u"EMMDir", false, false, true, &imageFileTypes, FolderScan{6, &jpegTiffExtensions}, OnCancel::EmptyArray};
const ModeRow kBatchSortImages = {u"batchSortImages", false, false, true, &imageFileTypes, FolderScan{6, &imageExtensions}, OnCancel::Absent};
const ModeRow kBatchSort = {u"batchSort", true, true, false, &imageFileTypes, {}, OnCancel::EmptyArray};

// In the order the word is compared.
const ModeRow* const kDialogFilesOC[] = {&kEMM, &kEMMDir, &kSort, &kRescale, &kRename, &kRenameDir, &kBatchSortImages, &kSortDir};
// The two tables accept different words: "EMMDir" and "batchSortImages" are missing here, while
// "batchSort" is missing above. A word from the wrong table is treated as unknown.
const ModeRow* const kDialogFiles[] = {&kEMM, &kBatchSort, &kSort, &kRescale, &kRename, &kRenameDir, &kSortDir};

// N is deduced from the table, so a row can be added without changing a count.
template <std::size_t N>
Object open_dialog(const ModeRow* const (&table)[N], const Object& mode) {
    Object panel_object = platform::panels::open_panel();
    auto& panel = *panel_object.as<platform::PanelValue>();

    // Mode words are compared as they are: exactly, case and all.
    const Text* word = mode.text_value();
    const ModeRow* row = nullptr;
    for (const ModeRow* r : table)
        if (word && *word == r->word) {
            row = r;
            break;
        }
    // An absent or unknown word ends here with an absent result, before the panel is run.
    if (!row) return {};

    panel.can_choose_files = row->files;
    panel.allows_multiple_selection = row->several;
    panel.can_choose_directories = row->folders;
    // A null list becomes nullopt, which is distinct from an empty list of types.
    panel.set_allowed_file_types(row->types ? std::optional<Types>(*row->types) : std::nullopt);
    if (panel.run_modal() != 1) return row->on_cancel == OnCancel::EmptyArray ? Object::array({}) : Object();

    if (row->scan) {
        // front() needs at least one URL.
        if (panel.urls.empty()) return Object::array({});
        return scan_folder(panel.urls.front(), row->scan->option_value, row->scan->filter);
    }
    std::vector<Object> paths;
    // j is not a local: its value remains after the call. Three chosen files leave it at 3, a
    // confirmed but empty selection at 0, and a cancelled or folder run does not set it here.
    j = 0;
    // The loop body runs before its test, so an empty selection must be kept out or the first
    // index would be out of range.
    if (!panel.urls.empty()) {
        do {
            const auto* url = panel.urls[std::size_t(j)].as<platform::URLValue>();
            paths.push_back(Object::text(url->path()));
            ++j;
        } while (std::size_t(j) < panel.urls.size());
    }
    return Object::array(std::move(paths));
}

}  // namespace

Object cToolBox::hOpenDialogFilesOC(const Object& mode) { return open_dialog(kDialogFilesOC, mode); }

Object cToolBox::hOpenDialogFiles(const Object& mode) { return open_dialog(kDialogFiles, mode); }

}  // namespace toolbox
