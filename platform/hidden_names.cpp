/*
 * Loads one folder's list through its open descriptor into a sorted vector, which is then searched
 * by bisection for each name asked about.
 */
#include "platform/hidden_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform::hidden_names {

std::vector<std::string> read(int dir_fd) {
    std::vector<std::string> names;
    const int fd = ::openat(dir_fd, ".hidden", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return names;
    struct stat st;
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
        bytes.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        // A failed read or a file that shrank since fstat leaves a zero-filled tail, which must
        // not end up in a name.
        bytes.resize(got);
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // With "a\n\nb", start goes 0, 2, 3: the line at 2 is empty and skipped, and "b" needs no
        // newline.
        if (end > start) names.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Needs the order `read` leaves; the match is exact, byte for byte.
bool hides(const std::vector<std::string>& sorted_names, std::string_view name) {
    return std::binary_search(sorted_names.begin(), sorted_names.end(), name, std::less<>());
}

}  // namespace platform::hidden_names
