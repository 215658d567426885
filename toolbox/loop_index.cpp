#include "toolbox/loop_index.h"

namespace toolbox {

std::int32_t j = 0;

}  // namespace toolbox
