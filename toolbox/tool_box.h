#pragma once
// cToolBox: selection dialogs, image export, simple dialogs, staging copies
// and folder queries.
#include "platform/runtime.h"

namespace toolbox {

using platform::Object;

class cToolBox : public platform::Instance {
public:
    using Instance::Instance;

    // selection dialogs
    static Object hOpenDialogFilesOC(const Object& mode);
    static Object hOpenDialogFiles(const Object& mode);

    // simple dialogs
    Object hChooseDirectory();
    Object hReadNSDataInFile();
    static void hSaveWriteDialogFile(const Object& type, const Object& text, const Object& name);
};

}  // namespace toolbox
