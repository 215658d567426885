#pragma once
// BMP files of our own: 24-bit, or 32-bit when the image has alpha, rows
// stored bottom-up, written as they are decoded.
#include "platform/imaging.h"

namespace platform::bmp_writer {

// Image 0 of `source`, upright, replacing `destination` whole. False when
// nothing was written.
bool write_bmp(const imaging::ImageSource& source, TextView destination);

}  // namespace platform::bmp_writer
