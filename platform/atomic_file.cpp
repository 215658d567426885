/*
 * Fills a temporary file beside the target and renames it over the target, so whoever opens the
 * path gets either the old bytes or the new. The real target is settled first, then its mode, then
 * the bytes and fsync; the rename comes only after all of these and the close have succeeded.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace platform::atomic_file {

namespace {

// The umask can be read only by setting it, so it is put back at once. With a umask of 022 this
// gives 0644.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

bool write(TextView path, std::string_view bytes) {
    std::string target = paths::to_fs(paths::appending_path_component(path, u""));
    if (target.empty()) return false;
    // Through a link to the file it names, as a write in place would go.
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const Text t = paths::from_fs(target);
    const Text folder = paths::deleting_last_path_component(t);
    // Being in the target's own folder keeps the rename within one file system; across two,
    // rename() fails.
    std::string temporary = paths::to_fs(paths::appending_path_component(
        folder.empty() ? Text(u".") : folder, u"." + paths::last_path_component(t).substr(0, 200) + u".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old {};
    const mode_t mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : new_file_mode();
    // mkostemp() makes the file 0600, and fchmod() ignores the umask, which is why new_file_mode()
    // applies it.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace platform::atomic_file
