#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidden_names.h"
#include "platform/paths.h"

namespace platform::directory_walk {

namespace {

// Large enough that a folder of a few hundred entries is read in one call;
// the buffer grows by this much for larger folders.
constexpr std::size_t kBufferSize = 64 * 1024;
// Descriptors kept open besides the root's. Deeper ancestors are closed and
// reopened on the way back up.
constexpr std::size_t kOpenLevels = 32;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One folder on the way from the root down to where the walk is.
struct Level {
    int fd = -1;                  // -1 while closed to spare descriptors, or when lost
    bool lost = false;            // could not be reopened: its remaining children are passed over
    bool identity_known = false;  // dev/ino recorded when the descriptor was closed
    dev_t dev = 0;
    ino_t ino = 0;
    std::size_t path_length = 0;  // this folder's path is path_[0, path_length)
    std::size_t next_child = 0;   // in children_
    std::size_t end_child = 0;
    std::size_t names_size = 0;   // names_ size before this folder's children were added
};

class Walker {
public:
    Walker(const Options& options, const std::function<void(const Entry&)>& visit)
        : options_(options), visit_(visit), buffer_(new std::uint64_t[kBufferSize / sizeof(std::uint64_t)]), capacity_(kBufferSize) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() {
        for (const Level& level : levels_)
            if (level.fd >= 0) ::close(level.fd);
    }

    void run(std::string root) {
        // "/" walks as the empty prefix, so its entries read "/name".
        while (!root.empty() && root.back() == '/') root.pop_back();
        const std::string open_path = root.empty() ? std::string("/") : root;
        const int fd = ::open(open_path.c_str(), kDirectoryFlags);
        if (fd < 0) return;
        path_ = std::move(root);
        levels_.push_back(Level{.fd = fd, .path_length = path_.size()});
        list_top();

        while (!levels_.empty()) {
            const std::size_t top = levels_.size() - 1;
            Level& level = levels_[top];
            if (!level.lost && level.next_child < level.end_child) {
                enter(top, children_[level.next_child++]);
                continue;
            }
            leave(top);
        }
    }

private:
    // Opens and lists the child that starts at names_[name_offset].
    void enter(std::size_t parent, std::size_t name_offset) {
        const char* name = names_.c_str() + name_offset;
        const int fd = open_folder(levels_[parent].fd, name, parent);
        if (fd < 0) return;  // vanished, replaced, or unreadable: passed over
        path_.resize(levels_[parent].path_length);
        path_ += '/';
        path_ += name;
        levels_.push_back(Level{.fd = fd, .path_length = path_.size()});
        while (levels_.size() - lowest_open_ > kOpenLevels && close_lowest(levels_.size() - 1)) continue;
        list_top();
    }

    void leave(std::size_t top) {
        const Level done = levels_[top];
        levels_.pop_back();
        children_.resize(levels_.empty() ? 0 : levels_.back().end_child);
        names_.resize(done.names_size);
        if (top > 0 && levels_[top - 1].fd < 0 && !levels_[top - 1].lost) reopen(top - 1, done.fd);
        if (done.fd >= 0) ::close(done.fd);
        if (lowest_open_ > levels_.size()) lowest_open_ = levels_.size();
        if (lowest_open_ == 0) lowest_open_ = 1;
    }

    // Reads all of a folder's records before yielding any: a ".hidden" file
    // among them, in any place, hides names that come before it.
    std::size_t read_records(int fd, bool& has_hidden_file) {
        std::size_t used = 0;
        for (;;) {
            if (capacity_ - used < kBufferSize) {
                const std::size_t grown = capacity_ * 2;
                std::unique_ptr<std::uint64_t[]> bigger(new std::uint64_t[grown / sizeof(std::uint64_t)]);
                std::memcpy(bigger.get(), buffer_.get(), used);
                buffer_ = std::move(bigger);
                capacity_ = grown;
            }
            char* const at = reinterpret_cast<char*>(buffer_.get()) + used;
            const ssize_t n = ::getdents64(fd, at, capacity_ - used);
            if (n <= 0) break;  // the end, or a folder that stops being readable
            if (options_.skip_hidden && !has_hidden_file) {
                for (ssize_t k = 0; k < n;) {
                    const auto* d = reinterpret_cast<const struct dirent64*>(at + k);
                    k += d->d_reclen;
                    if (d->d_name[0] == '.' && hidden_names::kFileName == d->d_name) has_hidden_file = true;
                }
            }
            used += std::size_t(n);
        }
        return used;
    }

    // Reads the whole top folder, yielding each entry and noting the folders
    // to enter afterwards.
    void list_top() {
        const std::size_t top = levels_.size() - 1;
        const int fd = levels_[top].fd;
        const std::size_t path_length = levels_[top].path_length;
        const std::size_t names_size = names_.size();
        const std::size_t first_child = children_.size();
        bool has_hidden_file = false;
        const std::size_t used = read_records(fd, has_hidden_file);
        hidden_.clear();
        if (has_hidden_file) hidden_ = hidden_names::read(fd);
        std::uint64_t device = 0;
        if (options_.folder_devices) {
            struct stat st;
            if (::fstat(fd, &st) == 0) device = std::uint64_t(st.st_dev);
        }
        const char* const buffer = reinterpret_cast<const char*>(buffer_.get());
        for (std::size_t at = 0; at < used;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::size_t name_length = std::strlen(name);
            const bool hidden = options_.skip_hidden &&
                                (name[0] == '.' || (!hidden_.empty() && hidden_names::hides(hidden_, {name, name_length})));
            if (hidden && !options_.report_hidden) continue;
            const bool is_directory = entry_is_directory(fd, name, options_.ignore_entry_types ? static_cast<unsigned char>(DT_UNKNOWN) : d->d_type);
            path_.resize(path_length);
            path_ += '/';
            path_.append(name, name_length);
            const std::string_view full(path_);
            visit_(Entry{full, full.substr(path_length + 1), is_directory, hidden, std::uint64_t(d->d_ino), device});
            if (is_directory && !hidden && !(options_.skip_package_contents && is_package_name({name, name_length}))) {
                children_.push_back(names_.size());
                names_.append(name, name_length + 1);  // with its NUL, for openat
            }
        }
        Level& level = levels_[top];
        level.next_child = first_child;
        level.end_child = children_.size();
        level.names_size = names_size;
    }

    static bool entry_is_directory(int dirfd, const char* name, unsigned char type) {
        if (type != DT_UNKNOWN) return type == DT_DIR;
        struct stat st;
        return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }

    // A subfolder, never through a link. When descriptors run out, ancestors
    // below `keep` are closed to make room.
    int open_folder(int dirfd, const char* name, std::size_t keep) {
        for (;;) {
            const int fd = ::openat(dirfd, name, kDirectoryFlags | O_NOFOLLOW);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !close_lowest(keep)) return fd;
        }
    }

    // Closes the shallowest open ancestor other than the root, if it lies
    // below `keep`; its identity is kept to check the reopened one against.
    bool close_lowest(std::size_t keep) {
        if (lowest_open_ >= keep || lowest_open_ >= levels_.size()) return false;
        Level& level = levels_[lowest_open_];
        struct stat st;
        level.identity_known = ::fstat(level.fd, &st) == 0;
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        ::close(level.fd);
        level.fd = -1;
        ++lowest_open_;
        return true;
    }

    static bool is_same(int fd, const Level& level) {
        struct stat st;
        return level.identity_known && ::fstat(fd, &st) == 0 && st.st_dev == level.dev && st.st_ino == level.ino;
    }

    // Reopens levels_[index] on the way up: through ".." of the child just
    // finished, or, when the tree was moved meanwhile, by name from the root.
    // A folder that is no longer the one listed is lost, and its remaining
    // children are passed over.
    void reopen(std::size_t index, int child_fd) {
        Level& level = levels_[index];
        int fd = child_fd >= 0 ? ::openat(child_fd, "..", kDirectoryFlags) : -1;
        if (fd >= 0 && !is_same(fd, level)) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) fd = reopen_from_root(index);
        if (fd < 0) {
            level.lost = true;
            return;
        }
        level.fd = fd;
        lowest_open_ = index;
    }

    int reopen_from_root(std::size_t index) {
        int fd = -1;
        for (std::size_t i = 1; i <= index; ++i) {
            const std::size_t start = levels_[i - 1].path_length + 1;
            const std::string name = path_.substr(start, levels_[i].path_length - start);
            const int next = ::openat(i == 1 ? levels_[0].fd : fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
            if (fd >= 0) ::close(fd);
            fd = next;
            if (fd < 0) return -1;
            if (!is_same(fd, levels_[i])) {
                ::close(fd);
                return -1;
            }
        }
        return fd;
    }

    const Options& options_;
    const std::function<void(const Entry&)>& visit_;
    std::unique_ptr<std::uint64_t[]> buffer_;  // 8-byte aligned, as getdents64 records are
    std::size_t capacity_;                     // of buffer_, in bytes
    std::vector<std::string> hidden_;          // what the top folder's ".hidden" hides
    std::vector<Level> levels_;
    std::size_t lowest_open_ = 1;    // levels_[lowest_open_ ..] are open; the root always is
    std::string path_;               // the current folder's path, then the entry's name
    std::string names_;              // names of folders still to enter, NUL-terminated
    std::vector<std::size_t> children_;  // their offsets in names_, level after level
};

}  // namespace

bool is_package_name(std::string_view name) {
    for (std::string_view suffix : {".app", ".bundle", ".framework", ".plugin", ".photoslibrary"})
        if (name.ends_with(suffix)) return true;
    return false;
}

void walk(TextView root, const Options& options, const std::function<void(const Entry&)>& visit) {
    if (root.empty()) return;
    Walker(options, visit).run(paths::to_fs(root));
}

}  // namespace platform::directory_walk
