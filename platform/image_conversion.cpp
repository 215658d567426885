#include "platform/image_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vips/vips8>

#include "platform/bmp_writer.h"
#include "platform/image_properties.h"
#include "platform/imaging.h"
#include "platform/job_queue.h"
#include "platform/paths.h"
#include "platform/pdf.h"
#include "platform/settings.h"
#include "platform/temporary_files.h"
#include "platform/tiff_metadata.h"

namespace platform::image_conversion {

using vips::VImage;
using vips::VTarget;

namespace {

constexpr const char* kNotAnImage = "Not an image of a format that can be read";
constexpr const char* kDamaged = "The image data is damaged";
constexpr const char* kNotWritten = "The image could not be written";

using imaging::kAcceptedLoaders;

// The library set-up of the single-image writers. Runs on the main thread,
// before any worker does.
void ensure_libraries() {
    imaging::ensure_library();
    // The TIFF metadata pass uses exiv2 on worker threads.
    static const bool ready = (image_properties::initialize(), true);
    (void)ready;
}

// libvips keeps one error text for the whole process. Our own pipelines
// learn of failures from their results alone, but the single-image writers
// (BMP, PDF) read and clear that text: they run while no other conversion
// does, so that another image's error is not taken for theirs.
std::shared_mutex& error_text_users() {
    static std::shared_mutex m;
    return m;
}

std::string reason(int error) { return std::system_category().message(error); }

struct SplitPath {
    std::string folder, name;
};

std::optional<SplitPath> split(const std::string& path) {
    if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) return std::nullopt;
    const auto slash = path.rfind('/');
    SplitPath s{slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
                slash == std::string::npos ? path : path.substr(slash + 1)};
    if (s.name == "." || s.name == "..") return std::nullopt;
    return s;
}

// libvips writes through these callbacks so that a failing write keeps its
// reason (the library itself only keeps a process-wide message text).
struct Sink {
    temporary_files::NewFile& file;
    int error = 0;
    // Where the encoder's file starts: behind a TIFF metadata prefix.
    gint64 base = 0;
    std::uint64_t unflushed = 0;

    int fd() const { return file.fd(); }
};

// Writeback starts while the encoder goes on, so that the final flush of a
// large file finds little left to wait for.
constexpr std::uint64_t kFlushBehind = std::uint64_t(8) << 20;

gint64 sink_write(VipsTargetCustom*, const void* data, gint64 length, gpointer user) {
    auto* sink = static_cast<Sink*>(user);
    const auto* p = static_cast<const char*>(data);
    gint64 left = length;
    while (left > 0) {
        const ssize_t n = ::write(sink->fd(), p, std::size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->error = n < 0 ? errno : ENOSPC;
            return -1;
        }
        p += n;
        left -= n;
    }
    sink->unflushed += std::uint64_t(length);
    if (sink->unflushed >= kFlushBehind) {
        sink->file.flush_behind();
        sink->unflushed = 0;
    }
    return length;
}

gint64 sink_read(VipsTargetCustom*, void* data, gint64 length, gpointer user) {
    auto* sink = static_cast<Sink*>(user);
    const ssize_t n = ::read(sink->fd(), data, std::size_t(length));
    if (n < 0) sink->error = errno;
    return n;
}

gint64 sink_seek(VipsTargetCustom*, gint64 offset, int whence, gpointer user) {
    auto* sink = static_cast<Sink*>(user);
    const off_t at = ::lseek(sink->fd(), off_t(whence == SEEK_SET ? offset + sink->base : offset), whence);
    if (at < 0) sink->error = errno;
    return at < 0 ? at : at - sink->base;
}

int sink_end(VipsTargetCustom*, gpointer) { return 0; }

VTarget target_for(Sink& sink) {
    VipsTargetCustom* custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(sink_write), &sink);
    g_signal_connect(custom, "read", G_CALLBACK(sink_read), &sink);
    g_signal_connect(custom, "seek", G_CALLBACK(sink_seek), &sink);
    g_signal_connect(custom, "end", G_CALLBACK(sink_end), &sink);
    return VTarget(VIPS_TARGET(custom));
}

bool has_no_space(const std::string& destination) {
    const auto parts = split(destination);
    struct statvfs st;
    return parts && ::statvfs(parts->folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

// Puts the new file in place. Its flush waits for the disk, not the core:
// another conversion may start meanwhile.
bool commit_new(temporary_files::NewFile& out) {
    const job_queue::WaitingForDisk waiting;
    return out.commit(temporary_files::NewFile::Place::New);
}

// How many conversions run at this moment, this one included.
struct RunningCount {
    static inline std::atomic<int> count{0};
    const int now = ++count;
    RunningCount() = default;
    RunningCount(const RunningCount&) = delete;
    RunningCount& operator=(const RunningCount&) = delete;
    ~RunningCount() { --count; }
};

}  // namespace

std::optional<OutputFormat> format_named(std::string_view word) {
    static constexpr std::pair<std::string_view, OutputFormat> table[] = {
        {"pdf", OutputFormat::PDF}, {"png", OutputFormat::PNG},   {"tiff", OutputFormat::TIFF},
        {"bmp", OutputFormat::BMP}, {"gif", OutputFormat::GIF},   {"jpeg", OutputFormat::JPEG},
        {"jp2", OutputFormat::JP2},
    };
    for (const auto& [name, format] : table)
        if (word == name) return format;
    return std::nullopt;
}

Conversion::Conversion(std::string source, std::string destination, Options options)
    : source_(std::move(source)), destination_(std::move(destination)), options_(options) {
    ensure_libraries();
}

Conversion::~Conversion() {
    if (source_fd_ >= 0) ::close(source_fd_);
}

bool Conversion::open_source() {
    opened_ = true;
    if (source_.empty() || source_.find('\0') != std::string::npos) {
        error_ = reason(ENOENT);
        return false;
    }
    // Only a regular file: a fifo would block a worker for ever.
    source_fd_ = ::open(source_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (source_fd_ < 0 || ::fstat(source_fd_, &st) != 0) {
        error_ = reason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = reason(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = kNotAnImage;
        return false;
    }
    file_size_ = std::uint64_t(st.st_size);
    // The library opens files by name: this one names the file checked above.
    const std::string path = "/proc/self/fd/" + std::to_string(source_fd_);
    // Reading the header of a file that is no image leaves an error text too.
    const std::shared_lock shared(error_text_users());
    // The search also names loaders that are switched off (text matrices, say).
    const char* found = vips_foreign_find_load(path.c_str());
    const std::string_view loader = found ? found : "";
    const bool accepted = std::any_of(std::begin(kAcceptedLoaders), std::end(kAcceptedLoaders),
                                      [&](std::string_view name) { return loader.substr(0, name.size()) == name; });
    if (!accepted) {
        error_ = kNotAnImage;
        return false;
    }
    is_jpeg_ = loader.substr(0, 19) == "VipsForeignLoadJpeg";
    try {
        const VImage header = VImage::new_from_file(
            path.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
        width_ = header.width();
        height_ = header.height();
        if (header.get_typeof("orientation") == G_TYPE_INT) orientation_ = std::clamp(header.get_int("orientation"), 1, 8);
        const std::uint64_t pixels = std::uint64_t(width_) * std::uint64_t(height_);
        if (width_ <= 0 || height_ <= 0) {
            error_ = kDamaged;
            return false;
        }
        if (pixels > settings::kMaxImagePixels) {
            error_ = reason(EFBIG);
            return false;
        }
    } catch (const vips::VError&) {
        error_ = kDamaged;
        return false;
    }
    return true;
}

std::uint64_t Conversion::estimated_memory() {
    if (!opened_ && !open_source()) return 0;
    // The decoded image at the scale it is loaded: a JPEG made smaller is
    // decoded at a half, a quarter or an eighth of its size already.
    int shrink = 1;
    if (is_jpeg_ && options_.max_size > 0) {
        const double factor = double(std::max(width_, height_)) / options_.max_size;
        shrink = factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1;
    }
    std::uint64_t bytes = std::uint64_t(width_ / shrink + 1) * std::uint64_t(height_ / shrink + 1) * 4;
    // Some writers work from the whole source file in memory.
    const bool whole_source = options_.format == OutputFormat::BMP || options_.format == OutputFormat::PDF ||
                              (options_.format == OutputFormat::TIFF && options_.keep_metadata);
    if (whole_source) bytes += file_size_;
    return bytes;
}

namespace {

struct Work {
    const std::string& path;  // names the opened source
    const Options& options;
    int width, height, orientation;
    int threads;  // for each libvips pipeline

    bool resizes() const { return options.max_size > 0 && std::max(width, height) > options.max_size; }

    // The source upright, and no larger than asked for.
    VImage image() const {
        if (resizes())
            return VImage::thumbnail(path.c_str(), options.max_size,
                                     VImage::option()
                                         ->set("height", options.max_size)
                                         ->set("size", VIPS_SIZE_DOWN)
                                         ->set("fail_on", VIPS_FAIL_ON_ERROR));
        // Turning needs every row at hand.
        const VipsAccess access = orientation != 1 ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
        VImage image = VImage::new_from_file(path.c_str(),
                                             VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR));
        return orientation != 1 ? image.autorot() : image;
    }
};

// Encodes in one of the formats libvips writes; false with `sink.error` set
// when a write failed, or unset when the image could not be decoded.
bool encode(const Work& work, Sink& sink, bool with_metadata) {
    const bool strip = !with_metadata;
    try {
        VImage image = work.image();
        // Conversions that run side by side share the cores: a pipeline with
        // a thread on every core in each of them only crowds the machine and
        // holds a tile buffer per thread (measured: 1.7x slower, twice the memory).
        image = image.copy();
        image.set(VIPS_META_CONCURRENCY, work.threads);
        VTarget target = target_for(sink);
        switch (work.options.format) {
        case OutputFormat::JPEG:
            image.jpegsave_target(target, VImage::option()
                                              ->set("Q", imaging::jpeg_quality(work.options.compression_factor))
                                              ->set("strip", strip));
            break;
        case OutputFormat::PNG: image.pngsave_target(target, VImage::option()->set("strip", strip)); break;
        case OutputFormat::TIFF:
            if (with_metadata) {
                // The TIFF writer garbles IPTC; the metadata pass carries it instead.
                image = image.copy();
                image.remove("iptc-data");
            }
            image.tiffsave_target(target, VImage::option()
                                              ->set("strip", strip)
                                              ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
            break;
        case OutputFormat::GIF: image.gifsave_target(target, VImage::option()->set("strip", strip)); break;
        case OutputFormat::JP2: image.jp2ksave_target(target, VImage::option()->set("strip", strip)); break;
        default: return false;
        }
        return sink.error == 0;
    } catch (const vips::VError&) {
        return false;
    }
}

}  // namespace

bool Conversion::run() {
    if (!opened_) open_source();
    if (!error_.empty()) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(source_fd_);
    const RunningCount running;
    const Work work{path, options_, width_, height_, orientation_,
                    std::max(1, int(g_get_num_processors()) / running.now)};

    if (options_.format == OutputFormat::BMP || options_.format == OutputFormat::PDF) {
        const std::unique_lock alone(error_text_users());
        // These writers take an encoded image: the source itself when it is
        // kept as it is (they turn it upright), else the new pixels, lossless.
        std::optional<imaging::Bytes> bytes;
        if (work.resizes()) {
            try {
                const VImage image = work.image();
                void* buffer = nullptr;
                size_t length = 0;
                image.write_to_buffer(".tif", &buffer, &length, VImage::option()->set("strip", true));
                const auto* p = static_cast<const std::uint8_t*>(buffer);
                bytes.emplace(p, p + length);
                g_free(buffer);
            } catch (const vips::VError&) {
                error_ = kDamaged;
                return false;
            }
        } else {
            bytes = imaging::read_whole_file(paths::from_fs(path));
            if (!bytes) {
                error_ = reason(EIO);
                return false;
            }
        }
        auto source = imaging::ImageSource::create(std::move(*bytes));
        if (!source) {
            error_ = kDamaged;
            return false;
        }
        using Place = imaging::OutputFile::Place;
        const Text destination = paths::from_fs(destination_);
        const bool written = options_.format == OutputFormat::BMP
                                 ? bmp_writer::write_bmp(*source, destination, Place::New)
                                 : pdf::write_page(*source, destination, Place::New);
        if (written) return true;
        // These writers say no more than that they failed.
        struct stat st;
        error_ = has_no_space(destination_)                        ? reason(ENOSPC)
                 : ::lstat(destination_.c_str(), &st) == 0          ? reason(EEXIST)
                                                                    : kNotWritten;
        return false;
    }

    const std::shared_lock shared(error_text_users());
    temporary_files::NewFile out(destination_);
    if (out.fd() < 0) {
        error_ = reason(out.error());
        return false;
    }
    if (options_.format == OutputFormat::TIFF && options_.keep_metadata) {
        // EXIF and IPTC come from the source file by another library: its
        // directories go first, the encoder's TIFF behind them.
        const auto bytes = imaging::read_whole_file(paths::from_fs(path));
        const auto prefix = bytes ? tiff_metadata::metadata_prefix(*bytes) : std::nullopt;
        if (prefix) {
            Sink placed{out, 0, gint64(tiff_metadata::pixels_offset(prefix->size()))};
            const bool written = ::write(out.fd(), prefix->data(), prefix->size()) == ssize_t(prefix->size()) &&
                                 ::lseek(out.fd(), off_t(placed.base), SEEK_SET) == off_t(placed.base) &&
                                 encode(work, placed, true) &&
                                 tiff_metadata::merge_directories(out.fd(), *prefix, std::uint64_t(placed.base));
            if (!written && placed.error) {
                error_ = reason(placed.error);
                return false;
            }
            if (written) {
                if (!commit_new(out)) {
                    error_ = reason(out.error());
                    return false;
                }
                return true;
            }
            // A layout the merge does not know: the file with what libvips alone carries.
            if (!out.restart()) {
                error_ = reason(out.error());
                return false;
            }
        }
    }
    Sink sink{out};
    if (!encode(work, sink, options_.keep_metadata)) {
        error_ = sink.error ? reason(sink.error) : kDamaged;
        return false;
    }
    if (!commit_new(out)) {
        error_ = reason(out.error());
        return false;
    }
    return true;
}

}  // namespace platform::image_conversion
