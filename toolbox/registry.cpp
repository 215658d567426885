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

void register_operations(platform::Runtime& rt) {
    platform::Class& file_handling = define<cNSFileHandling>(rt, "cNSFileHandling");
    file_handling.add(instance_op("hMoveFileTo::", &cNSFileHandling::hMoveFileTo));
    file_handling.add(class_op("hCopyFileTo::", &cNSFileHandling::hCopyFileTo));
    file_handling.add(class_op("hAliasFileTo::", &cNSFileHandling::hAliasFileTo));
    file_handling.add(class_op("hTrashFile:", &cNSFileHandling::hTrashFile));
    file_handling.add(instance_op("hDeleteFiles:", &cNSFileHandling::hDeleteFiles));
    file_handling.add(instance_op("hRenameFile::", &cNSFileHandling::hRenameFile));
    file_handling.add(instance_op("hCreateDirectory:", &cNSFileHandling::hCreateDirectory));

    define<cToolBox>(rt, "cToolBox");
    define<cNSStringHandling>(rt, "cNSStringHandling");
    define<QVbookmarks>(rt, "QVbookmarks");
}

// Classes exist before main runs, as the platform's classes do.
[[maybe_unused]] const bool registered = (register_operations(platform::Runtime::shared()), true);

}  // namespace

}  // namespace toolbox
