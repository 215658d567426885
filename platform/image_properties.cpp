#include "platform/image_properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/job_queue.h"

namespace platform::image_properties {

namespace {

void lock_xmp(void* data, bool lock) {
    auto* m = static_cast<std::mutex*>(data);
    if (lock) m->lock();
    else m->unlock();
}

// Once per process: the XMP toolkit is set up with a lock so that worker
// threads may use exiv2 too, BMFF (HEIC, AVIF, CR3) is off unless asked for,
// and the library's log would otherwise print on every odd file.
void ensure_exiv2() {
    static const bool ready = [] {
        static std::mutex xmp_mutex;
        // A toolkit set up earlier (the first XMP read does it) has no lock:
        // start it again with one. No other thread uses it yet.
        Exiv2::XmpParser::terminate();
        Exiv2::XmpParser::initialize(lock_xmp, &xmp_mutex);
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)ready;
}

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int number_at(std::string_view s, std::size_t at, std::size_t length) {
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[std::size_t(month - 1)];
}

// Checks "YYYY?MM?DD?HH?MM?SS" field by field, the separators given.
std::optional<std::string> wall_clock(std::string_view s, char date_sep, char middle, bool seconds) {
    const std::size_t length = seconds ? 19 : 16;
    if (s.size() != length) return std::nullopt;
    std::string_view digits[] = {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2), s.substr(14, 2),
                                 seconds ? s.substr(17, 2) : std::string_view("00")};
    for (auto d : digits)
        if (!is_digits(d)) return std::nullopt;
    if (s[4] != date_sep || s[7] != date_sep || s[10] != middle || s[13] != ':' || (seconds && s[16] != ':'))
        return std::nullopt;
    const int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
    const int hour = number_at(s, 11, 2), minute = number_at(s, 14, 2), second = seconds ? number_at(s, 17, 2) : 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::string out(s.substr(0, 4));
    out += '-';
    out += s.substr(5, 2);
    out += '-';
    out += s.substr(8, 2);
    out += ' ';
    out += s.substr(11, 5);
    out += ':';
    out += seconds ? s.substr(17, 2) : "00";
    return out;
}

// "+HH:MM" / "-HH:MM"; "Z" is UTC.
std::optional<std::string> offset_text(std::string_view s) {
    s = trimmed(s);
    if (s == "Z") return "+00:00";
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !is_digits(s.substr(1, 2)) ||
        !is_digits(s.substr(4, 2)))
        return std::nullopt;
    if (number_at(s, 1, 2) > 23 || number_at(s, 4, 2) > 59) return std::nullopt;
    return std::string(s);
}

std::optional<std::string> sub_seconds_text(std::string_view s) {
    s = trimmed(s);
    if (!is_digits(s) || s.size() > 9) return std::nullopt;
    return std::string(s);
}

std::optional<std::string> exif_text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    const std::string value = it->toString();
    const std::string_view t = trimmed(value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> xmp_text(const Exiv2::XmpData& xmp, const char* key) {
    // A key is parsed, and its namespace looked up, before any search.
    if (xmp.empty()) return std::nullopt;
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    const std::string value = it->toString();
    const std::string_view t = trimmed(value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<long> exif_number(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    return it->toLong(0);
}

struct ExifDateTag {
    const char* date;
    const char* sub_seconds;
    const char* offset;
};

std::optional<CaptureDate> capture_date(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp) {
    static constexpr ExifDateTag exif_first[] = {
        {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
        {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
    };
    static constexpr const char* xmp_dates[] = {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated",
                                                "Xmp.xmp.CreateDate"};
    static constexpr ExifDateTag exif_last{"Exif.Image.DateTime", "Exif.Photo.SubSecTime", "Exif.Photo.OffsetTime"};

    auto from_exif = [&](const ExifDateTag& tag) -> std::optional<CaptureDate> {
        const auto text = exif_text(exif, tag.date);
        if (!text) return std::nullopt;
        auto date = parse_exif_date(*text);
        if (!date) return std::nullopt;
        if (auto s = exif_text(exif, tag.sub_seconds)) date->sub_seconds = sub_seconds_text(*s);
        if (auto o = exif_text(exif, tag.offset)) date->offset = offset_text(*o);
        date->source = tag.date;
        return date;
    };
    for (const auto& tag : exif_first)
        if (auto date = from_exif(tag)) return date;
    for (const char* key : xmp_dates) {
        const auto text = xmp_text(xmp, key);
        if (!text) continue;
        if (auto date = parse_xmp_date(*text)) {
            date->source = key;
            return date;
        }
    }
    return from_exif(exif_last);
}

std::optional<std::string> camera_text(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp, const char* exif_key,
                                       const char* xmp_key) {
    if (auto t = exif_text(exif, exif_key)) return t;
    return xmp_text(xmp, xmp_key);
}

// Types the library opens that are not images: sidecars and bare metadata.
bool is_image_type(int type) { return type != Exiv2::ImageType::none && type != Exiv2::ImageType::xmp &&
                                      type != Exiv2::ImageType::exv; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void initialize() { ensure_exiv2(); }

std::optional<CaptureDate> parse_exif_date(std::string_view text) {
    const std::string_view t = trimmed(text);
    auto clock = wall_clock(t, ':', ' ', true);
    if (!clock) return std::nullopt;
    CaptureDate date;
    date.wall_clock = *clock;
    return date;
}

std::optional<CaptureDate> parse_xmp_date(std::string_view text) {
    std::string_view t = trimmed(text);
    // A date alone, or a month, says nothing of the time: it is no capture time.
    if (t.size() < 16) return std::nullopt;
    const bool seconds = t.size() >= 19 && t[16] == ':';
    auto clock = wall_clock(t.substr(0, seconds ? 19 : 16), '-', 'T', seconds);
    // Some writers put a space where the standard has a "T".
    if (!clock) clock = wall_clock(t.substr(0, seconds ? 19 : 16), '-', ' ', seconds);
    if (!clock) return std::nullopt;
    t.remove_prefix(seconds ? 19 : 16);
    CaptureDate date;
    date.wall_clock = *clock;
    if (!t.empty() && t[0] == '.') {
        std::size_t n = 1;
        while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
        auto sub = sub_seconds_text(t.substr(1, n - 1));
        if (!sub) return std::nullopt;
        date.sub_seconds = sub;
        t.remove_prefix(n);
    }
    if (!t.empty()) {
        date.offset = offset_text(t);
        if (!date.offset) return std::nullopt;
    }
    return date;
}

namespace {

// A JPEG's metadata all comes before its first scan: when the head read
// holds the segments up to that marker, the library needs nothing more.
bool jpeg_metadata_within(const std::uint8_t* b, std::size_t size) {
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t p = 2;
    while (p + 1 < size) {
        if (b[p] != 0xFF) return false;
        while (p < size && b[p] == 0xFF) ++p;
        if (p + 2 >= size) return false;
        const std::uint8_t marker = b[p];
        if (marker == 0xDA || marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++p;
            continue;
        }
        p += 1 + ((std::size_t(b[p + 1]) << 8) | b[p + 2]);
    }
    return false;
}

Properties properties_of(Exiv2::Image& image, Wanted wanted) {
    image.readMetadata();
    const Exiv2::ExifData& exif = image.exifData();
    const Exiv2::XmpData& xmp = image.xmpData();
    Properties p;
    p.capture_date = capture_date(exif, xmp);
    if (wanted == Wanted::CaptureDate) return p;
    p.make = camera_text(exif, xmp, "Exif.Image.Make", "Xmp.tiff.Make");
    p.model = camera_text(exif, xmp, "Exif.Image.Model", "Xmp.tiff.Model");
    if (image.pixelWidth() > 0 && image.pixelHeight() > 0) {
        p.width = long(image.pixelWidth());
        p.height = long(image.pixelHeight());
    }
    auto orientation = exif_number(exif, "Exif.Image.Orientation");
    if (!orientation)
        if (auto t = xmp_text(xmp, "Xmp.tiff.Orientation"); t && t->size() == 1) orientation = (*t)[0] - '0';
    if (orientation && *orientation >= 1 && *orientation <= 8) p.orientation = int(*orientation);
    return p;
}

// nullopt: not an image the library knows. Throws what the library throws.
std::optional<Properties> properties_of(Exiv2::Image::AutoPtr image, Wanted wanted) {
    if (!image.get() || !is_image_type(image->imageType())) return std::nullopt;
    return properties_of(*image, wanted);
}

constexpr std::size_t kHeadBytes = 128 * 1024;

}  // namespace

std::optional<Properties> read(const std::string& fs_path, Wanted wanted) {
    ensure_exiv2();
    if (fs_path.empty() || fs_path.find('\0') != std::string::npos) return std::nullopt;
    // Only a regular file: a fifo or a device would block or never end.
    const Descriptor fd(::open(fs_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    // One read of the head serves a small file whole, or a JPEG whose
    // metadata it holds; the library opening by name would seek and read
    // the file several times over.
    std::vector<std::uint8_t> head(std::min<std::size_t>(std::size_t(st.st_size), kHeadBytes));
    ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    if (got > 0) {
        const std::size_t n = std::size_t(got);
        const bool whole = n == std::size_t(st.st_size);
        if (whole || jpeg_metadata_within(head.data(), n)) {
            try {
                return properties_of(Exiv2::ImageFactory::open(head.data(), long(n)), wanted);
            } catch (...) {
                // Read again from the file below: its answer is the one that counts.
            }
        }
    }
    try {
        // The library opens by name: this name is the file already opened.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo("/proc/self/fd/" + std::to_string(fd.get())));
        return properties_of(Exiv2::ImageFactory::open(std::move(io)), wanted);
    } catch (...) {
        // Damaged files make the library throw (its own errors, bad_alloc,
        // out_of_range): such a file is no readable image.
        return std::nullopt;
    }
}

std::vector<std::optional<Properties>> read_many(const std::vector<std::string>& fs_paths, Wanted wanted) {
    ensure_exiv2();
    std::vector<std::optional<Properties>> out(fs_paths.size());
    const unsigned workers = unsigned(std::min<std::size_t>(job_queue::available_cores(), fs_paths.size()));
    if (workers <= 1) {
        for (std::size_t i = 0; i < fs_paths.size(); ++i) out[i] = read(fs_paths[i], wanted);
        return out;
    }
    // Each file is one small job: the workers take the next index, and every
    // answer has its own slot, so nothing else is shared.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < fs_paths.size(); i = next++) {
            try {
                out[i] = read(fs_paths[i], wanted);
            } catch (...) {
                // Out of memory on a worker: that file answers none.
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    try {
        for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
    } catch (...) {
        // No more threads to be had: the ones started and this one do it all.
    }
    work();
    for (auto& t : threads) t.join();
    return out;
}

}  // namespace platform::image_properties
