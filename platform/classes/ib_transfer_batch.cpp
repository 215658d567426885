#include "platform/classes/ib_transfer_batch.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/file_manager.h"
#include "platform/job_queue.h"

namespace platform {

namespace {

constexpr const char* kSelector = "copyRows:";
// Workers run at most this many rows ahead of what the script was handed:
// a stop then leaves little done beyond it. File systems gain little from
// more workers than these.
constexpr std::size_t kAhead = 16;
constexpr unsigned kMostWorkers = 8;

[[noreturn]] void bad_rows(const std::string& what) {
    throw Exception(kInvalidArgumentException, std::string(kSelector) + " " + what);
}

std::string fs_bytes(const Object& o) { return require_path_bytes(o, kSelector); }

struct Row {
    std::string source, target, folder;  // folder: the target's
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> new_folders;  // outermost first
};

enum class Outcome : unsigned char { Pending, Copied, NotPlanned, Failed };

struct Result {
    Outcome outcome = Outcome::Pending;
    int error = 0;
    std::string folder;  // the folder that could not be made
};

// "DEV:INO", as the scripts write an item's identity.
bool parse_identity(std::string_view id, dev_t& device, ino_t& inode) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return false;
    std::uint64_t d = 0, i = 0;
    const char* end = id.data() + id.size();
    if (std::from_chars(id.data(), id.data() + colon, d).ptr != id.data() + colon) return false;
    if (std::from_chars(id.data() + colon + 1, end, i).ptr != end) return false;
    device = dev_t(d);
    inode = ino_t(i);
    return true;
}

Row row_from(const Object& o) {
    const auto* fields = o.as<ArrayValue>();
    if (!fields || fields->items.size() < 3) bad_rows("a row is { source, target, identity, folders... }");
    Row row;
    row.source = fs_bytes(fields->items[0]);
    row.target = fs_bytes(fields->items[1]);
    const std::string id = fs_bytes(fields->items[2]);
    const auto slash = row.target.rfind('/');
    if (row.source.empty() || slash == std::string::npos || slash == 0 || slash + 1 == row.target.size() ||
        !parse_identity(id, row.device, row.inode))
        bad_rows("a row needs a source, a whole target Path and an identity");
    row.folder = row.target.substr(0, slash);
    for (std::size_t k = 3; k < fields->items.size(); ++k) row.new_folders.push_back(fs_bytes(fields->items[k]));
    return row;
}

class TransferBatch : public Instance {
public:
    using Instance::Instance;
    ~TransferBatch() override {
        cancel();
        for (auto& t : threads_) t.join();
    }

    // rows: { source, target, "DEV:INO", folder to make... } each. Starts
    // the copies at once; a batch is started once.
    void copy_rows(const Object& list) {
        const auto* array = list.as<ArrayValue>();
        if (!array) bad_rows("the rows must be an array");
        std::lock_guard lock(mutex_);
        if (started_) bad_rows("the batch was started already");
        started_ = true;
        rows_.reserve(array->items.size());
        for (const Object& o : array->items) rows_.push_back(row_from(o));
        results_.resize(rows_.size());
        end_ = rows_.size();
        const unsigned workers = unsigned(std::min<std::size_t>({job_queue::available_cores(), kMostWorkers, rows_.size()}));
        try {
            for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
        } catch (...) {
            // Without threads the rows are copied as they are asked for.
        }
    }

    // The results of the next rows, in order, at least one: true when
    // copied; false when the source is no longer the item planned; "" when
    // not tried (the disk was full before it); else { reason, folder } with
    // the folder that could not be made, if that was why. nil once every
    // row was handed over, or every row started before a cancel or a full
    // disk. While the next result is not there, the loop's events run.
    Object results() {
        std::unique_lock lock(mutex_);
        while (delivered_ < end_ && results_[delivered_].outcome == Outcome::Pending) {
            if (threads_.empty() && next_ == delivered_) {
                run_next(lock);
                continue;
            }
            waiting_ = true;
            lock.unlock();
            g_main_context_iteration(nullptr, TRUE);
            lock.lock();
            waiting_ = false;
        }
        if (delivered_ >= end_) return {};
        std::vector<Object> out;
        while (delivered_ < end_ && results_[delivered_].outcome != Outcome::Pending) {
            out.push_back(result_object(results_[delivered_]));
            results_[delivered_] = Result{Outcome::Copied, 0, {}};  // frees the folder text
            ++delivered_;
        }
        room_.notify_all();
        return Object::array(std::move(out));
    }

    // Rows not started yet are never started; the ones running finish and
    // are still handed over.
    void cancel() {
        std::lock_guard lock(mutex_);
        end_ = std::min(end_, next_);
        room_.notify_all();
    }

private:
    Object result_object(const Result& r) {
        switch (r.outcome) {
            case Outcome::Copied: return Object::boolean(true);
            case Outcome::NotPlanned: return Object::boolean(false);
            default: break;
        }
        // After the first full-disk failure the others of its kind left
        // nothing behind: they count as not tried.
        if (r.error == ENOSPC) {
            if (disk_full_) return Object::text(std::string_view());
            disk_full_ = true;
        }
        std::vector<Object> failure{Object::text(std::string_view(std::strerror(r.error)))};
        if (!r.folder.empty()) failure.push_back(Object::text_from_bytes(r.folder));
        return Object::array(std::move(failure));
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            room_.wait(lock, [&] { return next_ >= end_ || next_ < delivered_ + kAhead; });
            if (next_ >= end_) return;
            run_next(lock);
        }
    }

    // Runs row next_ with the lock released; its result goes to its slot.
    void run_next(std::unique_lock<std::mutex>& lock) {
        const std::size_t i = next_++;
        ++active_;
        lock.unlock();
        Result r = run(rows_[i]);
        lock.lock();
        if (full(r) && !disk_full_seen_) {
            // No row starts after a full disk. The copies running beside this
            // one may have taken the room it needed: the rows that failed so
            // are tried again, one at a time and in order, until one fails
            // alone.
            end_ = std::min(end_, next_);
            room_.notify_all();
            retries_.insert(i);
            retry_turn_.notify_all();
            retry_turn_.wait(lock, [&] { return disk_full_seen_ || (active_ == retries_.size() && *retries_.begin() == i); });
            if (!disk_full_seen_) {
                lock.unlock();
                r = run(rows_[i]);
                lock.lock();
                disk_full_seen_ = full(r);
            }
            retries_.erase(i);
        }
        --active_;
        retry_turn_.notify_all();
        results_[i] = std::move(r);
        if (waiting_ && i == delivered_) g_main_context_wakeup(nullptr);
    }

    static bool full(const Result& r) { return r.outcome == Outcome::Failed && r.error == ENOSPC; }

    Result run(const Row& row) {
        Result r;
        r.outcome = Outcome::Failed;
        // The source opened is the one checked: it must be the planned item
        // itself, not what a link or a swapped folder now leads to.
        const int in = ::open(row.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) r.outcome = Outcome::NotPlanned;
            r.error = errno;
            return r;
        }
        struct stat st;
        if (::fstat(in, &st) != 0) {
            r.error = errno;
        } else if (!S_ISREG(st.st_mode) || st.st_dev != row.device || st.st_ino != row.inode) {
            r.outcome = Outcome::NotPlanned;
        } else if (make_folders(row, r)) {
            if (file_manager::copy_open_file(in, st, row.folder, row.target)) r.outcome = Outcome::Copied;
            else r.error = errno;
        }
        ::close(in);
        return r;
    }

    // The row's new folders, each made once for the whole batch: the rows
    // of one day run side by side and would all try.
    bool make_folders(const Row& row, Result& r) {
        if (row.new_folders.empty()) return true;
        std::lock_guard lock(folders_mutex_);
        for (const std::string& f : row.new_folders) {
            if (made_.count(f)) continue;
            if (!file_manager::make_folder(f)) {
                r.error = errno;
                r.folder = f;
                return false;
            }
            made_.insert(f);
        }
        return true;
    }

    std::vector<Row> rows_;
    std::vector<Result> results_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t next_ = 0;       // the next row to start
    std::size_t delivered_ = 0;  // rows handed to the script
    std::size_t end_ = 0;        // rows that will run: all, or those started before a stop
    bool started_ = false;
    bool waiting_ = false;  // the script waits for row delivered_
    bool disk_full_ = false;       // a full disk was reported to the script
    bool disk_full_seen_ = false;  // a row failed for want of room with no other running
    std::size_t active_ = 0;       // rows running, or waiting to be tried again
    std::set<std::size_t> retries_;
    std::condition_variable retry_turn_;
    std::mutex folders_mutex_;
    std::unordered_set<std::string> made_;
    std::vector<std::thread> threads_;
};

}  // namespace

void register_transfer_batch_class(Runtime& rt) {
    Class& c = rt.define_class("IBTransferBatch");
    c.allocate = [](const Class& cls) { return Object(std::make_shared<TransferBatch>(cls)); };
    c.add(instance_op("copyRows:", &TransferBatch::copy_rows));
    c.add(instance_op("results", &TransferBatch::results));
    c.add(instance_op("cancel", &TransferBatch::cancel));
}

}  // namespace platform
