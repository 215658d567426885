#pragma once
#include "platform/objects.h"

namespace toolbox {

// The file URLs of the items directly inside the folder at Path `folder`,
// hidden items left out, nothing entered, in the order the platform yields
// them; absent when the folder cannot be listed. An absent Path has no file
// URL: the platform's invalid-argument error.
platform::Object shallow_listing(const platform::Object& folder);

}  // namespace toolbox
