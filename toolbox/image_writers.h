#pragma once
// The image format writers: one source image file re-encoded into another
// format at a destination URL. None of them reports an outcome or raises.
#include "platform/objects.h"

namespace toolbox {

// Runs the writer of the first format word that equals `format_word`:
// "pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2". Any other word writes nothing.
void writeImageInFormat(const platform::Object& format_word, const platform::Object& source_path,
                        const platform::Object& destination_url, const platform::Object& quality_word);

void writePDFPage(const platform::Object& source_path, const platform::Object& destination_url);
// type_identifier: u"public.png" or u"public.tiff".
void writeWithSourceProperties(const platform::Object& source_path, const platform::Object& destination_url,
                               platform::TextView type_identifier);
// The platform's bitmap file types: TIFF 0, BMP 1, GIF 2, JPEG 3, PNG 4, JPEG 2000 5.
void writeBitmapEncoding(const platform::Object& source_path, const platform::Object& destination_url, int bitmap_file_type);
void writeJPEG(const platform::Object& source_path, const platform::Object& destination_url, const platform::Object& quality_word);

// "1".."8" give 0.1..0.8 (single precision); anything else, or none, 0.9.
float jpegCompressionFactor(const platform::Object& quality_word);

}  // namespace toolbox
