#pragma once
// cNSFileHandling: file transfers, and file information with small-file I/O.
#include "platform/runtime.h"

namespace toolbox {

using platform::Object;

class cNSFileHandling : public platform::Instance {
public:
    using Instance::Instance;

    // Transfers: moves, copies and links that make room for their
    // destination, trashing, deleting, renaming, creating directories.
    Object hMoveFileTo(const Object& source, const Object& destination);
    static Object hCopyFileTo(const Object& source, const Object& destination);
    static Object hAliasFileTo(const Object& target, const Object& link);
    static Object hTrashFile(const Object& path);
    Object hDeleteFiles(const Object& urls);
    void hRenameFile(const Object& url_text, const Object& name);
    Object hCreateDirectory(const Object& path);

    Object dateString;  // the last date text answered
};

}  // namespace toolbox
