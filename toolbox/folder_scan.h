#pragma once
// The deep folder scan of cToolBox's folder modes: the Paths of the files
// found anywhere below one folder whose extension passes the mode's filter.
#include <span>
#include <string_view>

#include "platform/objects.h"

namespace toolbox {

// A fixed list of extensions. An extension passes when it equals an entry
// exactly, case-sensitively and as a whole; entries are tried in order.
struct ExtensionFilter {
    std::span<const platform::TextView> entries;
    // Whether the extension of a file named `name` (the kernel's bytes) passes.
    bool passes_name(std::string_view name) const;
};

extern const ExtensionFilter jpegTiffExtensions;
extern const ExtensionFilter imageExtensions;

// Option values, combined by addition: the folder modes pass 6 or 4.
inline constexpr int kSkipsPackageDescendants = 2;
inline constexpr int kSkipsHiddenFiles = 4;

// A new array of the Paths of the files below the folder that `root_url` (a
// file URL) names, in walk order; folders are walked, never listed. A null
// `filter` lists every file. Never null: empty when the root cannot be walked.
platform::Object scan_folder(const platform::Object& root_url, int option_value, const ExtensionFilter* filter);

}  // namespace toolbox
