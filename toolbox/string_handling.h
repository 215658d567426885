#pragma once
// cNSStringHandling: the string operations scripts build file names with.
#include "platform/runtime.h"

namespace toolbox {

class cNSStringHandling : public platform::Instance {
public:
    using Instance::Instance;
};

}  // namespace toolbox
