#include "platform/temporary_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

namespace platform::temporary_files {

namespace {

constexpr std::string_view kMark = ".ib-";
constexpr std::size_t kRandom = 6;

bool is_digits(std::string_view s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The start time of a process in clock ticks after boot (field 22 of its
// stat file): with the process id it names one process for the life of the
// system, where a process id alone is soon reused.
std::optional<unsigned long long> start_time_of(const char* stat_path) {
    const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buffer, std::size_t(n));
    // The command name may hold spaces and parentheses: count from the last ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t at = close + 1;
    for (int field = 2; field < 22; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    const std::size_t end = text.find(' ', at);
    const std::string_view value = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!is_digits(value)) return std::nullopt;
    unsigned long long v = 0;
    for (char c : value) v = v * 10 + unsigned(c - '0');
    return v;
}

const std::string& own_mark() {
    static const std::string mark = [] {
        const auto start = start_time_of("/proc/self/stat");
        return std::to_string(::getpid()) + "-" + std::to_string(start.value_or(0));
    }();
    return mark;
}

struct Maker {
    std::string_view pid, start;
};

std::optional<Maker> maker_of(std::string_view name) {
    // ".", then NAME (possibly empty), then ".ib-PID-START-XXXXXX".
    if (name.size() < 1 + kMark.size() + 4 + kRandom || name[0] != '.') return std::nullopt;
    const std::string_view random = name.substr(name.size() - kRandom);
    if (!std::all_of(random.begin(), random.end(), is_alnum) || name[name.size() - kRandom - 1] != '-')
        return std::nullopt;
    const std::string_view rest = name.substr(0, name.size() - kRandom - 1);
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view start = rest.substr(dash + 1);
    const std::size_t mark = rest.rfind(kMark, dash);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view pid = rest.substr(mark + kMark.size(), dash - mark - kMark.size());
    if (!is_digits(pid) || !is_digits(start)) return std::nullopt;
    return Maker{pid, start};
}

}  // namespace

std::string make_name(std::string_view name) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string& mark = own_mark();
    const std::size_t overhead = 1 + kMark.size() + mark.size() + 1 + kRandom;
    unsigned char bytes[kRandom];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t v = std::uint64_t(std::time(nullptr)) ^ (++counter * 0x9E3779B97F4A7C15ull);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = (v >> 8) | (v << 56);
        }
    }
    std::string out = ".";
    out.append(name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - overhead)));
    out += kMark;
    out += mark;
    out += '-';
    for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

bool is_temporary_name(std::string_view name) { return maker_of(name).has_value(); }

bool is_stale(std::string_view name) {
    const auto maker = maker_of(name);
    if (!maker) return false;
    if (maker->start == "0") return false;  // made where start times could not be read
    const std::string stat_path = "/proc/" + std::string(maker->pid) + "/stat";
    const auto start = start_time_of(stat_path.c_str());
    if (start) return std::to_string(*start) != maker->start;  // the id now names another process
    if (errno != ENOENT && errno != ESRCH) return false;
    // No such process, or no /proc at all: only the first means gone.
    return start_time_of("/proc/self/stat").has_value();
}

int open_unnamed(int dir, const char* folder, mode_t mode) {
    const int fd = ::openat(dir, folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Kernels and file systems without unnamed files answer in several ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
}

bool link_unnamed(int fd, int dir, const char* name) {
    // Linking by descriptor needs a capability that most processes lack;
    // the /proc name of the descriptor does the same for everyone.
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        by_descriptor.store(false, std::memory_order_relaxed);
    }
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

namespace {
std::atomic<bool> g_named_only{false};
}  // namespace

namespace testing {
void set_named_only(bool named_only) { g_named_only = named_only; }
}  // namespace testing

NewFile::NewFile(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == ".." || path.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return;
    }
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        error_ = errno;
        return;
    }
    // Open for reading too: some writers patch what they wrote.
    if (!g_named_only) fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    for (int attempt = 0; attempt < 32 && fd_ < 0; ++attempt) {
        temporary_ = make_name(name_);
        fd_ = ::openat(dir_fd_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        temporary_.clear();
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlinkat(dir_fd_, temporary_.c_str(), 0);
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool NewFile::fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
}

bool NewFile::write_all(const void* data, std::size_t size) {
    if (fd_ < 0) return fail(EBADF);
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

void NewFile::flush_behind() {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool NewFile::restart() {
    if (fd_ < 0) return fail(EBADF);
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(errno);
    return true;
}

std::string NewFile::reopen_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

namespace {

// Gives the temporary name `from` the name `to`, unless that is taken.
int rename_without_replacing(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a link fails on a taken name too.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
}

}  // namespace

bool NewFile::commit(Place place) {
    if (fd_ < 0) return fail(error_ ? error_ : EBADF);
    if (place == Place::Replacing) {
        struct stat old;
        if (::fstatat(dir_fd_, name_.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
            ::fchmod(fd_, old.st_mode & 07777) != 0)
            return fail(errno);
    }
    // The data and the size on disk before any name does: the file's own
    // times may be lost to a power cut, its contents not.
    if (::fdatasync(fd_) != 0) return fail(errno);
    if (place == Place::New) {
        if (temporary_.empty()) return link_unnamed(fd_, dir_fd_, name_.c_str()) || fail(errno);
        if (const int e = rename_without_replacing(dir_fd_, temporary_, name_)) return fail(e);
        temporary_.clear();
        return true;
    }
    // Replacing goes through a name of our own: a link never replaces.
    for (int attempt = 0; attempt < 32 && temporary_.empty(); ++attempt) {
        std::string name = make_name(name_);
        if (link_unnamed(fd_, dir_fd_, name.c_str())) temporary_ = std::move(name);
        else if (errno != EEXIST) return fail(errno);
    }
    if (temporary_.empty()) return fail(EEXIST);
    if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0) return fail(errno);
    temporary_.clear();
    // The old file is gone for good only once the new name is on disk.
    ::fsync(dir_fd_);
    return true;
}

}  // namespace platform::temporary_files
