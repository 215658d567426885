// IBRenameBatch: the renames of a planned run, carried out in the order the
// script planned them, each one checked, journaled and made here, so a run
// of thousands costs its system calls and not a script call per step.
//
// A step is (folder, from, to, identity, item): `from` and `to` are names in
// `folder`; the identity ("DEV:INO", or "") is checked first; a step with
// no `to` is only that check. Before each rename its undo line
// "FOLDER/TO<TAB>FROM" (tabs, line ends and backslashes escaped) is
// appended to the journal, so a run cut short anywhere can be undone as far
// as it went. Steps of one item run together: a stop asked for by Ctrl-C,
// or the end of a slice of time, waits for the item's end; a failure stops
// at once, before the step that failed counts as done.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/platform_classes.h"
#include "platform/paths.h"
#include "platform/classes/ib_terminal.h"

namespace platform::classes {

namespace {

constexpr std::size_t kStride = 5;

std::string bytes_of(const Object& o, std::string_view what) {
    if (auto bytes = o.text_bytes()) return std::string(*bytes);
    if (const Text* t = o.text_value()) return paths::to_fs(*t);
    throw Exception(kInvalidArgumentException, std::string("addSteps: ") + std::string(what) + " is not a text");
}

void append_escaped(std::string& out, const std::string& field) {
    for (char c : field) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

double now_seconds() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct ListedFile {
    std::size_t folder;  // in the folders listed
    std::string name;
    unsigned long long device, inode;
};

// Every file below `folder` as a deep scan sees it: hidden items left out,
// links listed and never followed, identities from the folder's entries
// alone. Adds each file, and folder and name of each other entry (hidden
// items and folders), which only hold a name. One folder is open at a
// time, however deep the tree.
void list_below(const std::string& folder, std::vector<std::string>& folders, std::vector<ListedFile>& files,
                std::vector<std::string>& others) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    folders.push_back(folder);
    const std::size_t index = folders.size() - 1;
    struct stat st {};
    const unsigned long long device = fstat(dirfd(dir), &st) == 0 ? (unsigned long long)st.st_dev : 0;
    std::vector<std::string> subfolders;
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat item {};
            if (fstatat(dirfd(dir), name, &item, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(item.st_mode)) type = DT_DIR;
        }
        if (name[0] == '.' || type == DT_DIR) {
            others.push_back(folder);
            others.push_back(name);
            if (name[0] != '.') subfolders.push_back(name);
            continue;
        }
        files.push_back({index, name, device, (unsigned long long)e->d_ino});
    }
    closedir(dir);
    for (const std::string& name : subfolders) list_below(folder + "/" + name, folders, files, others);
}

// "DEV:INO" in `room`, as the script's own listing writes identities.
std::string_view identity_text(char (&room)[48], unsigned long long device, unsigned long long inode) {
    const auto first = std::to_chars(room, room + 20, device);
    room[first.ptr - room] = ':';
    const auto second = std::to_chars(first.ptr + 1, room + 42, inode);
    return {room, std::size_t(second.ptr - room)};
}

// The files below a folder in the order of their Paths, as the script's
// own comparison orders texts (the collation of the locale), and the other
// names; see list_below. The files come in runs of one folder: the folder,
// the run's length, then name, Path and identity of each file.
Object files_below(const Text& folder_text) {
    std::string folder = paths::to_fs(folder_text);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> folders, others;
    std::vector<ListedFile> files;
    list_below(folder, folders, files, others);
    std::vector<std::string> paths(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) paths[k] = folders[files[k].folder] + "/" + files[k].name;
    std::vector<std::size_t> order(files.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return std::strcoll(paths[a].c_str(), paths[b].c_str()) < 0; });
    std::vector<Object> rows;
    rows.reserve(files.size() * 3 + 2);
    char id[48];
    for (std::size_t at = 0; at < order.size();) {
        const std::size_t run_folder = files[order[at]].folder;
        std::size_t end = at + 1;
        while (end < order.size() && files[order[end]].folder == run_folder) ++end;
        rows.push_back(Object::text_from_bytes(folders[run_folder]));
        rows.push_back(Object::integer(std::int64_t(end - at)));
        for (; at < end; ++at) {
            const ListedFile& f = files[order[at]];
            rows.push_back(Object::text_from_bytes(f.name));
            rows.push_back(Object::text_from_bytes(paths[order[at]]));
            std::string_view identity = identity_text(id, f.device, f.inode);
            rows.push_back(Object::text_from_bytes(identity));
        }
    }
    std::vector<Object> rest;
    rest.reserve(others.size());
    for (const std::string& o : others) rest.push_back(Object::text_from_bytes(o));
    return Object::array({Object::array(std::move(rows)), Object::array(std::move(rest))});
}

class RenameBatch : public Instance {
public:
    using Instance::Instance;
    ~RenameBatch() override { close_all(); }

    void set_journal(const Text& path) { journal_path_ = paths::to_fs(path); }

    void add_steps(const Object& list) {
        const ArrayValue* array = list.as<ArrayValue>();
        if (!array || array->items.size() % kStride != 0)
            throw Exception(kInvalidArgumentException, "addSteps: needs folder, from, to, identity and item per step");
        const auto& items = array->items;
        steps_.reserve(steps_.size() + items.size() / kStride);
        for (std::size_t k = 0; k < items.size(); k += kStride) {
            Step s;
            std::string folder = bytes_of(items[k], "a folder");
            if (folders_.empty() || folders_.back() != folder) folders_.push_back(std::move(folder));
            s.folder = folders_.size() - 1;
            s.from = bytes_of(items[k + 1], "a name");
            s.to = bytes_of(items[k + 2], "a name");
            const std::string id = bytes_of(items[k + 3], "an identity");
            if (!id.empty()) {
                char* end = nullptr;
                s.device = std::strtoull(id.c_str(), &end, 10);
                s.inode = *end == ':' ? std::strtoull(end + 1, nullptr, 10) : 0;
                s.checked = true;
            }
            const NumberValue* item = items[k + 4].as<NumberValue>();
            std::int64_t n = 0;
            if (!item || !item->as_int64(n))
                throw Exception(kInvalidArgumentException, "addSteps: an item is not a number");
            s.item = n;
            steps_.push_back(std::move(s));
        }
    }

    // Carries out steps until all are done, one fails, Ctrl-C was pressed or
    // `seconds` have passed (the last two at an item's end). Answers how
    // many steps are done in all.
    std::int64_t perform_for(double seconds) {
        const double until = now_seconds() + seconds;
        failure_.clear();
        const std::size_t first = next_;
        while (next_ < steps_.size()) {
            const Step& s = steps_[next_];
            if (next_ > first && s.item != steps_[next_ - 1].item) {
                if (interrupt_requested() || now_seconds() >= until) break;
            }
            if (!perform(s)) break;
            ++next_;
        }
        return std::int64_t(next_);
    }

    std::optional<Text> failure() {
        if (failure_.empty()) return std::nullopt;
        return paths::from_fs(failure_);
    }
    std::int64_t journaled() { return std::int64_t(journaled_); }
    std::int64_t count() { return std::int64_t(steps_.size()); }
    void close() { close_all(); }

private:
    struct Step {
        std::size_t folder = 0;
        std::string from, to;
        bool checked = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t item = 0;
    };

    bool fail(int error) {
        failure_ = std::strerror(error);
        return false;
    }

    bool perform(const Step& s) {
        if (s.folder != open_folder_ || folder_fd_ < 0) {
            if (folder_fd_ >= 0) ::close(folder_fd_);
            open_folder_ = s.folder;
            folder_fd_ = open(folders_[s.folder].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd_ < 0) return fail(errno);
        }
        if (s.checked) {
            struct stat st {};
            if (fstatat(folder_fd_, s.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || std::uint64_t(st.st_dev) != s.device ||
                std::uint64_t(st.st_ino) != s.inode) {
                failure_ = "it is no longer the file the plan was made for";
                return false;
            }
        }
        if (s.to.empty()) return true;
        if (!journal(s)) return false;
        if (renameat2(folder_fd_, s.from.c_str(), folder_fd_, s.to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) return fail(errno);
        // A file system without the flag: a hard link cannot replace either.
        if (linkat(folder_fd_, s.from.c_str(), folder_fd_, s.to.c_str(), 0) != 0) return fail(errno);
        if (unlinkat(folder_fd_, s.from.c_str(), 0) != 0) {
            const int e = errno;
            unlinkat(folder_fd_, s.to.c_str(), 0);
            return fail(e);
        }
        return true;
    }

    // One write per line: once it returns, the line is the kernel's, and a
    // process killed right after leaves it whole.
    bool journal(const Step& s) {
        if (journal_fd_ < 0) {
            if (journal_path_.empty()) return fail(EINVAL);
            journal_fd_ = open(journal_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            if (journal_fd_ < 0) return fail(errno);
        }
        line_.clear();
        append_escaped(line_, folders_[s.folder]);
        line_ += '/';
        append_escaped(line_, s.to);
        line_ += '\t';
        append_escaped(line_, s.from);
        line_ += '\n';
        std::size_t done = 0;
        while (done < line_.size()) {
            const ssize_t n = write(journal_fd_, line_.data() + done, line_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(n < 0 ? errno : EIO);
            done += std::size_t(n);
        }
        ++journaled_;
        return true;
    }

    void close_all() {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        if (journal_fd_ >= 0) ::close(journal_fd_);
        folder_fd_ = journal_fd_ = -1;
    }

    std::vector<std::string> folders_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::string journal_path_;
    std::string failure_;
    std::string line_;
    std::size_t journaled_ = 0;
    std::size_t open_folder_ = 0;
    int folder_fd_ = -1;
    int journal_fd_ = -1;
};

}  // namespace

void register_ib_rename_batch(Runtime& rt) {
    Class& c = rt.define_class("IBRenameBatch");
    c.allocate = [](const Class& cls) { return Object(std::make_shared<RenameBatch>(cls)); };
    c.add(class_op("filesBelow:", &files_below));
    c.add(instance_op("setJournal:", &RenameBatch::set_journal));
    c.add(instance_op("addSteps:", &RenameBatch::add_steps));
    c.add(instance_op("performFor:", &RenameBatch::perform_for));
    c.add(instance_op("failure", &RenameBatch::failure));
    c.add(instance_op("journaled", &RenameBatch::journaled));
    c.add(instance_op("count", &RenameBatch::count));
    c.add(instance_op("close", &RenameBatch::close));
}

}  // namespace platform::classes
