#pragma once
// cToolBox: selection dialogs, image export, simple dialogs, staging copies
// and folder queries.
#include "platform/runtime.h"

namespace toolbox {

class cToolBox : public platform::Instance {
public:
    using Instance::Instance;
};

}  // namespace toolbox
