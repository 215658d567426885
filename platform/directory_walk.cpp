#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hidden_names.h"
#include "platform/paths.h"

namespace platform::directory_walk {

namespace {

// Large enough that a folder of a few hundred entries is read in one call;
// larger folders take more such chunks, which are kept for the next folder.
constexpr std::size_t kChunkSize = 64 * 1024;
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
        : options_(options), visit_(visit) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() {
        for (const Level& level : levels_)
            if (level.fd >= 0) ::close(level.fd);
    }

    void run(std::string root) {
        const int fd = open_root(root);
        if (fd >= 0) run_from(fd, std::move(root));
    }

    // The walk below an open folder whose entries' paths begin with `path`;
    // the walker owns `fd` from here on.
    void run_from(int fd, std::string path) {
        path_ = std::move(path);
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

    // Only the open folder's own entries; answers the names of the folders a
    // walk would enter next, in order. `fd` stays the caller's.
    std::vector<std::string> list_only(int fd, std::string path) {
        path_ = std::move(path);
        levels_.push_back(Level{.fd = fd, .path_length = path_.size()});
        try {
            list_top();
        } catch (...) {
            levels_[0].fd = -1;
            throw;
        }
        levels_[0].fd = -1;
        std::vector<std::string> names;
        names.reserve(children_.size());
        for (const std::size_t offset : children_) names.emplace_back(names_.c_str() + offset);
        return names;
    }

    // Whether a folder was passed over because no descriptor was left.
    bool ran_out_of_descriptors() const { return ran_out_; }

    // "/" walks as the empty prefix, so its entries read "/name".
    static int open_root(std::string& root) {
        while (!root.empty() && root.back() == '/') root.pop_back();
        const std::string open_path = root.empty() ? std::string("/") : root;
        return ::open(open_path.c_str(), kDirectoryFlags);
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
    // Answers the number of chunks filled; chunk_used_ says how much of each.
    std::size_t read_records(int fd, bool& has_hidden_file) {
        std::size_t filled = 0;
        for (;; ++filled) {
            if (filled == chunks_.size()) {
                chunks_.emplace_back(new std::uint64_t[kChunkSize / sizeof(std::uint64_t)]);
                chunk_used_.push_back(0);
            }
            char* const at = reinterpret_cast<char*>(chunks_[filled].get());
            const ssize_t n = ::getdents64(fd, at, kChunkSize);
            if (n <= 0) break;  // the end, or a folder that stops being readable
            if (options_.skip_hidden && !has_hidden_file) {
                for (ssize_t k = 0; k < n;) {
                    const auto* d = reinterpret_cast<const struct dirent64*>(at + k);
                    k += d->d_reclen;
                    if (d->d_name[0] == '.' && hidden_names::kFileName == d->d_name) has_hidden_file = true;
                }
            }
            chunk_used_[filled] = std::size_t(n);
        }
        return filled;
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
        const std::size_t filled = read_records(fd, has_hidden_file);
        hidden_.clear();
        if (has_hidden_file) {
            errno = 0;
            hidden_ = hidden_names::read(fd);
            if (hidden_.empty() && (errno == EMFILE || errno == ENFILE)) ran_out_ = true;
        }
        std::uint64_t device = 0;
        if (options_.folder_devices) {
            struct stat st;
            if (::fstat(fd, &st) == 0) device = std::uint64_t(st.st_dev);
        }
        for (std::size_t chunk = 0, at = 0; chunk < filled;) {
            if (at == chunk_used_[chunk]) {
                ++chunk;
                at = 0;
                continue;
            }
            const auto* d = reinterpret_cast<const struct dirent64*>(reinterpret_cast<const char*>(chunks_[chunk].get()) + at);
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
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
            if (!close_lowest(keep)) {
                ran_out_ = true;
                return fd;
            }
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
    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;  // 8-byte aligned, as getdents64 records are
    std::vector<std::size_t> chunk_used_;                   // bytes of records in each
    std::vector<std::string> hidden_;          // what the top folder's ".hidden" hides
    std::vector<Level> levels_;
    std::size_t lowest_open_ = 1;    // levels_[lowest_open_ ..] are open; the root always is
    bool ran_out_ = false;
    std::string path_;               // the current folder's path, then the entry's name
    std::string names_;              // names of folders still to enter, NUL-terminated
    std::vector<std::size_t> children_;  // their offsets in names_, level after level
};

// ---- the walk in parts ----
//
// A piece is a folder to walk. A thread that takes one either walks all of
// its tree, or, while other threads would otherwise wait, splits it: lists
// the folder's own entries and makes a piece of each folder a walk would
// enter, in order. Each piece's entries go to a part of their own, so the
// parts joined depth first, a split piece's own entries before its
// children's, are the single walk's entries in its order, however the pieces
// were shared out.
struct Piece {
    Piece* parent = nullptr;  // opens this one through its descriptor; none for the root
    std::string name;         // in the parent folder; for the root, its path
    std::string path;         // as this folder's entries' paths begin
    unsigned depth = 0;
    int fd = -1;              // a split piece's, held until its children are done
    std::size_t unfinished = 0;  // children not yet done, under the lock
    bool keep_fd = false;        // a child must be walked again: held to the end
    bool retry = false;          // descriptors ran out: walked again alone at the end
    std::unique_ptr<PartVisitor> part;
    std::vector<std::unique_ptr<Piece>> children;  // when split
};

// Splitting stops at this depth; below it a piece is always walked whole.
constexpr unsigned kSplitDepth = 8;
// Descriptors each thread's walk may hold, with room for the split pieces'.
constexpr std::size_t kDescriptorsPerThread = 2 * (kOpenLevels + 1);

class PartedWalk {
public:
    PartedWalk(const Options& options, unsigned threads, const std::function<std::unique_ptr<PartVisitor>()>& make_part)
        : options_(options), threads_(threads), make_part_(make_part) {}
    PartedWalk(const PartedWalk&) = delete;
    PartedWalk& operator=(const PartedWalk&) = delete;
    ~PartedWalk() { close_all(root_.get()); }

    std::vector<std::unique_ptr<PartVisitor>> run(std::string root) {
        root_ = std::make_unique<Piece>();
        root_->name = root;
        queue_.push_back(root_.get());
        work();
        std::vector<std::thread> helpers;
        {
            // After an error others may still be at work, and may still add threads.
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return busy_ == 0; });
            helpers.swap(helpers_);
        }
        for (std::thread& t : helpers) t.join();
        if (error_) std::rethrow_exception(error_);
        for (Piece* piece : retries_) walk_again(*piece);
        std::vector<std::unique_ptr<PartVisitor>> parts;
        collect(*root_, parts);
        return parts;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (error_) return;
            if (!queue_.empty()) {
                Piece* piece = queue_.front();
                queue_.pop_front();
                ++busy_;
                lock.unlock();
                std::exception_ptr error;
                try {
                    take(*piece);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                --busy_;
                if (error && !error_) error_ = error;
                finished(*piece);
                if (error_ || busy_ == 0) wake_.notify_all();
                continue;
            }
            if (busy_ == 0) return;
            wake_.wait(lock);
        }
    }

    // Under the lock: a piece is done; its parent's descriptor goes once all
    // of the parent's children are.
    void finished(Piece& piece) {
        if (piece.retry) retries_.push_back(&piece);
        Piece* parent = piece.parent;
        if (!parent) return;
        if (piece.retry) parent->keep_fd = true;
        if (--parent->unfinished == 0 && !parent->keep_fd && parent->fd >= 0) {
            ::close(parent->fd);
            parent->fd = -1;
        }
    }

    int open_piece(Piece& piece) {
        if (!piece.parent) {
            const int fd = Walker::open_root(piece.name);
            piece.path = piece.name;
            return fd;
        }
        return ::openat(piece.parent->fd, piece.name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    }

    void take(Piece& piece) {
        // Everything that may throw is made before the folder is opened.
        {
            std::lock_guard lock(mutex_);
            piece.part = make_part_();
        }
        PartVisitor& visitor = *piece.part;
        const std::function<void(const Entry&)> visit = [&visitor](const Entry& e) { visitor.visit(e); };
        Walker walker(options_, visit);
        const int fd = open_piece(piece);
        if (fd < 0) {
            // Vanished, replaced or unreadable: passed over, as a single walk does.
            if (errno == EMFILE || errno == ENFILE) piece.retry = true;
            return;
        }
        if (!should_split(piece)) {
            walker.run_from(fd, piece.path);
            piece.retry = walker.ran_out_of_descriptors();
            return;
        }
        std::vector<std::string> names;
        try {
            names = walker.list_only(fd, piece.path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (names.empty() || walker.ran_out_of_descriptors()) {
            piece.retry = walker.ran_out_of_descriptors();
            ::close(fd);
            return;
        }
        piece.fd = fd;  // from here on closed with the pieces, whatever happens
        for (std::string& name : names) {
            auto child = std::make_unique<Piece>();
            child->parent = &piece;
            child->path = piece.path + '/' + name;
            child->name = std::move(name);
            child->depth = piece.depth + 1;
            piece.children.push_back(std::move(child));
        }
        std::lock_guard lock(mutex_);
        piece.unfinished = piece.children.size();
        for (const auto& child : piece.children) queue_.push_back(child.get());
        // More threads only once there is work for them; a thread that cannot
        // be made leaves the work to the others.
        while (!error_ && helpers_.size() + 1 < threads_ && helpers_.size() + 1 < queue_.size()) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                break;
            }
        }
        wake_.notify_all();
    }

    bool should_split(const Piece& piece) {
        if (threads_ < 2 || piece.depth >= kSplitDepth) return false;
        std::lock_guard lock(mutex_);
        return queue_.size() < 2 * std::size_t(threads_);
    }

    // Alone, after the others: with every other walk over, the descriptors
    // are back.
    void walk_again(Piece& piece) {
        piece.retry = false;
        piece.part = make_part_();
        PartVisitor& visitor = *piece.part;
        const std::function<void(const Entry&)> visit = [&visitor](const Entry& e) { visitor.visit(e); };
        Walker walker(options_, visit);
        const int fd = open_piece(piece);
        if (fd >= 0) walker.run_from(fd, piece.path);
    }

    static void collect(Piece& piece, std::vector<std::unique_ptr<PartVisitor>>& parts) {
        if (piece.part) parts.push_back(std::move(piece.part));
        for (const auto& child : piece.children) collect(*child, parts);
    }

    static void close_all(Piece* piece) {
        if (!piece) return;
        if (piece->fd >= 0) ::close(piece->fd);
        piece->fd = -1;
        for (const auto& child : piece->children) close_all(child.get());
    }

    const Options& options_;
    const unsigned threads_;
    const std::function<std::unique_ptr<PartVisitor>()>& make_part_;
    std::unique_ptr<Piece> root_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Piece*> queue_;
    std::size_t busy_ = 0;
    std::vector<std::thread> helpers_;
    std::vector<Piece*> retries_;
    std::exception_ptr error_;
};

// Threads only where every walk can keep its descriptors.
unsigned threads_allowed(unsigned wanted) {
    struct rlimit limit;
    if (wanted < 2 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const std::size_t room = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : std::size_t(limit.rlim_cur);
    const std::size_t reserve = 256;
    if (room < reserve + 2 * kDescriptorsPerThread) return 1;
    return unsigned(std::min<std::size_t>(wanted, (room - reserve) / kDescriptorsPerThread));
}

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

std::vector<std::unique_ptr<PartVisitor>> walk_in_parts(TextView root, const Options& options, unsigned threads,
                                                        const std::function<std::unique_ptr<PartVisitor>()>& make_part) {
    if (root.empty()) return {};
    return PartedWalk(options, threads_allowed(threads), make_part).run(paths::to_fs(root));
}

}  // namespace platform::directory_walk
