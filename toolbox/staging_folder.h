#pragma once
#include "platform/home.h"
#include "platform/paths.h"

namespace toolbox {

// The staging folder: "Temp" directly inside the home directory. Nothing
// here tests or creates it.
inline platform::Text staging_folder() {
    return platform::paths::appending_path_component(platform::home::home_directory(), u"Temp");
}

}  // namespace toolbox
