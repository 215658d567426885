#pragma once
// The rename of many files in one folder tree: the listing it plans from,
// the names a simple pattern gives the listed files, and the planned steps
// carried out in order, each checked and journaled first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace platform::rename_batch {

struct ListedFile {
    std::size_t folder;  // in Listing::folders
    std::string name;
    std::uint64_t device = 0, inode = 0;
};

// Every file below a folder as the folder scan of the rename sees it: the
// walk's hidden rule, links listed and never followed, packages entered.
struct Listing {
    std::vector<std::string> folders;  // each folder that holds an entry, the kernel's bytes
    std::vector<ListedFile> files;     // in the order of their Paths (the locale's collation)
    // The other names each folder holds (hidden items, folders): a new name
    // must not take them.
    std::vector<std::pair<std::size_t, std::string>> others;

    std::string path_of(const ListedFile& f) const { return folders[f.folder] + "/" + f.name; }
};

Listing list_below(TextView root);

// A pattern of {name} {ext} {n:W} and texts, cut into its pieces once.
struct Pattern {
    struct Piece {
        enum Kind { Literal, Name, Ext, Counter } kind;
        std::string text;  // a Literal's
        int width = 0;     // a Counter's padding
    };
    std::vector<Piece> pieces, pieces_without_ext;  // the latter without the dot before {ext}
    enum Case { Keep, Lower, Upper } ext_case = Keep;
};

// nil for a pattern with other tokens (dates, cameras) or braces that are
// not a token.
std::optional<Pattern> compile(std::string_view tokens, std::string_view ext_case);

// The new name of `old_name` as the number-th file.
std::string new_name(const Pattern& pattern, std::string_view old_name, std::int64_t number);

enum class Status : std::uint8_t { Ready, Unchanged, Taken, Duplicate, Refused };

struct PlannedName {
    std::string name;
    Status status;
    const char* why = "";  // for Refused
};

// The listed files in their order numbered from `start`: each one's new
// name and whether it can take it. A name held by something that stays, or
// given to an earlier file, leaves the file as it is; that may make others
// stay, until nothing changes. `chained`: some file takes a name another
// one gives up, so the work needs an order.
struct Plan {
    std::vector<PlannedName> rows;
    bool chained = false;
};

Plan plan(const Listing& listing, const Pattern& pattern, std::int64_t start);

// One step: `from` renamed to `to` in a folder, after its identity is
// checked when `checked`; a step with no `to` is only that check. Steps of
// one `item` are carried out together.
struct Step {
    std::size_t folder = 0;
    std::string from, to;
    bool checked = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t item = 0;
};

// Before each rename its undo line "FOLDER/TO<TAB>FROM" (tabs, line ends
// and backslashes escaped) is appended to the journal, in one write, so a
// run cut short anywhere can be undone as far as it went.
class Runner {
public:
    Runner() = default;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner() { close(); }

    void set_journal(std::string path) { journal_path_ = std::move(path); }
    // The index of `folder` for steps; the last one added is reused.
    std::size_t folder(std::string folder);
    void add(Step step) { steps_.push_back(std::move(step)); }
    // The ready rows of a plan of the listing, a step each, in order; the
    // item of a step is its row, from 1. Without chains no new name is held
    // before its step, so undo passes over a line whose step was never
    // made: the lines of such steps are written some at a time, each before
    // its rename, and those not reached are taken back when a call ends.
    void add_planned(const Listing& listing, const Plan& plan);

    // Carries out steps until all are done, one fails, `stop()` says so or
    // `seconds` have passed (the last two at an item's end). Answers how
    // many steps are done in all.
    template <class Stop>
    std::size_t perform_for(double seconds, Stop stop) {
        const double until = now() + seconds;
        failure_.clear();
        const std::size_t first = next_;
        while (next_ < steps_.size()) {
            const Step& s = steps_[next_];
            if (next_ > first && s.item != steps_[next_ - 1].item && (stop() || now() >= until)) break;
            if (!perform(s)) break;
            ++next_;
        }
        take_back_lines_not_reached();
        return next_;
    }

    const std::string& failure() const { return failure_; }  // empty: none
    std::size_t journaled() const { return journaled_; }
    std::size_t count() const { return steps_.size(); }
    std::int64_t item_of(std::size_t step) const { return steps_[step].item; }
    void close();

private:
    static double now();
    bool fail(int error);
    bool perform(const Step& s);
    bool journal(const Step& s);
    bool open_journal();
    bool write_all(const std::string& bytes);
    bool write_ahead();
    void take_back_lines_not_reached();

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
    std::uint64_t journal_size_ = 0;
    // Lines written ahead: for steps [ahead_first_, ahead_first_ + ends.size()),
    // each line's end in the journal; announced_ of them are reached.
    bool lines_ahead_ = false;
    std::size_t ahead_first_ = 0, announced_ = 0;
    std::vector<std::uint64_t> ahead_ends_;
    std::uint64_t ahead_start_ = 0;
};

}  // namespace platform::rename_batch
