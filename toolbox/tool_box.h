#pragma once
// cToolBox: selection dialogs, image export, simple dialogs, staging copies
// and folder queries.
#include "platform/runtime.h"

namespace toolbox {

using platform::Object;

class cToolBox : public platform::Instance {
public:
    using Instance::Instance;

    // Selection dialogs: an open panel set up by a mode word.
    static Object hOpenDialogFilesOC(const Object& mode);
    static Object hOpenDialogFiles(const Object& mode);

    // Save-as-image dialog: a save panel with the format and quality popups.
    Object hSaveDialogFile(const Object& source_path);
    void hChooseFileType(const Object& sender);
    void hChooseCompType(const Object& sender);

    // A new instance, connected to its interface resources (the accessory
    // view and its popups), as every instance scripts make is.
    static Object make(const platform::Class& cls);
    bool set_outlet(std::string_view name, const Object& value) override;

    // The save dialog's state, outliving each dialog.
    Object myFileType;
    Object myCompType;
    Object extensions;
    Object panel;
    Object wwFormats;
    Object pubFileType;
    Object pubJPEGcompression;

    // Image tool: the staged PNG made into a PDF by a child process.
    static void hCallShellScript(const Object& unused);

    // Simple dialogs.
    Object hChooseDirectory();
    Object hReadNSDataInFile();
    static void hSaveWriteDialogFile(const Object& type, const Object& text, const Object& name);

    // Staging copies: never over an existing item; each answers the shared
    // result word, "successfull" or "Failed".
    static Object hStoreFiles(const Object& source, const Object& name);
    static Object hStoreFiles2(const Object& source, const Object& destination);
    static Object hStoreTempFile(const Object& source, const Object& name);
    static Object hGetTempDir();
    static Object hGetHomeDir();

    // Listings and URL helpers: shallow listings, filtered by extension, and
    // two URL operations.
    static Object hGetFilesInDir(const Object& folder);
    Object hGetEveryFilesInDir(const Object& folder);
    Object hGetTypeFilesInDir(const Object& folder, const Object& extensions);
    Object hGetFilesInDirToo(const Object& folder, const Object& extensions, const Object& unused1, const Object& unused2);
    static void hShowURL(const Object& text);
    static Object hNSStrToUrl(const Object& text);

    // The last word of the three staging copies; absent until the first.
    static Object myResult;
};

}  // namespace toolbox
