#pragma once
#include <cstdint>

namespace toolbox {

// The process-wide loop index of the dialogs: each operation that counts with
// it sets it to 0 first.
extern std::int32_t j;

}  // namespace toolbox
