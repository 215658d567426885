#pragma once
// The metadata of a written TIFF completed from its source file: EXIF
// (without the thumbnail and the tags that describe the stored pixels), IPTC
// and XMP.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::tiff_metadata {

enum class Outcome {
    Added,
    NothingToAdd,  // the source has none, or none that could be read: the file is as it was
    Failed,        // the rewrite broke off: the file may be damaged
};

// Adds the source's metadata to the TIFF file at `tiff_path`, in place.
Outcome add_source_metadata(const std::vector<std::uint8_t>& source, const std::string& tiff_path);

}  // namespace platform::tiff_metadata
