/*
 * Decodes image files held in memory through libvips and writes them out in other formats.
 * ImageSource::create recognises the format, reads the header and estimates the decoder's memory;
 * the checks, pixel reader, writers and icon maker then each open a fresh pipeline over the same
 * bytes. Pipelines are lazy, so decoding happens while a result is pulled, inside run_to_end,
 * which turns exceptions and leftover error messages into one bool. ThreadsFor holds libvips to
 * one thread around sources that need it. Files go through an OutputFile, whose commit comes last
 * and after success.
 */
#include "platform/imaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vips/vips8>

#include "platform/bmp_writer.h"
#include "platform/job_queue.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/thumbnails.h"
#include "platform/tiff_metadata.h"

namespace platform::imaging {

using vips::VImage;
using vips::VTarget;

namespace {

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The end of the process: the conversions' workers finish what they run,
// then libvips ends its own threads, all before static objects and the
// libraries' own state go, so that no thread is inside the library then.
void stop_threads() {
    job_queue::stop_all();
    thumbnails::stop_all_makers();
    vips_shutdown();
}

}  // namespace

// The static makes the setup run once even when several threads arrive together, and keeps its
// outcome: after a failed start later calls return false without another try. The exit handler is
// registered only when libvips did start.
bool ensure_library() {
    static const bool ready = [] {
        if (VIPS_INIT("imagebatch")) return false;
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          ignore_log, nullptr);
        vips_cache_set_max(0);
        std::atexit(stop_threads);
        // Blocking the base class blocks every loader derived from it, so the accepted ones have
        // to be opened again afterwards. In the reverse order the blanket block would shut them
        // too.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* name : kAcceptedLoaders) vips_operation_block_set(name, FALSE);
        return true;
    }();
    return ready;
}

namespace {

// Runs a libvips pipeline to its end. A decoder that fails inside a tile
// only leaves its message in the error buffer while the pipeline still
// "succeeds" (with black or grey rows), so that buffer decides as well.
template <class Run>
bool run_to_end(Run run) {
    // A message left by earlier work would otherwise fail this run, since a non-empty buffer
    // counts as failure below. The step that pulls the pixels has to be inside run; building a
    // lazy pipeline alone proves nothing about the pixel data.
    vips_error_clear();
    bool ok = false;
    try {
        ok = run();
    } catch (const vips::VError&) {
        ok = false;
    }
    ok = ok && vips_error_buffer()[0] == '\0';
    vips_error_clear();
    return ok;
}

// Compares prefixes because libvips has several loaders per format, differing in their ending:
// VipsForeignLoadJpegBuffer and VipsForeignLoadJpegFile both give JPEG. A null name, which means
// no loader was found, and a loader outside the table both give nullopt.
std::optional<Format> format_of_loader(const char* loader) {
    if (!loader) return std::nullopt;
    const std::string_view name(loader);
    const std::pair<std::string_view, Format> table[] = {
        {"VipsForeignLoadJpeg", Format::JPEG}, {"VipsForeignLoadPng", Format::PNG},
        {"VipsForeignLoadTiff", Format::TIFF}, {"VipsForeignLoadNsgif", Format::GIF},
        {"VipsForeignLoadWebp", Format::WebP}, {"VipsForeignLoadJp2k", Format::JPEG2000},
    };
    for (const auto& [prefix, format] : table)
        if (name.substr(0, prefix.size()) == prefix) return format;
    return std::nullopt;
}

// The type is checked first because get_blob throws on a field that is missing or of another type.
// The bytes are copied, so the result outlives the image, which owns the original.
Bytes blob_field(const VImage& image, const char* field) {
    if (image.get_typeof(field) != VIPS_TYPE_BLOB) return {};
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    const auto* p = static_cast<const std::uint8_t*>(data);
    return p ? Bytes(p, p + length) : Bytes();
}

// PNG keeps its resolution in pHYs, which the decoder reads without saying
// whether it was there; unit 1 is metres.
std::optional<std::pair<double, double>> png_dots_per_inch(const Bytes& b) {
    // Chunks start after the 8-byte signature, each a 4-byte length, a 4-byte type, the data and a
    // 4-byte checksum, hence the step of 12 + length. pHYs has to precede the pixel data, so the
    // search ends at IDAT. For 2835 dots per metre the result is 2835 * 0.0254 = 72.009 dpi.
    std::size_t i = 8;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    while (i + 8 <= b.size()) {
        const std::uint32_t length = be32(i);
        const std::string_view type(reinterpret_cast<const char*>(&b[i + 4]), 4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "pHYs" && length == 9 && i + 17 <= b.size()) {
            if (b[i + 16] != 1) return std::nullopt;
            return std::pair{be32(i + 8) * 0.0254, be32(i + 12) * 0.0254};
        }
        if (length > b.size()) break;
        i += 12 + std::size_t(length);
    }
    return std::nullopt;
}

// The PNG decoder fills a cut-off image with black without failing, so a
// PNG must run through its chunks to IEND.
bool png_is_whole(const Bytes& b) {
    std::size_t i = 8;
    bool data = false;
    // Twelve bytes is the smallest chunk, one with no data. An IHDR of 13 data bytes at offset 8
    // leads to the next chunk at 8 + 12 + 13 = 33. Checksums are not compared, and an IEND with no
    // IDAT before it counts as not whole.
    while (i + 12 <= b.size()) {
        const std::uint64_t length = std::uint64_t(b[i]) << 24 | std::uint64_t(b[i + 1]) << 16 |
                                     std::uint64_t(b[i + 2]) << 8 | b[i + 3];
        const std::string_view type(reinterpret_cast<const char*>(&b[i + 4]), 4);
        // The loop condition guarantees i + 12 <= size, so this subtraction cannot wrap; adding
        // the length to i instead is avoided.
        if (length > b.size() - i - 12) return false;
        if (type == "IDAT") data = true;
        if (type == "IEND") return data;
        i += 12 + std::size_t(length);
    }
    return false;
}

// Rounds up to whole 8-sample blocks: 17 samples need 3 blocks.
std::uint64_t blocks(std::uint64_t samples) { return (samples + 7) / 8; }

// A JPEG decoded in one pass streams; a progressive one, or one whose
// components come in separate scans, is buffered whole as coefficients
// (two bytes each, 64 per 8×8 block of every component).
std::uint64_t jpeg_decoder_bytes(const Bytes& b) {
    std::size_t i = 2;
    bool progressive = false;
    int components = 0;
    std::uint64_t coefficients = 0;
    // Walks the marker segments from just behind the two-byte start marker up to the first scan. A
    // segment's length counts its own two bytes but not the marker's, so the next one lies at i +
    // 2 + length. Extra 0xFF bytes before a marker are legal fill and are skipped one at a time.
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return 0;
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const std::size_t length = std::size_t(b[i + 2]) << 8 | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return coefficients;
        const std::uint8_t* seg = &b[i + 4];
        // The start-of-frame markers share their range with three that are none: C4 (Huffman
        // tables), C8 (reserved) and CC (arithmetic conditioning). Taking one of those for a frame
        // would read sizes out of unrelated data.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 8) {
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            const std::uint64_t height = std::uint64_t(seg[1]) << 8 | seg[2], width = std::uint64_t(seg[3]) << 8 | seg[4];
            components = seg[5];
            if (length < 8 + 3u * std::size_t(components)) return 0;
            int h_max = 1, v_max = 1;
            for (int c = 0; c < components; ++c) {
                h_max = std::max(h_max, seg[6 + 3 * c + 1] >> 4);
                v_max = std::max(v_max, seg[6 + 3 * c + 1] & 15);
            }
            // Each component is scaled by its sampling factors relative to the largest. For
            // 1600×1200 with factors 2×2, 1×1, 1×1, the first has 200 * 150 blocks and the others
            // 100 * 75 each: 45,000 blocks, 2,880,000 coefficients, 5,760,000 bytes after
            // doubling. Factors of 0 are raised to 1, which keeps the divisors and products above
            // zero.
            coefficients = 0;
            for (int c = 0; c < components; ++c) {
                const int h = std::max(1, seg[6 + 3 * c + 1] >> 4), v = std::max(1, seg[6 + 3 * c + 1] & 15);
                coefficients += blocks((width * h + h_max - 1) / h_max) * blocks((height * v + v_max - 1) / v_max) * 64;
            }
            coefficients *= 2;
        }
        if (marker == 0xDA) {  // the first scan tells
            // The scan header opens with the number of components it carries. If that matches the
            // frame's, a non-progressive image can be decoded in one pass and costs nothing here.
            const bool all_in_one = length >= 3 && seg[0] == components;
            return progressive || !all_in_one ? coefficients : 0;
        }
        i += 2 + length;
    }
    return progressive ? coefficients : 0;
}

// JPEG 2000 decodes a tile at a time, as 32-bit samples: an untiled image
// whole, a tiled one a row of tiles.
std::uint64_t jp2_decoder_bytes(const Bytes& b, std::uint64_t width, std::uint64_t height, int bands) {
    static constexpr std::uint8_t siz[] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto at = std::search(b.begin(), b.end(), std::begin(siz), std::end(siz));
    std::uint64_t tile_w = width, tile_h = height;
    // Offsets count from the codestream's start marker, which in a JP2 file sits behind the
    // container's boxes. The tile width is at byte 24 and the height at 28, so 32 bytes must
    // remain. When the marker is not found, at equals end and the image is charged as untiled.
    if (std::size_t(b.end() - at) >= 32) {
        const auto be32 = [&](std::size_t k) {
            const std::uint8_t* p = &*(at + std::ptrdiff_t(k));
            return std::uint64_t(p[0]) << 24 | std::uint64_t(p[1]) << 16 | std::uint64_t(p[2]) << 8 | p[3];
        };
        // The lower limit of 1 keeps the division below valid; the upper one makes a tile larger
        // than the image cost no more than the image.
        tile_w = std::min(width, std::max<std::uint64_t>(1, be32(24)));
        tile_h = std::min(height, std::max<std::uint64_t>(1, be32(28)));
    }
    // Rounds up to whole tiles: 4000 pixels across in tiles of 1024 make 4, so three bands need 4
    // * 1024 * 1024 * 3 * 4 = 50,331,648 bytes.
    const std::uint64_t across = (width + tile_w - 1) / tile_w;
    return across * tile_w * tile_h * std::uint64_t(bands) * 4;
}

// A stored resolution off a whole number by less than the format's
// precision (PNG keeps dots per metre) is that whole number.
double tidy_dpi(double dpi) {
    const double whole = std::round(dpi);
    // 300 dpi is stored in PNG as 11811 dots per metre and comes back as 299.9994, which becomes
    // 300; 72.5 stays as it is.
    return std::fabs(dpi - whole) < 0.02 ? whole : dpi;
}

}  // namespace

// An empty path, or one with a zero byte inside, is refused before open, which would otherwise see
// the name cut short at that byte. Anything but a regular file is refused as well. An empty file
// gives empty Bytes, not nullopt.
std::optional<Bytes> read_whole_file(TextView path) {
    const std::string bytes = paths::to_fs(path);
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    Bytes out;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The size serves as a hint for the allocation; the loop reads to the real end, so a file that
    // grows or shrinks meanwhile is still handled.
    if (ok) out.reserve(std::size_t(st.st_size));
    std::uint8_t buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

// The images opened here borrow bytes without copying them. The buffer must therefore stay in
// place and unchanged as long as a pipeline made from it lives.
struct ImageSource::Impl {
    Bytes bytes;
    ImageProperties properties;
    // libvips 8.14 sometimes loses the decoder's error on a damaged
    // interlaced PNG when several threads ask for its first pixels: the
    // pipeline then "succeeds" with blank rows. One thread keeps it.
    bool decode_on_one_thread = false;

    VImage open(VipsAccess access) const {
        return VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                       VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR));
    }
    // Upright pixels need every row at hand: random access then.
    VImage open_for_pixels(bool upright) const {
        if (upright && properties.orientation != 1) return open(VIPS_ACCESS_RANDOM).autorot();
        return open(VIPS_ACCESS_SEQUENTIAL);
    }
};

ImageSource::ImageSource() : impl(std::make_unique<Impl>()) {}

ImageSource::~ImageSource() = default;
const ImageProperties& ImageSource::properties() const { return impl->properties; }
const Bytes& ImageSource::bytes() const { return impl->bytes; }

namespace {

// For the pipelines of one source: libvips on one thread while it lives,
// when the source needs it. Counted, so that conversions on other threads
// that overlap put the setting back only when the last of them ends; they
// are only slowed meanwhile.
class ThreadsFor {
public:
    explicit ThreadsFor(const ImageSource& source) : serial_(source.impl->decode_on_one_thread) {
        if (!serial_) return;
        std::lock_guard lock(mutex());
        // The first user saves the current setting and the last restores it. With 8 threads set, A
        // saves 8 and sets 1, B just raises the count to 2; if A ends first the setting stays 1,
        // and B's end puts 8 back. Saving again on B's entry would store 1 and lose the 8.
        if (users()++ == 0) {
            saved() = vips_concurrency_get();
            vips_concurrency_set(1);
        }
    }
    ~ThreadsFor() {
        if (!serial_) return;
        std::lock_guard lock(mutex());
        if (--users() == 0) vips_concurrency_set(saved());
    }
    ThreadsFor(const ThreadsFor&) = delete;
    ThreadsFor& operator=(const ThreadsFor&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int n = 0;
        return n;
    }
    bool serial_;
};

}  // namespace

// Gives null for empty input, an unaccepted format, a cut-off PNG, an excessive size or a header
// libvips rejects. Success says nothing about the pixel data, which check_decode tests.
std::unique_ptr<ImageSource> ImageSource::create(Bytes bytes) {
    ensure_library();
    if (bytes.empty()) return nullptr;
    const auto format = format_of_loader(vips_foreign_find_load_buffer(bytes.data(), bytes.size()));
    vips_error_clear();
    if (!format) return nullptr;
    if (*format == Format::PNG && !png_is_whole(bytes)) return nullptr;
    std::unique_ptr<ImageSource> source(new ImageSource());
    // The bytes move to their final owner before anything is opened, since the pipeline keeps
    // pointers into them.
    source->impl->bytes = std::move(bytes);
    try {
        // Only the header is read here: refuse a bomb before any decoding.
        const VImage image = source->impl->open(VIPS_ACCESS_SEQUENTIAL);
        // Multiplied in 64 bits: 65,536 × 65,536 would not fit in 32.
        const std::uint64_t pixels = std::uint64_t(image.width()) * std::uint64_t(image.height());
        if (image.width() <= 0 || image.height() <= 0 || pixels > settings::kMaxImagePixels) return nullptr;
        ImageProperties& p = source->impl->properties;
        p.width = image.width();
        p.height = image.height();
        p.bands = image.bands();
        p.format = *format;
        if (*format == Format::PNG) {
            if (auto dpi = png_dots_per_inch(source->impl->bytes)) {
                p.x_dpi = tidy_dpi(dpi->first);
                p.y_dpi = tidy_dpi(dpi->second);
            }
        } else if (image.get_typeof("resolution-unit") != 0 && image.xres() > 0 && image.yres() > 0) {
            // libvips keeps pixels per millimetre, so 11.811 becomes 300 dpi. Without the field
            // test above, its default of 1 would be recorded as 25.4 dpi for files that state no
            // resolution.
            p.x_dpi = tidy_dpi(image.xres() * 25.4);
            p.y_dpi = tidy_dpi(image.yres() * 25.4);
        }
        if (image.get_typeof("orientation") == G_TYPE_INT) p.orientation = std::clamp(image.get_int("orientation"), 1, 8);
        p.icc = blob_field(image, "icc-profile-data");
        p.exif = blob_field(image, "exif-data");
        p.xmp = blob_field(image, "xmp-data");
        p.iptc = blob_field(image, "iptc-data");
        const std::uint64_t whole = pixels * std::uint64_t(VIPS_IMAGE_SIZEOF_PEL(image.get_image()));
        const Bytes& b = source->impl->bytes;
        switch (*format) {
        case Format::JPEG: p.decoder_bytes = jpeg_decoder_bytes(b); break;
        case Format::PNG:  // Adam7
            // Byte 28 is the interlace flag: 8 bytes of signature, 8 of chunk length and type,
            // then the last of IHDR's 13 data bytes. An interlaced image is charged in full, as
            // its rows are complete only after the last pass.
            source->impl->decode_on_one_thread = b.size() > 28 && b[28] == 1;
            p.decoder_bytes = source->impl->decode_on_one_thread ? whole : 0;
            break;
        case Format::GIF: p.decoder_bytes = pixels * 8; break;  // the decoder's frame and ours, RGBA
        case Format::WebP: p.decoder_bytes = whole; break;
        case Format::JPEG2000: p.decoder_bytes = jp2_decoder_bytes(b, p.width, p.height, p.bands); break;
        case Format::TIFF: p.decoder_bytes = 0; break;  // strips or tiles
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        return nullptr;
    }
    return source;
}

// The average itself is thrown away. Computing it needs every pixel, which forces the lazy
// pipeline to decode the entire image.
bool ImageSource::check_decode() const {
    const ThreadsFor threads(*this);
    return run_to_end([&] {
        (void)impl->open(VIPS_ACCESS_SEQUENTIAL).avg();
        return true;
    });
}

// At shrink 8 the decoder produces one pixel per 8×8 block, which saves most of the arithmetic,
// yet it still has to read through all the compressed data, where damage shows. Other formats get
// the full decode.
bool ImageSource::check_jpeg_data() const {
    if (impl->properties.format != Format::JPEG) return check_decode();
    return run_to_end([&] {
        VImage small = VImage::new_from_buffer(impl->bytes.data(), impl->bytes.size(), "",
                                               VImage::option()
                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                   ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                   ->set("shrink", 8));
        (void)small.avg();
        return true;
    });
}

// Adds what the decoder buffers to what the writer holds per pixel; a streaming writer passes 0.
// At 4000×3000 and 4 bytes per pixel the writer's share is 48,000,000 bytes. Doubles keep the
// product from overflowing.
bool fits_memory_budget(const ImageProperties& p, double writer_bytes_per_pixel) {
    const double pixels = double(p.width) * double(p.height);
    return double(p.decoder_bytes) + pixels * writer_bytes_per_pixel <= double(kMemoryBudget);
}

namespace {

// Ends with 8-bit samples in 3 or 4 bands. The colour conversion comes first because it can itself
// change the band count; then grey is repeated to RGB, grey with alpha becomes RGBA, and bands
// beyond the fourth are dropped.
VImage as_srgb8(VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() == 1) image = image.bandjoin({image, image});
    else if (image.bands() == 2) image = image[0].bandjoin({image[0], image[0], image[1]});
    else if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
    return image;
}

struct SinkState {
    const std::function<bool(const PixelStrip&)>* strip;
    int width, bands;
};

// Called back by libvips for each finished strip. Rows are stride bytes apart, which may exceed
// width * bands, and the data pointer is good just for this call. An exception must not travel
// through the library's C code, so it becomes -1, which stops the pipeline.
int sink_strip(VipsRegion* region, VipsRect* area, void* user) {
    auto* state = static_cast<SinkState*>(user);
    PixelStrip s;
    s.top = area->top;
    s.rows = area->height;
    s.width = state->width;
    s.bands = state->bands;
    s.stride = VIPS_REGION_LSKIP(region);
    s.data = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, area->top));
    try {
        return (*state->strip)(s) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

bool read_pixels(const ImageSource& source, bool upright, const std::function<bool(const PixelLayout&)>& begin,
                 const std::function<bool(const PixelStrip&)>& strip) {
    const ThreadsFor threads(source);
    return run_to_end([&] {
        VImage image = as_srgb8(source.impl->open_for_pixels(upright));
        // begin learns the final layout, after turning and band changes, before the first strip
        // arrives; returning false ends the run before pixels are pulled. state may live on the
        // stack because vips_sink_disc returns only when the strips are done.
        if (!begin({image.width(), image.height(), image.bands()})) return false;
        SinkState state{&strip, image.width(), image.bands()};
        return vips_sink_disc(image.get_image(), sink_strip, &state) == 0;
    });
}

namespace {

// Saves through a target over the output file's descriptor; the file is
// complete once the target is gone.
template <class Save>
bool save_to(TextView destination, Save save) {
    OutputFile out(destination);
    if (!out.is_open()) return false;
    // The target lives inside the lambda, so it is gone before commit is reached, and the && skips
    // commit when the pipeline failed.
    return run_to_end([&] {
               VTarget target = VTarget::new_to_descriptor(out.fd());
               save(target);
               return true;
           }) &&
           out.commit();
}

}  // namespace

namespace {

// A target that writes into a file from `base` on, so that the encoder's
// TIFF, offsets counted from its own header, can sit behind other data.
struct PlacedTarget {
    int fd;
    std::uint64_t base;
    std::uint64_t position = 0;
};

// pwrite may take fewer bytes than asked, hence the loop. With base 1000 and position 0, 300 bytes
// land at 1000 to 1299 and position becomes 300. The descriptor's own offset is not used, so
// position alone says where the encoder stands.
gint64 placed_write(VipsTargetCustom*, const void* data, gint64 length, void* user) {
    auto* t = static_cast<PlacedTarget*>(user);
    const auto* p = static_cast<const std::uint8_t*>(data);
    gint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(t->fd, p + done, std::size_t(length - done), off_t(t->base + t->position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
        t->position += std::uint64_t(n);
    }
    return done;
}

gint64 placed_read(VipsTargetCustom*, void* data, gint64 length, void* user) {
    auto* t = static_cast<PlacedTarget*>(user);
    for (;;) {
        const ssize_t n = ::pread(t->fd, data, std::size_t(length), off_t(t->base + t->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        t->position += std::uint64_t(n);
        return n;
    }
}

// Positions are relative to base: in a file of 5000 bytes with base 1000, seeking to the end gives
// 4000. The encoder needs this to return to its header and fill in offsets. A target before base
// is refused, which protects the data in front.
gint64 placed_seek(VipsTargetCustom*, gint64 offset, int whence, void* user) {
    auto* t = static_cast<PlacedTarget*>(user);
    gint64 from = 0;
    if (whence == SEEK_CUR) from = gint64(t->position);
    else if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(t->fd, &st) != 0) return -1;
        from = gint64(st.st_size) - gint64(t->base);
    } else if (whence != SEEK_SET) return -1;
    if (from + offset < 0) return -1;
    t->position = std::uint64_t(from + offset);
    return gint64(t->position);
}

int placed_end(VipsTargetCustom*, void*) { return 0; }

// Image 0 as TIFF at `base` in the file, with what libvips carries itself.
bool encode_tiff(const ImageSource& source, int fd, std::uint64_t base) {
    // Declared outside the lambda because the callbacks hold its address until the target is gone.
    PlacedTarget placed{fd, base};
    return run_to_end([&] {
        VImage image = source.impl->open(VIPS_ACCESS_SEQUENTIAL);
        VipsTargetCustom* custom = vips_target_custom_new();
        g_signal_connect(custom, "write", G_CALLBACK(placed_write), &placed);
        g_signal_connect(custom, "read", G_CALLBACK(placed_read), &placed);
        g_signal_connect(custom, "seek", G_CALLBACK(placed_seek), &placed);
        g_signal_connect(custom, "end", G_CALLBACK(placed_end), &placed);
        // VTarget takes over the reference made above and releases it, so custom needs no unref
        // here.
        VTarget target(VIPS_TARGET(custom));
        // The TIFF writer garbles IPTC; the metadata directories carry it instead.
        image = image.copy();
        image.remove("iptc-data");
        image.tiffsave_target(target, VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
        return true;
    });
}

}  // namespace

// PNG carries its metadata through libvips. For TIFF the source's metadata block is written first,
// the encoded image behind it, and merge_directories then joins the two. If there is no such block
// or the merge fails, a plain TIFF is written from offset 0.
bool write_with_properties(const ImageSource& source, DestinationType type, TextView destination) {
    if (!fits_memory_budget(source.properties(), 0)) return false;
    const ThreadsFor threads(source);
    if (type == DestinationType::PNG) {
        return save_to(destination, [&](VTarget& t) { source.impl->open(VIPS_ACCESS_SEQUENTIAL).pngsave_target(t); });
    }
    if (const auto prefix = tiff_metadata::metadata_prefix(source.bytes())) {
        // Scoped to this block, so the uncommitted attempt is gone before the same destination is
        // opened again below.
        OutputFile out(destination);
        if (!out.is_open() || !out.write_all(prefix->data(), prefix->size())) return false;
        const std::uint64_t base = tiff_metadata::pixels_offset(prefix->size());
        if (!encode_tiff(source, out.fd(), base)) return false;
        if (tiff_metadata::merge_directories(out.fd(), *prefix, base)) return out.commit();
        // A layout the merge does not know: the file without the source's metadata.
    }
    OutputFile out(destination);
    return out.is_open() && encode_tiff(source, out.fd(), 0) && out.commit();
}

std::unique_ptr<BitmapRepresentation> BitmapRepresentation::create(Bytes bytes) {
    auto source = ImageSource::create(std::move(bytes));
    if (!source) return nullptr;
    return std::make_unique<BitmapRepresentation>(std::move(source));
}

int jpeg_quality(float compression_factor) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0. Then 0
    // gives quality 1, 0.5 gives 50.5 rounded to 51, 0.9 gives 90, and 2 is clamped to 100.
    if (!(compression_factor >= 0)) compression_factor = 0;
    return int(std::clamp(std::lround(1.0 + 99.0 * double(compression_factor)), 1L, 100L));
}

bool BitmapRepresentation::write_encoding(BitmapFileType type, std::optional<float> compression_factor,
                                          TextView destination) const {
    if (int(type) < 0 || int(type) > 5) return false;
    // The GIF encoder holds the whole frame; the others stream.
    if (!fits_memory_budget(source_->properties(), type == BitmapFileType::GIF ? kGifBytesPerPixel : 0)) return false;
    if (type == BitmapFileType::BMP) return bmp_writer::write_bmp(*source_, destination);
    const ThreadsFor threads(*source_);
    // Written without the orientation, so the pixels themselves are turned.
    VImage image;
    // Opening can throw on its own, so it has a run of its own; the pixels are decoded later,
    // while save_to runs the encoder. threads stays alive until the function returns and so covers
    // both.
    if (!run_to_end([&] {
            image = source_->impl->open_for_pixels(true);
            return true;
        }))
        return false;
    {
        switch (type) {
        case BitmapFileType::TIFF:
            return save_to(destination, [&](VTarget& t) {
                image.tiffsave_target(t, VImage::option()->set("strip", true)->set(
                                             "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
            });
        case BitmapFileType::PNG:
            return save_to(destination, [&](VTarget& t) { image.pngsave_target(t, VImage::option()->set("strip", true)); });
        case BitmapFileType::GIF:
            return save_to(destination, [&](VTarget& t) { image.gifsave_target(t, VImage::option()->set("strip", true)); });
        case BitmapFileType::JPEG: {
            const int q = jpeg_quality(compression_factor.value_or(0.9f));
            return save_to(destination, [&](VTarget& t) {
                image.jpegsave_target(t, VImage::option()->set("Q", q)->set("strip", true));
            });
        }
        // The range check at the top leaves just one type for this branch, the one saved as JPEG
        // 2000.
        default:
            return save_to(destination, [&](VTarget& t) { image.jp2ksave_target(t, VImage::option()->set("strip", true)); });
        }
    }
}

// Fits the image into a size × size square, keeping its proportions; VIPS_SIZE_DOWN leaves smaller
// images at their own size.
std::optional<Bytes> icon_png(const ImageSource& source, int size) {
    if (size <= 0 || !fits_memory_budget(source.properties(), 0)) return std::nullopt;
    const ThreadsFor threads(source);
    Bytes out;
    const bool ok = run_to_end([&] {
        const Bytes& bytes = source.bytes();
        // The blob only borrows the bytes, which outlive it.
        VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
        VImage icon;
        try {
            icon = VImage::thumbnail_buffer(blob, size,
                                            VImage::option()
                                                ->set("height", size)
                                                ->set("size", VIPS_SIZE_DOWN)
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR));
        } catch (...) {
            // The reference from vips_blob_new has to be dropped on both paths; run_to_end sees
            // the exception only after the rethrow.
            vips_area_unref(VIPS_AREA(blob));
            throw;
        }
        vips_area_unref(VIPS_AREA(blob));
        VipsBlob* png = as_srgb8(icon).pngsave_buffer(VImage::option()->set("strip", true));
        size_t length = 0;
        const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(png, &length));
        out.assign(data, data + length);
        vips_area_unref(VIPS_AREA(png));
        return true;
    });
    if (!ok || out.empty()) return std::nullopt;
    return out;
}

// ---- the output file ----

namespace {

// The static inside a function exists from its first use, so a hook can be set at any point of
// startup.
std::function<bool()>& before_commit_hook() {
    static std::function<bool()> hook;
    return hook;
}

}  // namespace

namespace testing {
void set_before_commit_hook(std::function<bool()> hook) { before_commit_hook() = std::move(hook); }
}  // namespace testing

OutputFile::OutputFile(TextView destination, Place place) : file_(paths::to_fs(destination)), place_(place) {}

// A hook that returns false makes the commit fail before file_ is asked to do anything; with no
// hook set the commit goes straight through.
bool OutputFile::commit() {
    if (before_commit_hook() && !before_commit_hook()()) return false;
    return file_.commit(place_);
}

}  // namespace platform::imaging
