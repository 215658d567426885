// The script-facing operations: every class, selector, kind and argument
// kind that scripts can reach. Nothing else in the toolbox is visible to them.
#include "platform/runtime.h"
#include "toolbox/bookmarks.h"
#include "toolbox/file_handling.h"
#include "toolbox/string_handling.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

using platform::class_op;
using platform::instance_op;

template <class T>
platform::Class& define(platform::Runtime& rt, const char* name) {
    platform::Class& cls = rt.define_class(name);
    cls.allocate = [](const platform::Class& c) { return Object(std::make_shared<T>(c)); };
    return cls;
}

void register_file_handling(platform::Runtime& rt) {
    platform::Class& c = define<cNSFileHandling>(rt, "cNSFileHandling");
    // transfers
    c.add(instance_op("hMoveFileTo::", &cNSFileHandling::hMoveFileTo));
    c.add(class_op("hCopyFileTo::", &cNSFileHandling::hCopyFileTo));
    c.add(class_op("hAliasFileTo::", &cNSFileHandling::hAliasFileTo));
    c.add(class_op("hTrashFile:", &cNSFileHandling::hTrashFile));
    c.add(instance_op("hDeleteFiles:", &cNSFileHandling::hDeleteFiles));
    c.add(instance_op("hRenameFile::", &cNSFileHandling::hRenameFile));
    c.add(instance_op("hCreateDirectory:", &cNSFileHandling::hCreateDirectory));
    // file information and small files
}

void register_tool_box(platform::Runtime& rt) {
    platform::Class& c = define<cToolBox>(rt, "cToolBox");
    // selection dialogs
    // image export
    // simple dialogs
    c.add(instance_op("hChooseDirectory", &cToolBox::hChooseDirectory));
    c.add(instance_op("hReadNSDataInFile", &cToolBox::hReadNSDataInFile));
    c.add(class_op("hSaveWriteDialogFile:::", &cToolBox::hSaveWriteDialogFile));
    // staging copies
    // listings and URL helpers
}

void register_string_handling(platform::Runtime& rt) {
    [[maybe_unused]] platform::Class& c = define<cNSStringHandling>(rt, "cNSStringHandling");
    // string utilities
    // base64 text
}

void register_bookmarks(platform::Runtime& rt) {
    [[maybe_unused]] platform::Class& c = define<QVbookmarks>(rt, "QVbookmarks");
}

void register_operations(platform::Runtime& rt) {
    register_file_handling(rt);
    register_tool_box(rt);
    register_string_handling(rt);
    register_bookmarks(rt);
}

// Classes exist before main runs, as the platform's classes do.
[[maybe_unused]] const bool registered = (register_operations(platform::Runtime::shared()), true);

}  // namespace

}  // namespace toolbox
