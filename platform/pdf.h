#pragma once
// One-page PDF documents made from an image.
#include "platform/imaging.h"

namespace platform::pdf {

// A page of width × 72 / x-dpi by height × 72 / y-dpi points (72 dpi when the
// source records no resolution), showing image 0 upright. A 1- or 3-channel
// JPEG is embedded unchanged. Replaces what is at `destination`, unless
// `place` is New. False when nothing was written.
bool write_page(const imaging::ImageSource& source, TextView destination,
                imaging::OutputFile::Place place = imaging::OutputFile::Place::Replacing);

}  // namespace platform::pdf
