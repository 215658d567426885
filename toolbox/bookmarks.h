#pragma once
// QVbookmarks: persistent access to chosen files and folders.
#include "platform/runtime.h"

namespace toolbox {

class QVbookmarks : public platform::Instance {
public:
    using Instance::Instance;
};

}  // namespace toolbox
