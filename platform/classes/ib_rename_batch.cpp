// IBRenameBatch: the rename's listing, plan and steps as scripts see them.
// A run of thousands costs its system calls and not a script call per step.
//
// A step handed over is (folder, from, to, identity, item): `from` and `to`
// are names in `folder`; the identity ("DEV:INO", or "") is checked first;
// a step with no `to` is only that check. A listing kept by the batch can
// be planned with a simple pattern here, and its ready rows become steps
// without being handed over. Steps of one item run together: a stop asked
// for by Ctrl-C, or the end of a slice of time, waits for the item's end; a
// failure stops at once, before the step that failed counts as done.
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/classes/platform_classes.h"
#include "platform/paths.h"
#include "platform/classes/ib_terminal.h"
#include "platform/rename_batch.h"

namespace platform::classes {

namespace {

namespace rb = platform::rename_batch;

constexpr std::size_t kStride = 5;

std::string bytes_of(const Object& o, std::string_view what) {
    if (auto bytes = o.text_bytes()) return std::string(*bytes);
    if (const Text* t = o.text_value()) return paths::to_fs(*t);
    throw Exception(kInvalidArgumentException, std::string("addSteps: ") + std::string(what) + " is not a text");
}

// "DEV:INO", as the script's own listing writes identities.
std::string_view identity_text(char (&room)[48], std::uint64_t device, std::uint64_t inode) {
    const auto first = std::to_chars(room, room + 20, device);
    *first.ptr = ':';
    const auto second = std::to_chars(first.ptr + 1, room + 42, inode);
    return {room, std::size_t(second.ptr - room)};
}

// The files in runs of one folder: the folder, the run's length, then name,
// Path and identity of each file; and folder and name of each other entry.
Object rows_of(const rb::Listing& listing) {
    std::vector<Object> rows;
    rows.reserve(listing.files.size() * 3 + 2);
    char id[48];
    const auto& files = listing.files;
    for (std::size_t at = 0; at < files.size();) {
        const std::size_t run_folder = files[at].folder;
        std::size_t end = at + 1;
        while (end < files.size() && files[end].folder == run_folder) ++end;
        rows.push_back(Object::text_from_bytes(listing.folders[run_folder]));
        rows.push_back(Object::integer(std::int64_t(end - at)));
        for (; at < end; ++at) {
            const rb::ListedFile& f = files[at];
            rows.push_back(Object::text_from_bytes(f.name));
            rows.push_back(Object::text_from_bytes(listing.path_of(f)));
            rows.push_back(Object::text_from_bytes(identity_text(id, f.device, f.inode)));
        }
    }
    std::vector<Object> rest;
    rest.reserve(listing.others.size() * 2);
    for (const auto& [folder, name] : listing.others) {
        rest.push_back(Object::text_from_bytes(listing.folders[folder]));
        rest.push_back(Object::text_from_bytes(name));
    }
    return Object::array({Object::array(std::move(rows)), Object::array(std::move(rest))});
}

Object files_below(const Text& folder) { return rows_of(rb::list_below(folder)); }

constexpr const char* kStatusWords[] = {"ready", "unchanged", "taken", "duplicate", "refused"};

class RenameBatch : public Instance {
public:
    using Instance::Instance;

    // As filesBelow:, and kept for planPattern:start:extCase:.
    Object list_below(const Text& folder) {
        listing_ = rb::list_below(folder);
        plan_.reset();
        return rows_of(*listing_);
    }

    // The kept listing planned with a pattern of {name} {ext} {n:W}: the new
    // names, the statuses and the reasons of refusals, row by row, and
    // whether some file takes a name another gives up. nil for another
    // pattern, or without a listing.
    Object plan_pattern(const Text& tokens, double start, const Text& ext_case) {
        if (!listing_) return {};
        const auto pattern = rb::compile(paths::to_fs(tokens), paths::to_fs(ext_case));
        if (!pattern) return {};
        plan_ = rb::plan(*listing_, *pattern, std::int64_t(start));
        std::vector<Object> names, statuses, whys;
        names.reserve(plan_->rows.size());
        statuses.reserve(plan_->rows.size());
        whys.reserve(plan_->rows.size());
        const Object words[] = {Object::text(kStatusWords[0]), Object::text(kStatusWords[1]), Object::text(kStatusWords[2]),
                                Object::text(kStatusWords[3]), Object::text(kStatusWords[4])};
        const Object none = Object::boolean(false);
        for (const rb::PlannedName& row : plan_->rows) {
            names.push_back(Object::text_from_bytes(row.name));
            statuses.push_back(words[int(row.status)]);
            whys.push_back(row.status == rb::Status::Refused ? Object::text(row.why) : none);
        }
        return Object::array({Object::array(std::move(names)), Object::array(std::move(statuses)),
                              Object::array(std::move(whys)), Object::boolean(plan_->chained)});
    }

    // The ready rows of the plan above as steps, each checked against the
    // listing's identity; answers the steps in all.
    std::int64_t add_planned_steps() {
        if (!listing_ || !plan_) throw Exception(kInvalidArgumentException, "addPlannedSteps: no plan was made");
        runner_.add_planned(*listing_, *plan_);
        return std::int64_t(runner_.count());
    }

    void set_journal(const SystemPath& path) { runner_.set_journal(std::string(path.bytes())); }

    void add_steps(const Object& list) {
        const ArrayValue* array = list.as<ArrayValue>();
        if (!array || array->items.size() % kStride != 0)
            throw Exception(kInvalidArgumentException, "addSteps: needs folder, from, to, identity and item per step");
        const auto& items = array->items;
        for (std::size_t k = 0; k < items.size(); k += kStride) {
            rb::Step s;
            s.folder = runner_.folder(bytes_of(items[k], "a folder"));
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
            if (!item || !item->as_int64(n)) throw Exception(kInvalidArgumentException, "addSteps: an item is not a number");
            s.item = n;
            runner_.add(std::move(s));
        }
    }

    // Carries out steps until all are done, one fails, Ctrl-C was pressed or
    // `seconds` have passed (the last two at an item's end). Answers how
    // many steps are done in all.
    std::int64_t perform_for(double seconds) {
        return std::int64_t(runner_.perform_for(seconds, [] { return interrupt_requested(); }));
    }

    std::optional<Text> failure() {
        if (runner_.failure().empty()) return std::nullopt;
        return paths::from_fs(runner_.failure());
    }
    std::int64_t journaled() { return std::int64_t(runner_.journaled()); }
    std::int64_t count() { return std::int64_t(runner_.count()); }
    void close() { runner_.close(); }

private:
    rb::Runner runner_;
    std::optional<rb::Listing> listing_;
    std::optional<rb::Plan> plan_;
};

}  // namespace

void register_ib_rename_batch(Runtime& rt) {
    Class& c = rt.define_class("IBRenameBatch");
    c.allocate = [](const Class& cls) { return Object(std::make_shared<RenameBatch>(cls)); };
    c.add(class_op("filesBelow:", &files_below));
    c.add(instance_op("listBelow:", &RenameBatch::list_below));
    c.add(instance_op("planPattern:start:extCase:", &RenameBatch::plan_pattern));
    c.add(instance_op("addPlannedSteps", &RenameBatch::add_planned_steps));
    c.add(instance_op("setJournal:", &RenameBatch::set_journal));
    c.add(instance_op("addSteps:", &RenameBatch::add_steps));
    c.add(instance_op("performFor:", &RenameBatch::perform_for));
    c.add(instance_op("failure", &RenameBatch::failure));
    c.add(instance_op("journaled", &RenameBatch::journaled));
    c.add(instance_op("count", &RenameBatch::count));
    c.add(instance_op("close", &RenameBatch::close));
}

}  // namespace platform::classes
