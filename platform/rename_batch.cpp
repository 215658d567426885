/*
 * Renames files in bulk in three stages: a walk gathers them into a sorted Listing, a compiled
 * Pattern and a start number turn that into a Plan, and a Runner carries the plan out. Files and
 * plan rows share one index, so a Plan is meaningful only beside the Listing it was made from.
 * Rows that are refused, unchanged or in conflict stay in the plan but yield no step. A rename
 * goes ahead once its journal line, giving new path and old name, has been written. Failures come
 * back as false, with the reason in failure_.
 */
#include "platform/rename_batch.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "platform/directory_walk.h"

namespace platform::rename_batch {

// Files end up in the locale's collation order of their full paths, and that order later decides
// their counter values. Hidden entries and directories go to others: they are not renamed, but
// their names still count as occupied.
Listing list_below(TextView root) {
    Listing out;
    const directory_walk::Options options{.skip_hidden = true, .report_hidden = true, .folder_devices = true};
    std::vector<std::string> paths;
    // A folder's entries come together: a new parent starts a new folder.
    directory_walk::walk(root, options, [&](const directory_walk::Entry& e) {
        const std::string_view parent = e.path.substr(0, e.path.size() - e.name.size() - 1);
        if (out.folders.empty() || out.folders.back() != parent) out.folders.emplace_back(parent);
        const std::size_t folder = out.folders.size() - 1;
        if (e.hidden || e.is_directory) {
            out.others.emplace_back(folder, std::string(e.name));
            return;
        }
        out.files.push_back({folder, std::string(e.name), e.device, e.inode});
        paths.emplace_back(e.path);
    });
    // Indexes are sorted rather than the files, because the sort key lives in paths, which runs
    // parallel to out.files. The files are moved only after sorting, so both stay aligned while
    // comparing.
    std::vector<std::size_t> order(out.files.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return std::strcoll(paths[a].c_str(), paths[b].c_str()) < 0; });
    std::vector<ListedFile> sorted;
    sorted.reserve(order.size());
    for (std::size_t k : order) sorted.push_back(std::move(out.files[k]));
    out.files = std::move(sorted);
    return out;
}

// ---- names ----

namespace {

using Piece = Pattern::Piece;

// Splits a pattern into literals and tokens: "{name}-{n:03}" becomes Name, the literal "-", and
// Counter of width 3. A stray brace or unknown token gives false, possibly with some pieces
// already added, so the result must then be dropped.
bool pieces_of(std::string_view text, std::vector<Piece>& pieces) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        const std::size_t close_brace = text.find('}', at);
        if (open == std::string_view::npos) {
            if (close_brace != std::string_view::npos) return false;
            pieces.push_back({Piece::Literal, std::string(text.substr(at))});
            break;
        }
        // A closing brace before the next opening one is stray. With no closing brace at all, npos
        // is the largest value, so this passes and the search for end refuses the text.
        if (close_brace < open) return false;
        if (open > at) pieces.push_back({Piece::Literal, std::string(text.substr(at, open - at))});
        const std::size_t end = text.find('}', open);
        if (end == std::string_view::npos) return false;
        const std::string_view token = text.substr(open + 1, end - open - 1);
        if (token == "name") {
            pieces.push_back({Piece::Name, {}});
        } else if (token == "ext") {
            pieces.push_back({Piece::Ext, {}});
        } else if (token == "n" || token == "n:") {
            pieces.push_back({Piece::Counter, {}, 0});
        } else if (token.starts_with("n:") && token.size() <= 4 &&
                   std::all_of(token.begin() + 2, token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // The token has at most four characters, so there are at most two digits and the width
            // stays within 0 to 99.
            int width = 0;
            std::from_chars(token.data() + 2, token.data() + token.size(), width);
            pieces.push_back({Piece::Counter, {}, width});
        } else {
            return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

// Builds two piece lists, one for names with an extension and one for names without. An unknown
// case word, an empty pattern or a bad token gives nullopt.
std::optional<Pattern> compile(std::string_view tokens, std::string_view ext_case) {
    Pattern p;
    if (ext_case == "lower") p.ext_case = Pattern::Lower;
    else if (ext_case == "upper") p.ext_case = Pattern::Upper;
    else if (ext_case != "keep") return std::nullopt;
    std::string without(tokens);
    // Only the dot goes; the token stays and expands to nothing. Thus "{name}.{ext}" turns README
    // into "README" rather than "README.". Each pass shortens the text, so the loop ends, and
    // several dots in a row before the token all go.
    for (std::size_t at; (at = without.find(".{ext}")) != std::string::npos;) without.erase(at, 1);
    if (tokens.empty() || !pieces_of(tokens, p.pieces) || !pieces_of(without, p.pieces_without_ext)) return std::nullopt;
    return p;
}

std::string new_name(const Pattern& pattern, std::string_view old_name, std::int64_t number) {
    // The extension follows the last dot that has something before it.
    const std::size_t dot = old_name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and "gz", while ".profile" is all base. "notes." has an empty
    // extension, so it takes the pieces without one.
    const bool has_dot = dot != std::string_view::npos && dot > 0;
    const std::string_view base = has_dot ? old_name.substr(0, dot) : old_name;
    std::string ext(has_dot ? old_name.substr(dot + 1) : std::string_view());
    // The cast matters: tolower and toupper are undefined for negative char values, which bytes
    // above 127 can be. Case changes touch the extension alone.
    if (pattern.ext_case == Pattern::Lower)
        for (char& c : ext) c = char(std::tolower((unsigned char)c));
    else if (pattern.ext_case == Pattern::Upper)
        for (char& c : ext) c = char(std::toupper((unsigned char)c));
    std::string out;
    for (const Piece& piece : ext.empty() ? pattern.pieces_without_ext : pattern.pieces) {
        switch (piece.kind) {
            case Piece::Literal: out += piece.text; break;
            case Piece::Name: out += base; break;
            case Piece::Ext: out += ext; break;
            case Piece::Counter: {
                // A 64-bit number needs at most 20 characters with its sign, so to_chars cannot
                // run out of room. Width is a minimum: at width 3, 7 gives "007" and 1234 stays
                // "1234".
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
                const std::size_t length = std::size_t(end - digits);
                if (std::size_t(piece.width) > length) out.append(std::size_t(piece.width) - length, '0');
                out.append(digits, length);
                break;
            }
        }
    }
    return out;
}

// ---- the plan ----

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Gives the reason a name cannot be used, or null when it can. A slash would move the file into
// another folder, and the length is counted in bytes, so non-ASCII names reach the limit with
// fewer characters.
const char* refused(const std::string& name) {
    if (name.empty()) return "the new name is empty";
    if (name.find('/') != std::string::npos) return "the new name holds \"/\"";
    if (name == ".") return "the new name is .";
    if (name == "..") return "the new name is ..";
    if (name.size() > kMaxNameBytes) return "the new name is longer than 255 bytes";
    return nullptr;
}

// Equal names in different folders are different keys. The view does not own its text, so the
// listing and the plan's rows must outlive the sets and keep their names unchanged.
struct NameKey {
    std::size_t folder;
    std::string_view name;
    bool operator==(const NameKey&) const = default;
};
struct NameKeyHash {
    // The multiplication spreads small folder indexes over the whole word, so the same name in
    // neighbouring folders hashes far apart.
    std::size_t operator()(const NameKey& k) const { return std::hash<std::string_view>()(k.name) ^ (k.folder * 0x9e3779b97f4a7c15ull); }
};

}  // namespace

Plan plan(const Listing& listing, const Pattern& pattern, std::int64_t start) {
    Plan out;
    const auto& files = listing.files;
    out.rows.resize(files.size());
    std::unordered_map<NameKey, std::size_t, NameKeyHash> holder;
    holder.reserve(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) holder.emplace(NameKey{files[k].folder, files[k].name}, k);
    std::unordered_set<NameKey, NameKeyHash> others;
    for (const auto& [folder, name] : listing.others) others.insert(NameKey{folder, name});

    for (std::size_t k = 0; k < files.size(); ++k) {
        PlannedName& row = out.rows[k];
        // Numbers follow position, not success: with start 10 the third file gets 12 even if the
        // first two are refused or unchanged.
        row.name = new_name(pattern, files[k].name, start + std::int64_t(k));
        if (const char* why = refused(row.name)) {
            row.status = Status::Refused;
            row.why = why;
        } else {
            row.status = row.name == files[k].name ? Status::Unchanged : Status::Ready;
        }
    }
    // A file that stays keeps its name from the others; each that has to
    // stay may make more stay.
    std::unordered_set<NameKey, NameKeyHash> claimed;
    // Repeats until a pass changes nothing. Say a becomes b, b becomes c, and c is a folder: the
    // first pass marks b Taken, the second marks a Taken because b now stays, the third finds
    // nothing. Rows never return to Ready, so it ends. Claims are rebuilt each pass, since a row
    // that claimed a name may have lost it.
    for (bool changed = true; changed;) {
        changed = false;
        claimed.clear();
        for (std::size_t k = 0; k < files.size(); ++k) {
            PlannedName& row = out.rows[k];
            if (row.status != Status::Ready) continue;
            const NameKey key{files[k].folder, row.name};
            // A name held by a listed file is available only while that file is itself Ready to
            // leave it. Otherwise a hidden entry or directory of that name blocks it.
            const auto held = holder.find(key);
            if (claimed.contains(key)) {
                row.status = Status::Duplicate;
                changed = true;
            } else if (held != holder.end() ? out.rows[held->second].status != Status::Ready : others.contains(key)) {
                row.status = Status::Taken;
                changed = true;
            } else {
                claimed.insert(key);
            }
        }
    }
    // Chained means some file takes a name that another file is still to give up, as when a
    // becomes b and b becomes c.
    for (std::size_t k = 0; k < files.size() && !out.chained; ++k) {
        if (out.rows[k].status != Status::Ready) continue;
        const auto held = holder.find(NameKey{files[k].folder, out.rows[k].name});
        out.chained = held != holder.end() && out.rows[held->second].status == Status::Ready;
    }
    return out;
}

// ---- the steps ----

namespace {

// Keeps tabs and line breaks in names from being read as the journal's separators. The backslash
// is escaped too, so the original can be recovered unambiguously.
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

}  // namespace

// Compares with the last folder only, so a folder met again later gets a second index. Both
// indexes lead to the same path.
std::size_t Runner::folder(std::string folder) {
    if (folders_.empty() || folders_.back() != folder) folders_.push_back(std::move(folder));
    return folders_.size() - 1;
}

void Runner::add_planned(const Listing& listing, const Plan& plan) {
    steps_.reserve(steps_.size() + plan.rows.size());
    std::size_t last_folder = SIZE_MAX, index = 0;
    for (std::size_t k = 0; k < plan.rows.size(); ++k) {
        if (plan.rows[k].status != Status::Ready) continue;
        const ListedFile& f = listing.files[k];
        if (f.folder != last_folder) {
            last_folder = f.folder;
            index = folder(listing.folders[f.folder]);
        }
        // The last value is the file's one-based place in the whole plan, counting rows that yield
        // no step.
        steps_.push_back(Step{index, f.name, plan.rows[k].name, true, f.device, f.inode, std::int64_t(k + 1)});
    }
    // In a chain, a new name may already exist as another file before its step is made, so a line
    // written early could be mistaken for a finished rename. Such plans write one line at a time.
    lines_ahead_ = !plan.chained;
}

double Runner::now() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool Runner::fail(int error) {
    failure_ = std::strerror(error);
    return false;
}

// The folder stays open from step to step and is reopened when the step's folder differs or the
// last open failed. Names are resolved against that descriptor, so the check and the rename act in
// the same directory.
bool Runner::perform(const Step& s) {
    if (s.folder != open_folder_ || folder_fd_ < 0) {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        open_folder_ = s.folder;
        folder_fd_ = open(folders_[s.folder].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd_ < 0) return fail(errno);
    }
    if (s.checked) {
        // Device and inode identify the file even if another now bears its name. Symbolic links
        // are compared as themselves, not as their targets.
        struct stat st {};
        if (fstatat(folder_fd_, s.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || std::uint64_t(st.st_dev) != s.device ||
            std::uint64_t(st.st_ino) != s.inode) {
            failure_ = "it is no longer the file the plan was made for";
            return false;
        }
    }
    // A step without a new name ends after the check, with no journal line and no rename.
    if (s.to.empty()) return true;
    // The line comes first, so a process killed in between leaves a line without a rename, not a
    // rename without a line.
    if (!journal(s)) return false;
    if (renameat2(folder_fd_, s.from.c_str(), folder_fd_, s.to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors can mean the flag or the call is unsupported. Others, such as EEXIST for an
    // occupied name, are real failures and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return fail(errno);
    // A file system without the flag: a hard link cannot replace either.
    if (linkat(folder_fd_, s.from.c_str(), folder_fd_, s.to.c_str(), 0) != 0) return fail(errno);
    if (unlinkat(folder_fd_, s.from.c_str(), 0) != 0) {
        // The file has both names here, so the new one is removed to restore the starting state.
        // The error is saved first because the second unlinkat may overwrite errno.
        const int e = errno;
        unlinkat(folder_fd_, s.to.c_str(), 0);
        return fail(e);
    }
    return true;
}

namespace {

// Lines written at once ahead of their renames.
constexpr std::size_t kLinesAhead = 128;

// In folder /p, a.txt renamed to b.txt gives "/p/b.txt", a tab, then "a.txt".
void append_line(std::string& out, const std::string& folder, const Step& s) {
    append_escaped(out, folder);
    out += '/';
    append_escaped(out, s.to);
    out += '\t';
    append_escaped(out, s.from);
    out += '\n';
}

}  // namespace

bool Runner::open_journal() {
    if (journal_fd_ >= 0) return true;
    if (journal_path_.empty()) return fail(EINVAL);
    // Opened on first need, so a run that journals nothing creates no file. Appending keeps
    // earlier lines, and their length becomes the base for later offsets.
    journal_fd_ = open(journal_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (journal_fd_ < 0) return fail(errno);
    struct stat st {};
    journal_size_ = fstat(journal_fd_, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    return true;
}

// One write: once it returns, the bytes are the kernel's, and a process
// killed right after leaves every line whole.
bool Runner::write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(journal_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A short write leaves part of a line: it is taken back.
            if (done > 0 && ftruncate(journal_fd_, off_t(journal_size_)) != 0) {}
            return fail(n < 0 ? errno : EIO);
        }
        done += std::size_t(n);
    }
    // Advanced only after all bytes are in, so on failure it still marks the end of the last whole
    // line, where the file is cut.
    journal_size_ += bytes.size();
    return true;
}

// The lines of the steps from next_ on, as many as kLinesAhead.
bool Runner::write_ahead() {
    ahead_first_ = next_;
    announced_ = 0;
    ahead_ends_.clear();
    ahead_start_ = journal_size_;
    line_.clear();
    for (std::size_t k = next_; k < steps_.size() && ahead_ends_.size() < kLinesAhead; ++k) {
        append_line(line_, folders_[steps_[k].folder], steps_[k]);
        // Holds the file offset just past each line: starting at 1000, lines of 40 and 50 bytes
        // give 1040 and 1090.
        ahead_ends_.push_back(ahead_start_ + line_.size());
    }
    if (write_all(line_)) return true;
    ahead_ends_.clear();
    return false;
}

// Expects s to be the step at next_, since the position in the written block is worked out from
// next_ and not from s.
bool Runner::journal(const Step& s) {
    if (!open_journal()) return false;
    if (lines_ahead_) {
        // Steps with lines ahead all have a `to`, so their lines are in step order.
        if (ahead_ends_.empty() || next_ >= ahead_first_ + ahead_ends_.size()) {
            if (!write_ahead()) return false;
        }
        // Counts the block's lines whose steps have been reached: with a block from step 128 and
        // next_ at 130, it is 3.
        announced_ = next_ - ahead_first_ + 1;
        ++journaled_;
        return true;
    }
    line_.clear();
    append_line(line_, folders_[s.folder], s);
    if (!write_all(line_)) return false;
    ++journaled_;
    return true;
}

void Runner::take_back_lines_not_reached() {
    if (ahead_ends_.empty()) return;
    // With ends 1040, 1090 and 1150 and two lines announced, the file is cut to 1090. The journal
    // must still be open here, so this has to come before close.
    const std::uint64_t keep = announced_ > 0 ? ahead_ends_[announced_ - 1] : ahead_start_;
    ahead_ends_.clear();
    if (keep == journal_size_) return;
    // Were it to fail, the lines stay: undo passes over steps never made.
    if (ftruncate(journal_fd_, off_t(keep)) == 0) journal_size_ = keep;
}

// Setting both to -1 makes a second call harmless and lets later steps reopen what they need.
void Runner::close() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    if (journal_fd_ >= 0) ::close(journal_fd_);
    folder_fd_ = journal_fd_ = -1;
}

}  // namespace platform::rename_batch
