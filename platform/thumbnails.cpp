#include "platform/thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <glib.h>
#include <glib/gstdio.h>
#include <vips/vips.h>

#include "platform/imaging.h"
#include "platform/job_queue.h"

namespace platform::thumbnails {

namespace {

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// The same set-up as the image writers. Failures are learnt from results
// alone: the library's one error text is left to the writers that read it.
bool ensure_vips() { return imaging::ensure_library(); }

const char* folder_name(Size size) { return size == Size::large ? "large" : "normal"; }

std::uint32_t big_endian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void put_big_endian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Text chunks come before the image data; a header larger than this is no
// thumbnail of ours or anyone's.
constexpr std::uint32_t kLargestChunk = 1 << 20;

// The tEXt chunks before the image data, by keyword.
std::map<std::string, std::string> text_chunks(const std::string& png) {
    std::map<std::string, std::string> found;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(png.c_str(), "rbe"), &std::fclose);
    if (!f) return found;
    unsigned char head[8];
    if (std::fread(head, 1, 8, f.get()) != 8 || std::memcmp(head, kSignature, 8) != 0) return found;
    while (std::fread(head, 1, 8, f.get()) == 8) {
        const std::uint32_t length = big_endian(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT" || type == "IEND" || length > kLargestChunk) break;
        std::string data(length, '\0');
        if (std::fread(data.data(), 1, length, f.get()) != length || std::fseek(f.get(), 4, SEEK_CUR) != 0) break;
        if (type != "tEXt") continue;
        const auto nul = data.find('\0');
        if (nul != std::string::npos) found.emplace(data.substr(0, nul), data.substr(nul + 1));
    }
    return found;
}

// PNG's CRC-32 (ISO 3309), over a chunk's type and data.
std::uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// libvips writes its comments compressed (zTXt); readers of the cache look
// for plain tEXt, so these go in by hand, right after the header chunk.
std::string with_text_chunks(const unsigned char* png, std::size_t size,
                             const std::vector<std::pair<std::string, std::string>>& texts) {
    constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
    std::string out(reinterpret_cast<const char*>(png), kAfterHeader);
    for (const auto& [key, value] : texts) {
        const std::string body = "tEXt" + key + '\0' + value;
        put_big_endian(out, std::uint32_t(body.size() - 4));
        out += body;
        put_big_endian(out, crc32(body));
    }
    out.append(reinterpret_cast<const char*>(png) + kAfterHeader, size - kAfterHeader);
    return out;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// The PNG of the thumbnail, or "" when the file is no image we can read.
std::string render(const std::string& path, Size size) {
    if (!ensure_vips()) return {};
    const int pixels = int(size);
    VipsImage* image = nullptr;
    // Shrinks while it loads; images smaller than the size keep theirs.
    if (vips_thumbnail(path.c_str(), &image, pixels, "height", pixels, "size", VIPS_SIZE_DOWN, nullptr) != 0)
        return {};
    void* buffer = nullptr;
    std::size_t length = 0;
    const int failed = vips_pngsave_buffer(image, &buffer, &length, "strip", TRUE, nullptr);
    g_object_unref(image);
    if (failed != 0 || length < 8 + 25 || std::memcmp(buffer, kSignature, 8) != 0) {
        g_free(buffer);
        return {};
    }
    std::string png(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return png;
}

// A file of the cache, complete before it has its name so that a reader
// never sees half of it, private to the user like its folder.
bool place(const std::string& target, const std::string& bytes) {
    GText folder(g_path_get_dirname(target.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) return false;
    std::string temporary = target + ".XXXXXX";
    const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The cache's tEXt values of `png` for the file `st` at `uri` agree.
bool describes(const std::string& png, const std::string& uri, const struct stat& st) {
    const auto texts = text_chunks(png);
    const auto at = [&](const char* key) {
        const auto it = texts.find(key);
        return it == texts.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };
    if (at("Thumb::URI") != uri || at("Thumb::MTime") != std::to_string(std::int64_t(st.st_mtime))) return false;
    // Optional in the cache, but when it is there it must agree.
    const auto bytes = at("Thumb::Size");
    return !bytes || *bytes == std::to_string(std::int64_t(st.st_size));
}

std::vector<std::pair<std::string, std::string>> labels(const std::string& uri, const struct stat& st) {
    return {{"Thumb::URI", uri},
            {"Thumb::MTime", std::to_string(std::int64_t(st.st_mtime))},
            {"Thumb::Size", std::to_string(std::int64_t(st.st_size))},
            {"Software", "imagebatch"}};
}

// The cache's failure record: any small PNG with the labels will do.
void record_failure(const std::string& uri, const struct stat& st) {
    VipsImage* dot = nullptr;
    if (vips_black(&dot, 1, 1, nullptr) != 0) return;
    void* buffer = nullptr;
    std::size_t length = 0;
    const int failed = vips_pngsave_buffer(dot, &buffer, &length, "strip", TRUE, nullptr);
    g_object_unref(dot);
    if (failed == 0 && length >= 8 + 25)
        place(failure_path(uri), with_text_chunks(static_cast<const unsigned char*>(buffer), length, labels(uri, st)));
    g_free(buffer);
}

bool same_stat(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtime == b.st_mtime && a.st_size == b.st_size;
}

}  // namespace

std::optional<Size> size_for(long pixels) {
    if (pixels <= 0 || pixels > 256) return std::nullopt;
    return pixels <= 128 ? Size::normal : Size::large;
}

std::string uri_of(const std::string& path) {
    if (path.empty()) return {};
    GText absolute(g_canonicalize_filename(path.c_str(), nullptr));
    GText uri(g_filename_to_uri(absolute.get(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

std::string cache_path(const std::string& uri, Size size) {
    GText md5(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1));
    const std::string name = std::string(md5.get()) + ".png";
    GText path(g_build_filename(g_get_user_cache_dir(), "thumbnails", folder_name(size), name.c_str(), nullptr));
    return path.get();
}

std::string failure_path(const std::string& uri) {
    GText md5(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1));
    const std::string name = std::string(md5.get()) + ".png";
    GText path(g_build_filename(g_get_user_cache_dir(), "thumbnails", "fail", "imagebatch", name.c_str(), nullptr));
    return path.get();
}

std::optional<std::string> current(const std::string& path, Size size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::string uri = uri_of(path);
    if (uri.empty()) return std::nullopt;
    std::string thumbnail = cache_path(uri, size);
    if (!describes(thumbnail, uri, st)) return std::nullopt;
    return thumbnail;
}

std::optional<std::string> make(const std::string& path, Size size) {
    if (auto found = current(path, size)) return found;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    const std::string uri = uri_of(path);
    if (uri.empty()) return std::nullopt;
    // Failed before, and unchanged since: reading it again would fail again.
    if (describes(failure_path(uri), uri, before)) return std::nullopt;
    const std::string png = render(path, size);
    // A file that changed while it was read would get a thumbnail, or a
    // failure, of neither version under the newer time.
    struct stat after {};
    const bool unchanged = ::stat(path.c_str(), &after) == 0 && same_stat(before, after);
    if (png.empty()) {
        if (unchanged) record_failure(uri, before);
        return std::nullopt;
    }
    if (!unchanged) return std::nullopt;
    const std::string target = cache_path(uri, size);
    if (!place(target, with_text_chunks(reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                                        labels(uri, before))))
        return std::nullopt;
    return target;
}

// ---- Maker ----

namespace {

struct Makers {
    std::mutex mutex;
    std::vector<Maker*> all;
};

Makers& makers() {
    // Never destroyed: a Maker may outlive the static objects.
    static Makers* m = new Makers;
    return *m;
}

}  // namespace

void stop_all_makers() {
    Makers& m = makers();
    std::lock_guard lock(m.mutex);
    for (Maker* maker : m.all) maker->stop();
}

Maker::Maker(unsigned workers, std::function<void()> ready) : ready_(std::move(ready)) {
    {
        Makers& m = makers();
        std::lock_guard lock(m.mutex);
        m.all.push_back(this);
    }
    // The library is set up on the owner's thread, before any worker uses it.
    ensure_vips();
    // Decoding is the work; a few threads keep a list fed without taking
    // the whole machine from the window.
    if (workers == 0) workers = std::min(4u, std::max(1u, job_queue::available_cores()));
    for (unsigned k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
}

Maker::~Maker() {
    {
        Makers& m = makers();
        std::lock_guard lock(m.mutex);
        std::erase(m.all, this);
    }
    stop();
}

void Maker::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
}

void Maker::request(std::string path, Size size) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        auto key = std::make_pair(std::move(path), size);
        if (!asked_.insert(key).second) return;
        pending_.push_back(std::move(key));
    }
    changed_.notify_all();
}

std::vector<Maker::Result> Maker::take_finished() {
    std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
}

std::vector<Maker::Result> Maker::wait_finished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !finished_.empty() || (pending_.empty() && running_ == 0); });
    return std::exchange(finished_, {});
}

void Maker::cancel() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : pending_) asked_.erase(key);
        pending_.clear();
    }
    changed_.notify_all();
}

std::size_t Maker::outstanding() const {
    std::lock_guard lock(mutex_);
    return pending_.size() + running_ + finished_.size();
}

void Maker::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        auto key = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        lock.unlock();
        auto thumbnail = make(key.first, key.second);
        lock.lock();
        --running_;
        asked_.erase(key);
        const bool first = finished_.empty();
        finished_.push_back(Result{std::move(key.first), key.second, std::move(thumbnail)});
        changed_.notify_all();
        if (first && ready_) {
            lock.unlock();
            ready_();
            lock.lock();
        }
    }
}

}  // namespace platform::thumbnails
