#include "platform/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>  // FICLONE
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/hidden_names.h"
#include "platform/temporary_files.h"

namespace platform::file_manager {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Clean-up on a failure path must not hide the error that caused it.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};

// An item named by its folder (held open) and its name there. Every change
// goes through the folder descriptor, so a folder renamed meanwhile (set
// aside during a replacement, say) is still the one meant.
struct Location {
    Fd dir;
    std::string name;
    std::string folder;  // the folder's path as given, for what is known of it
};

// The path normalised first: a trailing "/" must not turn a final link into
// what it points to.
bool locate(const SystemPath& path, Location& out) {
    const std::string normal = path.normalized();
    const std::string_view name = SystemPath::last_component(normal);
    if (name.empty() || name == "/" || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    const std::string_view folder = SystemPath::folder(normal);
    out.folder = folder.empty() ? std::string(".") : std::string(folder);
    out.name = name;
    // The kernel would read a path only up to a NUL: refuse it rather than act on a shorter one.
    if (out.folder.find('\0') != std::string::npos || out.name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    out.dir.reset(::open(out.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return bool(out.dir);
}

bool stat_at(int dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string temporary_name(const std::string& name) { return temporary_files::make_name(name); }

int open_folder_at(int dir, const char* name) {
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks keep only a few levels open; a closed parent is reopened through its
// child's "..", checked to be the folder that was left.
constexpr std::size_t kOpenLevels = 16;

int reopen_parent(int child, const struct stat& expected) {
    int fd = ::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !same_identity(st, expected)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

struct Entry {
    std::string name;
    unsigned char type;
};

// The whole listing first: the walks change the folder while they go.
bool list_folder(int fd, std::vector<Entry>& out) {
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t offset = 0; offset < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            out.push_back({name, d->d_type});
        }
    }
}

// True when the folder `dir` is the folder `st` or lies below it.
bool lies_within(int dir, const struct stat& st) {
    struct stat here;
    if (::fstat(dir, &here) != 0) return false;
    Fd owner;
    int current = dir;
    for (;;) {
        if (same_identity(here, st)) return true;
        Fd up(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!up || ::fstat(up.get(), &above) != 0) return false;
        if (same_identity(above, here)) return false;  // the root is its own parent
        owner = std::move(up);
        current = owner.get();
        here = above;
    }
}

// ---- Removal ---------------------------------------------------------------

enum class Removal { Nothing, Partial, All };

struct RemoveLevel {
    Fd fd;
    struct stat st;
    std::string name;  // in the level above
    std::vector<std::string> folders;
};

// Removes `name` in `dir`; a folder with everything below it, links never
// followed. Tells whether anything went when not everything did.
Removal remove_tree(int dir, const std::string& name) {
    bool removed_any = false;
    auto failed = [&] { return removed_any ? Removal::Partial : Removal::Nothing; };

    struct stat st;
    if (!stat_at(dir, name, st)) return Removal::Nothing;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? Removal::All : Removal::Nothing;

    std::vector<RemoveLevel> stack;
    std::size_t first_open = 0;
    // Opens a folder, unlinks all but its folders and keeps those for later.
    auto enter = [&](int parent, std::string folder) -> bool {
        RemoveLevel level;
        level.fd.reset(open_folder_at(parent, folder.c_str()));
        if (!level.fd) return !stack.empty() && errno == ENOENT;  // gone meanwhile
        std::vector<Entry> entries;
        if (::fstat(level.fd.get(), &level.st) != 0 || !list_folder(level.fd.get(), entries)) return false;
        for (auto& e : entries) {
            if (e.type == DT_DIR) {
                level.folders.push_back(std::move(e.name));
            } else if (::unlinkat(level.fd.get(), e.name.c_str(), 0) == 0) {
                removed_any = true;
            } else if (errno == EISDIR && e.type == DT_UNKNOWN) {
                level.folders.push_back(std::move(e.name));
            } else if (errno != ENOENT) {
                return false;
            }
        }
        level.name = std::move(folder);
        stack.push_back(std::move(level));
        if (stack.size() - first_open > kOpenLevels) stack[first_open++].fd.reset();
        return true;
    };

    if (!enter(dir, name)) return failed();
    while (!stack.empty()) {
        RemoveLevel& top = stack.back();
        if (!top.folders.empty()) {
            std::string next = std::move(top.folders.back());
            top.folders.pop_back();
            if (!enter(top.fd.get(), std::move(next))) return failed();
            continue;
        }
        int parent_fd = dir;
        if (stack.size() > 1) {
            RemoveLevel& parent = stack[stack.size() - 2];
            if (!parent.fd) {
                parent.fd.reset(reopen_parent(top.fd.get(), parent.st));
                if (!parent.fd) return failed();
                --first_open;
            }
            parent_fd = parent.fd.get();
        }
        const std::string folder = std::move(top.name);
        stack.pop_back();
        if (::unlinkat(parent_fd, folder.c_str(), AT_REMOVEDIR) != 0) return failed();
        removed_any = true;
    }
    return Removal::All;
}

void discard(int dir, const std::string& name) {
    KeepErrno keep;
    remove_tree(dir, name);
}

// ---- Copies ------------------------------------------------------------------

// What copies learnt about a pair of file systems: an answer "not here" is
// not asked again for every small file, nor in the next call.
struct Probe {
    std::atomic<bool> clone{true}, range{true}, sendfile{true};
};

Probe& probe_for(dev_t from, dev_t to) {
    struct Known {
        dev_t from, to;
        Probe probe;
    };
    static std::mutex mutex;
    static std::deque<Known> known;  // a few pairs per process; references stay valid
    std::lock_guard lock(mutex);
    for (auto& k : known)
        if (k.from == from && k.to == to) return k.probe;
    known.emplace_back();
    known.back().from = from;
    known.back().to = to;
    return known.back().probe;
}

struct CopyContext {
    bool dst_known = false;
    dev_t dst_dev = 0;    // the file system being copied to
    bool has_root = false;
    struct stat root {};  // the folder being made: never copied into itself
};

bool unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY;
}

// The source is opened non-blocking, so that a fifo swapped in for a file
// cannot hang the copy. Regular files ignore the flag almost everywhere; where
// a transfer answers EAGAIN it is cleared.
bool blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::size_t chunk(off_t remaining) { return std::size_t(std::min<off_t>(remaining, off_t(1) << 30)); }

bool copy_data(int in, int out, const struct stat& st, CopyContext& cx) {
    if (!cx.dst_known) {
        struct stat out_st;
        if (::fstat(out, &out_st) != 0) return false;
        cx.dst_dev = out_st.st_dev;
        cx.dst_known = true;
    }
    Probe& probe = probe_for(st.st_dev, cx.dst_dev);
    const off_t size = st.st_size;
    off_t done = 0;
    // An empty size may still hide content (pseudo files): only a plain read tells.
    if (size > 0 && probe.clone) {
        if (::ioctl(out, FICLONE, in) == 0) return true;
        if (unsupported(errno)) probe.clone = false;
    }
    if (size > 0 && probe.range) {
        while (done < size) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk(size - done), 0);
            if (n > 0) {
                done += n;
            } else if (n == 0) {
                if (done > 0) return true;  // shrank meanwhile
                break;                      // some file systems answer 0 where they cannot
            } else if (errno != EINTR) {
                if (!unsupported(errno)) return false;
                probe.range = false;
                break;
            }
        }
        if (done >= size) return true;
    }
    if (size > 0 && probe.sendfile) {
        while (done < size) {
            const ssize_t n = ::sendfile(out, in, nullptr, chunk(size - done));
            if (n > 0) {
                done += n;
            } else if (n == 0) {
                if (done > 0) return true;
                break;
            } else if (errno == EAGAIN) {
                if (!blocking(in)) return false;
            } else if (errno != EINTR) {
                if (!unsupported(errno)) return false;
                probe.sendfile = false;
                break;
            }
        }
        if (done >= size) return true;
    }
    constexpr std::size_t kBuffer = std::size_t(1) << 18;
    const auto buffer = std::make_unique<char[]>(kBuffer);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR || (errno == EAGAIN && blocking(in))) continue;
            return false;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.get() + written, std::size_t(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            written += w;
        }
    }
}

// Data, mode and times of the open regular file `in` into `out`.
bool copy_contents(int in, const struct stat& st, int out, CopyContext& cx) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return copy_data(in, out, st, cx) && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
}

Fd open_regular(int src_dir, const char* name, struct stat& st) {
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!in) return in;
    if (::fstat(in.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    return in;
}

bool copy_regular(int src_dir, const char* name, int dst_dir, const char* dst_name, CopyContext& cx) {
    struct stat st;
    Fd in = open_regular(src_dir, name, st);
    if (!in) return false;
    Fd out(::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return false;
    bool ok = copy_contents(in.get(), st, out.get(), cx);
    if (::close(out.release()) != 0) ok = false;
    if (!ok) {
        KeepErrno keep;
        ::unlinkat(dst_dir, dst_name, 0);
    }
    return ok;
}

bool copy_link(int src_dir, const char* name, int dst_dir, const char* dst_name) {
    struct stat st;
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    std::string target(st.st_size > 0 ? std::size_t(st.st_size) + 1 : std::size_t(PATH_MAX), '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
        if (n < 0) return false;
        if (std::size_t(n) < target.size()) {
            target.resize(std::size_t(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dst_dir, dst_name, times, AT_SYMLINK_NOFOLLOW);  // not every file system keeps link times
    return true;
}

// Fifos and device nodes are made anew; sockets cannot be.
bool copy_node(int src_dir, const char* name, int dst_dir, const char* dst_name) {
    struct stat st;
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    int made;
    if (S_ISFIFO(st.st_mode)) {
        made = ::mkfifoat(dst_dir, dst_name, 0600);
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        made = ::mknodat(dst_dir, dst_name, (st.st_mode & S_IFMT) | 0600, st.st_rdev);
    } else {
        errno = EOPNOTSUPP;
        return false;
    }
    if (made != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmodat(dst_dir, dst_name, st.st_mode & 07777, 0) != 0 ||
        ::utimensat(dst_dir, dst_name, times, AT_SYMLINK_NOFOLLOW) != 0) {
        KeepErrno keep;
        ::unlinkat(dst_dir, dst_name, 0);
        return false;
    }
    return true;
}

// Anything but a folder; `type` as in a directory entry.
bool copy_leaf(int src_dir, const char* name, unsigned type, int dst_dir, const char* dst_name, CopyContext& cx) {
    switch (type) {
        case DT_REG: return copy_regular(src_dir, name, dst_dir, dst_name, cx);
        case DT_LNK: return copy_link(src_dir, name, dst_dir, dst_name);
        default: return copy_node(src_dir, name, dst_dir, dst_name);
    }
}

struct CopyLevel {
    Fd src, dst;
    struct stat st;      // the source folder
    struct stat dst_st;  // the folder made for it
    std::vector<Entry> entries;
    std::size_t next = 0;
};

// Copies a folder and all it holds. `created` tells whether the top folder
// was made, and so must be cleaned up after a failure.
bool copy_folder(int src_dir, const char* src_name, int dst_dir, const char* dst_name, CopyContext& cx,
                 bool& created) {
    std::vector<CopyLevel> stack;
    std::size_t first_open = 0;
    auto enter = [&](int src_parent, const char* src, int dst_parent, const char* dst) -> bool {
        CopyLevel level;
        level.src.reset(open_folder_at(src_parent, src));
        if (!level.src || ::fstat(level.src.get(), &level.st) != 0) return false;
        if (cx.has_root && same_identity(level.st, cx.root)) {
            errno = ELOOP;
            return false;
        }
        if (!list_folder(level.src.get(), level.entries)) return false;
        // Owner-only while it fills; its own mode comes last.
        if (::mkdirat(dst_parent, dst, 0700) != 0) return false;
        if (stack.empty()) created = true;
        level.dst.reset(open_folder_at(dst_parent, dst));
        if (!level.dst || ::fstat(level.dst.get(), &level.dst_st) != 0) return false;
        if (!cx.has_root) {
            cx.root = level.dst_st;
            cx.has_root = true;
            cx.dst_dev = level.dst_st.st_dev;
            cx.dst_known = true;
        }
        stack.push_back(std::move(level));
        if (stack.size() - first_open > kOpenLevels) {
            stack[first_open].src.reset();
            stack[first_open].dst.reset();
            ++first_open;
        }
        return true;
    };

    if (!enter(src_dir, src_name, dst_dir, dst_name)) return false;
    while (!stack.empty()) {
        CopyLevel& top = stack.back();
        if (top.next < top.entries.size()) {
            const Entry& e = top.entries[top.next++];
            unsigned type = e.type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(top.src.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
                type = IFTODT(st.st_mode);
            }
            const int src = top.src.get(), dst = top.dst.get();
            const bool ok = type == DT_DIR ? enter(src, e.name.c_str(), dst, e.name.c_str())
                                           : copy_leaf(src, e.name.c_str(), type, dst, e.name.c_str(), cx);
            if (!ok) return false;
            continue;
        }
        // Filling the folder changed its times: set them once it is complete.
        const struct timespec times[2] = {top.st.st_atim, top.st.st_mtim};
        if (::fchmod(top.dst.get(), top.st.st_mode & 07777) != 0 || ::futimens(top.dst.get(), times) != 0)
            return false;
        if (stack.size() > 1 && first_open == stack.size() - 1) {
            CopyLevel& parent = stack[stack.size() - 2];
            parent.src.reset(reopen_parent(top.src.get(), parent.st));
            parent.dst.reset(reopen_parent(top.dst.get(), parent.dst_st));
            if (!parent.src || !parent.dst) return false;
            --first_open;
        }
        stack.pop_back();
    }
    return true;
}

// Copies `src_name` in `src_dir` to the new name `dst_name` in `dst_dir`.
// Never replaces; on failure nothing of the copy remains.
bool copy_tree(int src_dir, const std::string& src_name, int dst_dir, const std::string& dst_name) {
    struct stat st;
    if (!stat_at(src_dir, src_name, st)) return false;
    CopyContext cx;
    if (!S_ISDIR(st.st_mode)) return copy_leaf(src_dir, src_name.c_str(), IFTODT(st.st_mode), dst_dir,
                                               dst_name.c_str(), cx);
    if (lies_within(dst_dir, st)) {
        errno = EINVAL;
        return false;
    }
    bool created = false;
    if (copy_folder(src_dir, src_name.c_str(), dst_dir, dst_name.c_str(), cx, created)) return true;
    if (created) discard(dst_dir, dst_name);
    return false;
}


// ---- What this process knows of the folders it works in ---------------------

struct FolderState {
    bool cleaned = false;     // stale temporaries of ours looked for
    bool no_unnamed = false;  // the file system has no unnamed files
    bool dev_known = false;
    dev_t dev = 0;            // its file system, for what copies learnt there
};

// By the folder's path as the callers spell it; a second spelling only costs
// a second look.
struct Folders {
    std::mutex mutex;
    std::unordered_map<std::string, FolderState> states;
};

Folders& folders() {
    static Folders all;
    return all;
}

template <class Use>
auto with_folder(const std::string& folder, Use use) {
    Folders& all = folders();
    std::lock_guard lock(all.mutex);
    if (all.states.size() > 100000) all.states.clear();
    return use(all.states[folder]);
}

void mark_clean(const std::string& folder) {
    with_folder(folder, [](FolderState& s) { s.cleaned = true; });
}

// Removes what killed processes left in the folder, the first time this
// process works there. Only our own form of name, and only once its maker
// is gone; nothing of the kind ever holds the only copy of anything.
void clean_folder(const Location& at) {
    if (with_folder(at.folder, [](FolderState& s) { return std::exchange(s.cleaned, true); })) return;
    KeepErrno keep;
    Fd fd(::openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<Entry> entries;
    if (!fd || !list_folder(fd.get(), entries)) return;
    for (const Entry& e : entries)
        if (e.name[0] == '.' && temporary_files::is_stale(e.name)) remove_tree(fd.get(), e.name);
}

// ---- Placing copies ------------------------------------------------------------

std::function<void()>& before_placing_hook() {
    static std::function<void()> hook;
    return hook;
}

void before_placing() {
    if (const auto& hook = before_placing_hook()) hook();
}

enum class Unnamed { Made, Unsupported, Failed };

// A complete copy of the regular file `name` in `src_dir` as an unnamed file
// in the folder of `dst`: a kill at any point leaves nothing to clean.
Unnamed copy_to_unnamed(int src_dir, const char* name, int dst_dir, const char* dst_folder, const std::string& key,
                        Fd& out) {
    CopyContext cx;
    const bool no_unnamed = with_folder(key, [&](FolderState& s) {
        cx.dst_known = s.dev_known;
        cx.dst_dev = s.dev;
        return s.no_unnamed;
    });
    if (no_unnamed) return Unnamed::Unsupported;
    struct stat st;
    Fd in = open_regular(src_dir, name, st);
    if (!in) return Unnamed::Failed;
    out.reset(temporary_files::open_unnamed(dst_dir, dst_folder, 0600));
    if (!out) {
        if (errno != EOPNOTSUPP) return Unnamed::Failed;
        with_folder(key, [](FolderState& s) { s.no_unnamed = true; });
        return Unnamed::Unsupported;
    }
    const bool learnt = !cx.dst_known;
    if (!copy_contents(in.get(), st, out.get(), cx)) return Unnamed::Failed;
    if (learnt && cx.dst_known) with_folder(key, [&](FolderState& s) {
        s.dev_known = true;
        s.dev = cx.dst_dev;
    });
    return Unnamed::Made;
}

Unnamed copy_to_unnamed(int src_dir, const std::string& name, const Location& dst, Fd& out) {
    return copy_to_unnamed(src_dir, name.c_str(), dst.dir.get(), ".", dst.folder, out);
}

// A complete copy beside `dst` under a fresh temporary name; empty on failure.
std::string copy_to_temporary(int src_dir, const std::string& src_name, const Location& dst) {
    struct stat st;
    if (!stat_at(src_dir, src_name, st)) return {};
    if (S_ISREG(st.st_mode)) {
        Fd out;
        switch (copy_to_unnamed(src_dir, src_name, dst, out)) {
            case Unnamed::Made:
                for (int attempt = 0; attempt < 32; ++attempt) {
                    std::string temporary = temporary_name(dst.name);
                    if (temporary_files::link_unnamed(out.get(), dst.dir.get(), temporary.c_str())) return temporary;
                    if (errno != EEXIST) break;
                }
                return {};
            case Unnamed::Failed: return {};
            case Unnamed::Unsupported: break;
        }
    }
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string temporary = temporary_name(dst.name);
        if (copy_tree(src_dir, src_name, dst.dir.get(), temporary)) return temporary;
        if (errno != EEXIST) break;
    }
    return {};
}

// Copies to the free name of `dst`, complete before it has that name; never
// replaces, so an item that appears there meanwhile stays as it is.
bool copy_into_place(int src_dir, const std::string& src_name, const Location& dst) {
    struct stat st;
    if (!stat_at(src_dir, src_name, st)) return false;
    if (S_ISREG(st.st_mode)) {
        Fd out;
        switch (copy_to_unnamed(src_dir, src_name, dst, out)) {
            case Unnamed::Made:
                before_placing();
                return temporary_files::link_unnamed(out.get(), dst.dir.get(), dst.name.c_str());
            case Unnamed::Failed: return false;
            case Unnamed::Unsupported: break;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        // A link or a node is made in one step: complete, or not at all.
        before_placing();
        CopyContext cx;
        return copy_leaf(src_dir, src_name.c_str(), IFTODT(st.st_mode), dst.dir.get(), dst.name.c_str(), cx);
    }
    const std::string temporary = copy_to_temporary(src_dir, src_name, dst);
    if (temporary.empty()) return false;
    before_placing();
    if (::renameat2(dst.dir.get(), temporary.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Without a no-replace rename here, a file can still be linked into place.
    if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && !S_ISDIR(st.st_mode) &&
        ::linkat(dst.dir.get(), temporary.c_str(), dst.dir.get(), dst.name.c_str(), 0) == 0) {
        ::unlinkat(dst.dir.get(), temporary.c_str(), 0);
        return true;
    }
    discard(dst.dir.get(), temporary);
    return false;
}

// ---- Replacement -------------------------------------------------------------

// After swap_in the new item has the destination's name and the old one
// waits under `old` until it is dropped or put back.
struct Swap {
    int dir = -1;
    std::string name, old, temporary;
    bool exchanged = false;
};

bool swap_in(int dir, const std::string& temporary, const std::string& name, Swap& swap) {
    swap.dir = dir;
    swap.name = name;
    swap.temporary = temporary;
    // One atomic step: the destination is never missing, whatever the kinds.
    if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
        swap.old = temporary;
        swap.exchanged = true;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // No exchange on this file system: set the old item aside first.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string aside = temporary_name(name);
        if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
            if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
                swap.old = std::move(aside);
                return true;
            }
            KeepErrno keep;
            ::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void drop_old(const Swap& swap) { remove_tree(swap.dir, swap.old); }

// The old item back at the destination; the new one back at its temporary name.
void put_back(const Swap& swap) {
    KeepErrno keep;
    if (swap.exchanged) {
        ::renameat2(swap.dir, swap.old.c_str(), swap.dir, swap.name.c_str(), RENAME_EXCHANGE);
    } else if (::renameat2(swap.dir, swap.name.c_str(), swap.dir, swap.temporary.c_str(), RENAME_NOREPLACE) == 0) {
        ::renameat2(swap.dir, swap.old.c_str(), swap.dir, swap.name.c_str(), RENAME_NOREPLACE);
    }
}

// Puts the complete item at `temporary` in place of `name`, then drops the old one.
bool replace_with(int dir, const std::string& temporary, const std::string& name) {
    Swap swap;
    if (!swap_in(dir, temporary, name, swap)) {
        discard(dir, temporary);
        return false;
    }
    drop_old(swap);
    return true;
}

// The complete item at `temporary` over the existing `name`: a rename where
// neither is a folder, else a swap.
bool place_over(int dir, const std::string& temporary, const std::string& name, bool either_is_folder) {
    if (either_is_folder) return replace_with(dir, temporary, name);
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0) return true;
    discard(dir, temporary);
    return false;
}

// ---- Moves -------------------------------------------------------------------

// The source goes once its copy is complete in place. A folder first leaves
// its name in one step (aside, in its own folder), so that a move killed
// while removing it can never be run again as a move of the remainder: the
// run again finds no source. The remainder is a temporary of ours.
Removal source_leaves(const Location& src) {
    struct stat st;
    if (!stat_at(src.dir.get(), src.name, st)) return Removal::Nothing;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(src.dir.get(), src.name.c_str(), 0) == 0 ? Removal::All : Removal::Nothing;
    std::string aside;
    for (int attempt = 0; attempt < 32 && aside.empty(); ++attempt) {
        std::string name = temporary_name(src.name);
        if (::renameat2(src.dir.get(), src.name.c_str(), src.dir.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            aside = std::move(name);
        else if (errno != EEXIST) return Removal::Nothing;
    }
    if (aside.empty()) return Removal::Nothing;
    const Removal removed = remove_tree(src.dir.get(), aside);
    if (removed != Removal::Nothing) return removed;
    // Nothing of it could go: it takes its name back, whole.
    KeepErrno keep;
    if (::renameat2(src.dir.get(), aside.c_str(), src.dir.get(), src.name.c_str(), RENAME_NOREPLACE) == 0)
        return Removal::Nothing;
    return Removal::Partial;  // complete, but no longer under its name: the copy must stay
}

// Across file systems: a complete copy put in place, then the source goes.
// If the source cannot go at all, the copy goes instead; if only part of it
// went, the copy is the one complete item left.
bool move_across(const Location& src, const Location& dst) {
    if (!copy_into_place(src.dir.get(), src.name, dst)) return false;
    switch (source_leaves(src)) {
        case Removal::All: return true;
        case Removal::Nothing: discard(dst.dir.get(), dst.name); return false;
        case Removal::Partial: return false;
    }
    return false;
}

// As move_across, over an existing item, which comes back if the source cannot go.
bool move_across_replacing(const Location& src, const Location& dst) {
    const std::string temporary = copy_to_temporary(src.dir.get(), src.name, dst);
    if (temporary.empty()) return false;
    Swap swap;
    if (!swap_in(dst.dir.get(), temporary, dst.name, swap)) {
        discard(dst.dir.get(), temporary);
        return false;
    }
    switch (source_leaves(src)) {
        case Removal::All: drop_old(swap); return true;
        case Removal::Nothing:
            put_back(swap);
            discard(dst.dir.get(), swap.temporary);
            return false;
        case Removal::Partial: drop_old(swap); return false;
    }
    return false;
}

bool move_located(const Location& src, const Location& dst) {
    if (::renameat2(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV) return false;
    return move_across(src, dst);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// The path normalised as the kernel is to read it; false for a path holding a NUL.
bool kernel_path(const SystemPath& path, std::string& out) {
    out = path.normalized();
    if (out.empty() || out.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// True when `a` and `b`, which are one file, are also one directory entry.
bool one_entry(const std::string& a, const std::string& b, const struct stat& st) {
    if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) return true;
    // Hard links: one entry only under one name in one folder.
    const std::string na = SystemPath::from_bytes(a).normalized(), nb = SystemPath::from_bytes(b).normalized();
    if (SystemPath::last_component(na) != SystemPath::last_component(nb)) return false;
    struct stat fa, fb;
    const std::string pa(SystemPath::folder(na)), pb(SystemPath::folder(nb));
    return ::stat(pa.empty() ? "." : pa.c_str(), &fa) == 0 && ::stat(pb.empty() ? "." : pb.c_str(), &fb) == 0 &&
           same_identity(fa, fb);
}

}  // namespace

bool file_exists(const SystemPath& path) {
    bool is_directory;
    return file_exists(path, is_directory);
}

bool file_exists(const SystemPath& path, bool& is_directory) {
    struct stat st;
    std::string bytes;
    if (!kernel_path(path, bytes) || ::stat(bytes.c_str(), &st) != 0) {
        is_directory = false;
        return false;
    }
    is_directory = S_ISDIR(st.st_mode);
    return true;
}

std::optional<Attributes> attributes_of_item(const SystemPath& path) {
    std::string bytes;
    struct statx sx;
    if (!kernel_path(path, bytes) ||
        ::statx(AT_FDCWD, bytes.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    Attributes a;
    switch (sx.stx_mode & S_IFMT) {
        case S_IFREG: a.type = FileType::Regular; break;
        case S_IFDIR: a.type = FileType::Directory; break;
        case S_IFLNK: a.type = FileType::SymbolicLink; break;
        default: a.type = FileType::Other; break;
    }
    a.size = sx.stx_size;
    a.modification_date = double(sx.stx_mtime.tv_sec) + double(sx.stx_mtime.tv_nsec) * 1e-9;
    if (sx.stx_mask & STATX_BTIME)
        a.creation_date = double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) * 1e-9;
    return a;
}

bool create_directory(const SystemPath& path) {
    std::string full;
    if (!kernel_path(path, full)) return false;
    auto is_directory = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // Most calls find the folder there already: look before making.
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Back up to the first folder that exists, then make the rest going down.
    std::vector<std::size_t> missing;
    std::size_t end = full.size();
    for (;;) {
        const std::string prefix = full.substr(0, end);
        if (::mkdir(prefix.c_str(), 0777) == 0) {
            mark_clean(prefix);  // new: nobody left anything in it
            break;
        }
        if (errno == EEXIST) {
            if (!is_directory(prefix)) return false;
            break;
        }
        if (errno != ENOENT) return false;
        missing.push_back(end);
        const std::size_t slash = end > 1 ? full.rfind('/', end - 1) : std::string::npos;
        if (slash == std::string::npos || slash == 0) return false;  // not even the root or "." is there
        end = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string prefix = full.substr(0, *it);
        if (::mkdir(prefix.c_str(), 0777) == 0) {
            mark_clean(prefix);
        } else if (!(errno == EEXIST && is_directory(prefix))) {
            return false;
        }
    }
    return is_directory(full);
}

bool create_file(const SystemPath& path) {
    std::string bytes;
    if (!kernel_path(path, bytes)) return false;
    // Non-blocking: an existing fifo without a reader fails instead of hanging.
    const int fd = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

bool copy_item(const SystemPath& from, const SystemPath& to) {
    // A regular file, the common case, by path: no folders to hold open.
    std::string s, d, folder;
    struct stat st;
    auto named = [](std::string_view name) { return name != "." && name != ".."; };
    if (kernel_path(from, s) && kernel_path(to, d) && named(SystemPath::last_component(d)) &&
        ::lstat(s.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string_view parent = SystemPath::folder(d);
        folder = parent.empty() ? std::string(".") : std::string(parent);
        remove_stale_temporaries(SystemPath::from_bytes(parent));
        Fd out;
        switch (copy_to_unnamed(AT_FDCWD, s.c_str(), AT_FDCWD, folder.c_str(), folder, out)) {
            case Unnamed::Made:
                before_placing();
                return temporary_files::link_unnamed(out.get(), AT_FDCWD, d.c_str());
            case Unnamed::Failed: return false;
            case Unnamed::Unsupported: break;
        }
    }
    Location src, dst;
    if (!locate(from, src) || !locate(to, dst)) return false;
    clean_folder(dst);
    return copy_into_place(src.dir.get(), src.name, dst);
}

bool copy_item_into_place(const SystemPath& from, const SystemPath& to) { return copy_item(from, to); }

bool copy_open_file(int in, const struct stat& st, const std::string& folder, const std::string& to) {
    if (!S_ISREG(st.st_mode) || folder.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    CopyContext cx;
    bool cleaned = false;
    const bool no_unnamed = with_folder(folder, [&](FolderState& s) {
        cx.dst_known = s.dev_known;
        cx.dst_dev = s.dev;
        cleaned = s.cleaned;
        return s.no_unnamed;
    });
    if (!no_unnamed) {
        Fd out(temporary_files::open_unnamed(AT_FDCWD, folder.c_str(), 0600));
        if (out) {
            const bool learnt = !cx.dst_known;
            if (!copy_contents(in, st, out.get(), cx)) return false;
            if (learnt && cx.dst_known) with_folder(folder, [&](FolderState& s) {
                s.dev_known = true;
                s.dev = cx.dst_dev;
            });
            before_placing();
            return temporary_files::link_unnamed(out.get(), AT_FDCWD, to.c_str());
        }
        if (errno != EOPNOTSUPP) return false;
        with_folder(folder, [](FolderState& s) { s.no_unnamed = true; });
    }
    // A named temporary beside the target, which then takes the name only
    // if nothing has it.
    Location dst;
    dst.folder = folder;
    dst.name = to.substr(to.rfind('/') + 1);
    dst.dir.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dst.dir) return false;
    if (!cleaned) clean_folder(dst);
    std::string temporary;
    Fd out;
    for (int attempt = 0; attempt < 32 && !out; ++attempt) {
        temporary = temporary_name(dst.name);
        out.reset(::openat(dst.dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST) return false;
    }
    if (!out) return false;
    if (!copy_contents(in, st, out.get(), cx) || ::close(out.release()) != 0) {
        KeepErrno keep;
        ::unlinkat(dst.dir.get(), temporary.c_str(), 0);
        return false;
    }
    before_placing();
    if (::renameat2(dst.dir.get(), temporary.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
        ::linkat(dst.dir.get(), temporary.c_str(), dst.dir.get(), dst.name.c_str(), 0) == 0) {
        ::unlinkat(dst.dir.get(), temporary.c_str(), 0);
        return true;
    }
    KeepErrno keep;
    ::unlinkat(dst.dir.get(), temporary.c_str(), 0);
    return false;
}

bool make_folder(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        mark_clean(folder);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

bool move_item(const SystemPath& from, const SystemPath& to) {
    Location src, dst;
    if (!locate(from, src) || !locate(to, dst)) return false;
    clean_folder(src);
    clean_folder(dst);
    return move_located(src, dst);
}

bool create_symbolic_link(const SystemPath& at, const SystemPath& target) {
    Location link;
    if (!locate(at, link)) return false;
    clean_folder(link);
    return ::symlinkat(std::string(target.bytes()).c_str(), link.dir.get(), link.name.c_str()) == 0;
}

void remove_stale_temporaries(const SystemPath& folder) {
    Location at;
    at.folder = folder.empty() ? std::string(".") : folder.normalized();  // the key transfers use
    if (at.folder.find('\0') != std::string::npos) return;
    if (with_folder(at.folder, [](FolderState& s) { return s.cleaned; })) return;
    at.dir.reset(::open(at.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.dir) clean_folder(at);
}

bool remove_item(const SystemPath& path) {
    Location item;
    if (!locate(path, item)) return false;
    return remove_tree(item.dir.get(), item.name) == Removal::All;
}

bool copy_item_replacing(const SystemPath& from, const SystemPath& to) {
    Location src, dst;
    if (!locate(from, src) || !locate(to, dst)) return false;
    clean_folder(dst);
    struct stat src_st, old_st;
    if (!stat_at(src.dir.get(), src.name, src_st)) return false;
    if (!stat_at(dst.dir.get(), dst.name, old_st)) {
        if (errno != ENOENT) return false;
        return copy_into_place(src.dir.get(), src.name, dst);
    }
    const std::string temporary = copy_to_temporary(src.dir.get(), src.name, dst);
    if (temporary.empty()) return false;
    return place_over(dst.dir.get(), temporary, dst.name, S_ISDIR(src_st.st_mode) || S_ISDIR(old_st.st_mode));
}

bool move_item_replacing(const SystemPath& from, const SystemPath& to) {
    Location src, dst;
    if (!locate(from, src) || !locate(to, dst)) return false;
    clean_folder(src);
    clean_folder(dst);
    struct stat src_st, old_st;
    if (!stat_at(src.dir.get(), src.name, src_st)) return false;
    if (!stat_at(dst.dir.get(), dst.name, old_st)) {
        if (errno != ENOENT) return false;
        return move_located(src, dst);
    }
    if (same_identity(src_st, old_st)) {
        // One item under both names: the same entry, or hard links to one file.
        struct stat src_dir_st, dst_dir_st;
        if (::fstat(src.dir.get(), &src_dir_st) != 0 || ::fstat(dst.dir.get(), &dst_dir_st) != 0) return false;
        if (same_identity(src_dir_st, dst_dir_st) && src.name == dst.name) return true;
        if (S_ISDIR(src_st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        return ::unlinkat(src.dir.get(), src.name.c_str(), 0) == 0;
    }
    const bool either_is_folder = S_ISDIR(src_st.st_mode) || S_ISDIR(old_st.st_mode);
    if (!either_is_folder) {
        if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) == 0) return true;
        if (errno != EXDEV) return false;
        return move_across_replacing(src, dst);
    }
    // The kernel answers EXDEV before it looks at the destination.
    if (::renameat2(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EXDEV) return move_across_replacing(src, dst);
    if (errno != EEXIST) return false;
    if (S_ISDIR(src_st.st_mode) && lies_within(dst.dir.get(), src_st)) {
        errno = EINVAL;
        return false;
    }
    // The old item goes aside first, then the source takes its name. The
    // source never waits under a temporary name: a kill between the two
    // steps leaves it where it was, and the old item as a leftover of ours.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string aside = temporary_name(dst.name);
        if (::renameat2(dst.dir.get(), dst.name.c_str(), dst.dir.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            if (::renameat2(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE) == 0) {
                remove_tree(dst.dir.get(), aside);
                return true;
            }
            KeepErrno keep;
            ::renameat2(dst.dir.get(), aside.c_str(), dst.dir.get(), dst.name.c_str(), RENAME_NOREPLACE);
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool create_symbolic_link_replacing(const SystemPath& at, const SystemPath& target) {
    Location link;
    if (!locate(at, link)) return false;
    clean_folder(link);
    const std::string target_bytes(target.bytes());
    struct stat old_st;
    if (!stat_at(link.dir.get(), link.name, old_st)) {
        if (errno != ENOENT) return false;
        return ::symlinkat(target_bytes.c_str(), link.dir.get(), link.name.c_str()) == 0;
    }
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string temporary = temporary_name(link.name);
        if (::symlinkat(target_bytes.c_str(), link.dir.get(), temporary.c_str()) == 0)
            return place_over(link.dir.get(), temporary, link.name, S_ISDIR(old_st.st_mode));
        if (errno != EEXIST) return false;
    }
    return false;
}

std::optional<std::vector<DirectoryItem>> contents_of_directory(const SystemPath& folder) {
    std::string bytes;
    if (!kernel_path(folder, bytes)) return std::nullopt;
    Fd fd(::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::vector<Entry> entries;
    if (!list_folder(fd.get(), entries)) return std::nullopt;
    // The deep walk hides the same names.
    const std::vector<std::string> hidden = hidden_names::read(fd.get());
    std::vector<DirectoryItem> items;
    items.reserve(entries.size());
    for (Entry& e : entries) {
        if (e.name[0] == '.') continue;
        if (hidden_names::hides(hidden, e.name)) continue;
        // The entry's type where it is final; a link, or a file system that
        // gives no types, is looked up.
        bool is_directory = e.type == DT_DIR;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            struct stat st;
            is_directory = ::fstatat(fd.get(), e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        items.push_back({std::move(e.name), is_directory});
    }
    return items;
}

bool write_file_atomically(const SystemPath& path, std::string_view bytes) {
    Location target;
    if (!locate(path, target)) return false;
    clean_folder(target);
    struct stat old_st;
    const bool replacing = stat_at(target.dir.get(), target.name, old_st) && S_ISREG(old_st.st_mode);
    // 0666 through the umask, as a new file gets; an old file's bits are kept.
    auto fill = [&](int fd) {
        return write_all(fd, bytes) && (!replacing || ::fchmod(fd, old_st.st_mode & 07777) == 0) && ::fsync(fd) == 0;
    };
    std::string temporary;
    const bool unnamed = !with_folder(target.folder, [](FolderState& s) { return s.no_unnamed; });
    Fd out(unnamed ? temporary_files::open_unnamed(target.dir.get(), ".", 0666) : -1);
    if (out) {
        // Unnamed while it fills: a kill leaves nothing. Named only for the rename over the target.
        if (!fill(out.get())) return false;
        for (int attempt = 0; attempt < 32 && temporary.empty(); ++attempt) {
            std::string name = temporary_name(target.name);
            if (temporary_files::link_unnamed(out.get(), target.dir.get(), name.c_str())) temporary = std::move(name);
            else if (errno != EEXIST) return false;
        }
        if (temporary.empty()) return false;
        out.reset();
    } else {
        if (unnamed && errno != EOPNOTSUPP) return false;
        if (unnamed) with_folder(target.folder, [](FolderState& s) { s.no_unnamed = true; });
        for (int attempt = 0; attempt < 32 && !out; ++attempt) {
            std::string name = temporary_name(target.name);
            out.reset(::openat(target.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out) temporary = std::move(name);
            else if (errno != EEXIST) return false;
        }
        if (!out) return false;
        bool ok = fill(out.get());
        if (::close(out.release()) != 0) ok = false;
        if (!ok) {
            KeepErrno keep;
            ::unlinkat(target.dir.get(), temporary.c_str(), 0);
            return false;
        }
    }
    if (::renameat(target.dir.get(), temporary.c_str(), target.dir.get(), target.name.c_str()) == 0) return true;
    KeepErrno keep;
    ::unlinkat(target.dir.get(), temporary.c_str(), 0);
    return false;
}

namespace testing {
void set_before_placing_hook(std::function<void()> hook) { before_placing_hook() = std::move(hook); }
}  // namespace testing

bool leads_to_entry(const SystemPath& a, const SystemPath& b) {
    std::string pa, pb;
    struct stat sa, sb;
    if (!kernel_path(a, pa) || !kernel_path(b, pb) || ::lstat(pb.c_str(), &sb) != 0 || ::lstat(pa.c_str(), &sa) != 0)
        return false;
    if (same_identity(sa, sb)) return one_entry(pa, pb, sb);
    // A link at b is b's own entry: only where b holds data can a's links destroy it.
    if (!S_ISLNK(sa.st_mode) || S_ISLNK(sb.st_mode)) return false;
    struct stat target;
    if (::stat(pa.c_str(), &target) != 0 || !same_identity(target, sb)) return false;
    if (S_ISDIR(sb.st_mode) || sb.st_nlink <= 1) return true;
    char* real = ::realpath(pa.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved(real);
    std::free(real);
    return one_entry(resolved, pb, sb);
}

bool is_inside(const SystemPath& path, const SystemPath& folder) {
    std::string p, f;
    struct stat folder_st;
    if (!kernel_path(path, p) || !kernel_path(folder, f) || ::stat(f.c_str(), &folder_st) != 0 ||
        !S_ISDIR(folder_st.st_mode))
        return false;
    Fd fd(::open(p.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (same_identity(st, folder_st)) return true;
        const std::string parent(SystemPath::folder(p));
        fd.reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return false;
    }
    return lies_within(fd.get(), folder_st);
}

}  // namespace platform::file_manager
