#pragma once
// Imaging: image 0 of an encoded file, re-encoded with its properties (PNG,
// TIFF) or as a plain bitmap (BMP, GIF, JPEG, JPEG 2000). Every write goes
// to a temporary file in the destination's folder that then replaces the
// destination whole; a failed write leaves the destination as it was.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/temporary_files.h"
#include "platform/utf8.h"

namespace platform::imaging {

using Bytes = std::vector<std::uint8_t>;

// The decoders of the formats we accept, by their libvips names.
inline constexpr const char* kAcceptedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                                   "VipsForeignLoadTiff", "VipsForeignLoadNsgif",
                                                   "VipsForeignLoadWebp", "VipsForeignLoadJp2k"};

// libvips once per process: quiet (its error buffer is only read, never
// printed), no operation cache (buffers are reused at the same addresses,
// and a changed file must be read again), and only kAcceptedLoaders. False
// when the library cannot start. Call it on the main thread first.
bool ensure_library();

// A file's whole contents; absent when it cannot be read (a folder included).
std::optional<Bytes> read_whole_file(TextView path);

// The platform's bitmap file types.
enum class BitmapFileType : int { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4, JPEG2000 = 5 };
enum class DestinationType { PNG, TIFF };

enum class Format { JPEG, PNG, TIFF, GIF, WebP, JPEG2000 };

struct ImageProperties {
    int width = 0;
    int height = 0;
    int bands = 0;
    Format format = Format::JPEG;
    // Dots per inch; absent when the file records no resolution (the decoder
    // would otherwise invent one).
    std::optional<double> x_dpi, y_dpi;
    int orientation = 1;  // 1..8, as EXIF counts
    Bytes icc, exif, xmp, iptc;
    // Bytes the decoder must hold at once however the pixels are read: a
    // progressive or multi-scan JPEG keeps every coefficient, an interlaced
    // PNG, a GIF frame, a WebP or an untiled JPEG 2000 the whole image.
    std::uint64_t decoder_bytes = 0;
};

// What one conversion may hold in memory at once, decoder and writer
// together, estimated from the header before anything is decoded.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t(512) << 20;

// Bytes per pixel that a writer holds for the whole image (the GIF
// encoder's frame and palette search, a PDF page's image surface).
inline constexpr double kGifBytesPerPixel = 14.0;
inline constexpr double kSurfaceBytesPerPixel = 8.0;

// False when decoding `source` and writing it with a writer that holds
// `writer_bytes_per_pixel` for every pixel would pass kMemoryBudget.
bool fits_memory_budget(const ImageProperties& properties, double writer_bytes_per_pixel);

// Image 0 of a file's bytes. Only the header has been read when it is made.
class ImageSource {
public:
    // Absent when the bytes hold no image of an accepted format, or promise
    // more than settings::kMaxImagePixels pixels.
    static std::unique_ptr<ImageSource> create(Bytes bytes);
    ~ImageSource();

    const ImageProperties& properties() const;
    const Bytes& bytes() const;
    // Decodes every pixel once: false when the data is damaged or truncated.
    bool check_decode() const;
    // The same check for a JPEG at an eighth of its size: the entropy-coded
    // data is all read, but hardly any pixel is computed.
    bool check_jpeg_data() const;

    struct Impl;
    std::unique_ptr<Impl> impl;

private:
    ImageSource();
};

// Rows of 8-bit sRGB pixels, 3 bands or 4 with alpha, handed over top to
// bottom in strips. `upright` applies the orientation to the pixels first.
struct PixelStrip {
    int top = 0;
    int rows = 0;
    int width = 0;
    int bands = 0;
    std::size_t stride = 0;
    const std::uint8_t* data = nullptr;
};
struct PixelLayout {
    int width = 0;
    int height = 0;
    int bands = 0;
};
// `begin` sees the layout before the first strip; either callback answers
// false to stop. False when decoding failed or a callback stopped.
bool read_pixels(const ImageSource& source, bool upright, const std::function<bool(const PixelLayout&)>& begin,
                 const std::function<bool(const PixelStrip&)>& strip);

// Image 0 re-encoded in `type` with the source's properties.
bool write_with_properties(const ImageSource& source, DestinationType type, TextView destination);

// A bitmap representation made from encoded bytes.
class BitmapRepresentation {
public:
    // Absent when the bytes hold no image (as for ImageSource::create).
    static std::unique_ptr<BitmapRepresentation> create(Bytes bytes);
    explicit BitmapRepresentation(std::unique_ptr<ImageSource> source) : source_(std::move(source)) {}

    // The encoding in `type`, written upright and without the source's
    // properties; `compression_factor` (0..1) is read by JPEG alone. False
    // for a type outside the table, or when nothing was written.
    bool write_encoding(BitmapFileType type, std::optional<float> compression_factor, TextView destination) const;

    const ImageSource& source() const { return *source_; }

private:
    std::unique_ptr<ImageSource> source_;
};

// JPEG quality for a compression factor: lround(1 + 99 × factor), clamped.
int jpeg_quality(float compression_factor);

// The image upright, scaled down (never up) to fit `size`×`size`, as PNG
// bytes. Absent when it cannot be decoded or would pass the memory budget.
std::optional<Bytes> icon_png(const ImageSource& source, int size);

// A new file for `destination` that takes its place on commit(): replacing
// what is there (the permission bits of an old file stay), or only when the
// name is free (Place::New). Destroyed uncommitted, it leaves nothing behind.
class OutputFile {
public:
    using Place = temporary_files::NewFile::Place;
    explicit OutputFile(TextView destination, Place place = Place::Replacing);

    bool is_open() const { return file_.is_open(); }
    int fd() const { return file_.fd(); }
    // The errno of the first failure, 0 if none.
    int error() const { return file_.error(); }
    bool write_all(const void* data, std::size_t size) { return file_.write_all(data, size); }
    // A path that opens the file itself, for a library that works on paths.
    std::string reopen_path() const { return file_.reopen_path(); }
    bool commit();

private:
    temporary_files::NewFile file_;
    Place place_;
};

namespace testing {
// Runs right before an OutputFile is put in place, so that a test can see
// the temporary file; a hook answering false makes the commit fail.
void set_before_commit_hook(std::function<bool()> hook);
}  // namespace testing

}  // namespace platform::imaging
