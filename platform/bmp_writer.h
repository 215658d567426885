#pragma once
// BMP files of our own: 24-bit, or 32-bit when the image has alpha, rows
// stored bottom-up, written as they are decoded.
#include "platform/imaging.h"

namespace platform::bmp_writer {

// Image 0 of `source`, upright, in `destination`: replacing what is there,
// unless `place` is New. False when nothing was written.
bool write_bmp(const imaging::ImageSource& source, TextView destination,
               imaging::OutputFile::Place place = imaging::OutputFile::Place::Replacing);

}  // namespace platform::bmp_writer
