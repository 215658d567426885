#pragma once
// The metadata of a written TIFF completed from its source file: EXIF
// (without the thumbnail and the tags that describe the stored pixels), IPTC
// and XMP.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::tiff_metadata {

// Adds the source's metadata to the TIFF file at `tiff_path`, in place.
// Whatever cannot be read from the source is left out; false when nothing
// was added, and then the file stands as it was.
bool add_source_metadata(const std::vector<std::uint8_t>& source, const std::string& tiff_path);

}  // namespace platform::tiff_metadata
