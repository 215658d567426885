#include "platform/temporary_files.h"

#include <fcntl.h>
#include <sys/random.h>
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

}  // namespace platform::temporary_files
