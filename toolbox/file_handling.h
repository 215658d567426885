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

    // File information and small files: dates in fixed layouts, sizes, type
    // identifiers, listings, the bundle, reveal and icon requests, UTF-8
    // text files and property-list keys.
    Object hGetCreationDateFile(const Object& path, const Object& layout);
    Object hGetModificationDateFile(const Object& path, const Object& layout);
    Object hGetFileSizeOfPath(const Object& path);
    static Object hGetFileType(const Object& path);
    Object hGetFilesAtPath(const Object& path);
    Object mainBundlePath();
    static void hShowInFinder(const Object& path);
    void hAddIconToFile(const Object& path, const Object& image);
    void hWritHTMLFile(const Object& path, const Object& text);
    Object readPlist(const Object& path, const Object& key);
    void writeToPlist(const Object& path, const Object& key, const Object& value);

    Object dateString;  // the last date text answered
};

}  // namespace toolbox
