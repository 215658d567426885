#include "platform/classes/ib_file_transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/paths.h"

namespace platform {

namespace {

Object reason(int error) { return Object::text(std::strerror(error)); }

std::string fs_arg(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    return t ? paths::to_fs(*t) : std::string();
}

Object rename_path(const Object& from, const Object& to) {
    const std::string s = fs_arg(from, "renamePath:to:"), d = fs_arg(to, "renamePath:to:");
    if (s.empty() || d.empty()) return reason(EINVAL);
    if (renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return reason(errno);
    // A file system without the flag: a hard link cannot replace either.
    if (link(s.c_str(), d.c_str()) != 0) return reason(errno);
    if (unlink(s.c_str()) != 0) {
        const int e = errno;
        unlink(d.c_str());
        return reason(e);
    }
    return {};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release_close() { const int r = close(fd_); fd_ = -1; return r; }

private:
    int fd_;
};

std::string temporary_beside(const std::string& target) {
    static std::mt19937_64 random{std::random_device{}()};
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    char tail[32];
    std::snprintf(tail, sizeof tail, "/.ib-copy-%016llx", static_cast<unsigned long long>(random()));
    return folder + tail;
}

bool copy_bytes(int in, int out, off_t size, int& error) {
    off_t left = size;
    while (left > 0) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, std::size_t(left), 0);
        if (n < 0) {
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
            error = errno;
            return false;
        }
        if (n == 0) return true;  // the file shrank meanwhile
        left -= n;
    }
    if (left == 0) return true;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0) { error = errno; return false; }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, std::size_t(n - done));
            if (w < 0) { error = errno; return false; }
            done += w;
        }
    }
}

// Unnamed files are linked through /proc, which a sandbox may lack.
bool unnamed_files_usable() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// The bytes go to a temporary file in the target's folder, which then takes
// the target's name only if nothing has it: a full disk or a taken name
// leaves no part behind. The modification date travels with the bytes.
Object copy_path(const Object& from, const Object& to) {
    const std::string s = fs_arg(from, "copyPath:to:"), d = fs_arg(to, "copyPath:to:");
    if (s.empty() || d.empty()) return reason(EINVAL);
    Fd in(open(s.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return reason(errno);
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return reason(errno);
    if (!S_ISREG(st.st_mode)) return reason(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Where the file system has them, the bytes go to a file without a
    // name, which gets the target's name only once whole: no name to make
    // and rename, and nothing is left behind by a process killed meanwhile.
    if (unnamed_files_usable()) {
        const auto slash = d.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
        Fd out(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 07777));
        if (out.get() >= 0) {
            int e = 0;
            if (!copy_bytes(in.get(), out.get(), st.st_size, e)) return reason(e);
            if (futimens(out.get(), times) != 0) return reason(errno);
            const std::string self = "/proc/self/fd/" + std::to_string(out.get());
            // A link cannot replace: a name taken meanwhile fails the copy.
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, d.c_str(), AT_SYMLINK_FOLLOW) != 0) return reason(errno);
            if (out.release_close() != 0) {
                const int close_error = errno;
                unlink(d.c_str());
                return reason(close_error);
            }
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return reason(errno);
    }
    const std::string temp = temporary_beside(d);
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0) return reason(errno);
    const int error = [&]() -> int {
        int e = 0;
        if (!copy_bytes(in.get(), out.get(), st.st_size, e)) return e;
        if (futimens(out.get(), times) != 0) return errno;
        if (out.release_close() != 0) return errno;
        if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, d.c_str(), RENAME_NOREPLACE) == 0) return 0;
        e = errno;
        if (e != EINVAL && e != ENOSYS) return e;
        // Without the flag: a hard link cannot replace either; then the
        // temporary name goes.
        if (link(temp.c_str(), d.c_str()) != 0) return errno;
        unlink(temp.c_str());
        return 0;
    }();
    if (error) unlink(temp.c_str());
    return error ? reason(error) : Object();
}

// One folder (its parent must be there); a folder already there, or a link
// to one, is fine.
Object make_folder(const Object& path) {
    const std::string p = fs_arg(path, "makeFolder:");
    if (p.empty()) return reason(EINVAL);
    if (mkdir(p.c_str(), 0777) == 0) return {};
    const int e = errno;
    struct stat st {};
    if (e == EEXIST) return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Object() : reason(ENOTDIR);
    return reason(e);
}

}  // namespace

void register_file_transfer_class(Runtime& rt) {
    Class& c = rt.define_class("IBFileTransfer");
    c.add(class_op("renamePath:to:", &rename_path));
    c.add(class_op("copyPath:to:", &copy_path));
    c.add(class_op("makeFolder:", &make_folder));
}

}  // namespace platform
