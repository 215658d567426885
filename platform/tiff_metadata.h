#pragma once
// The metadata of a written TIFF completed from its source file: EXIF
// (without the thumbnail and the tags that describe the stored pixels), IPTC
// and XMP.
//
// The metadata goes in front and the pixels are never read again: the
// source's directories are encoded first, as the start of the file, the
// encoder writes its own TIFF behind them, and one merged first directory at
// the end points at both. Only directories pass through memory.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::tiff_metadata {

using Bytes = std::vector<std::uint8_t>;

// A TIFF header and the source's metadata directories, every offset counted
// from the start of the file, in the host's byte order (the one the TIFF
// encoder writes). Absent when the source has no metadata to carry, or none
// that could be read.
std::optional<Bytes> metadata_prefix(const Bytes& source);

// Where the encoder's own TIFF starts behind a prefix of `prefix_size` bytes.
std::uint64_t pixels_offset(std::size_t prefix_size);

// `fd` holds the prefix at 0 and a whole TIFF written by the encoder at
// `offset`. Appends the merged first directory (the encoder's pixel tags, the
// source's other tags) and points the header at it. False when the encoder's
// TIFF has a layout this does not relocate, or a read or write failed: the
// file is then unusable.
bool merge_directories(int fd, const Bytes& prefix, std::uint64_t offset);

}  // namespace platform::tiff_metadata
