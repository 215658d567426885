#pragma once
// Desktop services: the user's Trash (freedesktop.org Trash specification),
// revealing files, opening URLs and custom icons.
#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace platform::workspace {

// Moves each named item of `source_directory` to the Trash. False when any of
// them could not be trashed (missing, or on a location without a trash).
bool recycle(TextView source_directory, const std::vector<Text>& files);

// Asks the desktop's file manager to show the item selected
// (org.freedesktop.FileManager1 over the session bus, waiting at most 2 s).
// Without a bus or a file manager nothing happens. False when not shown.
bool select_file(TextView path);

// Opens URL text with the desktop's default handler for it (a browser for a
// web address, a file's default application for a file URL). False when
// there is none or it could not be started.
bool open_url(TextView url_text);

// The longest side of a custom icon, in pixels: the largest of the desktop's
// usual icon sizes.
inline constexpr int kCustomIconSize = 256;

// Makes an image (its encoded bytes, in any format the imaging service
// reads) the custom icon of a file or folder, where the desktop keeps such
// metadata: a PNG of it, upright and scaled down to kCustomIconSize, is kept
// in the application's container and named in the item's
// "metadata::custom-icon". False, and nothing kept, where there is no such
// metadata or the bytes hold no image that can be decoded.
bool set_custom_icon(TextView path, const std::vector<std::uint8_t>& image);

}  // namespace platform::workspace
