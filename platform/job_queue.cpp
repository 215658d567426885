#include "platform/job_queue.h"

#include <glib.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform::job_queue {

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t available_memory() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    char line[256];
    std::uint64_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024;
}

namespace {

// The live queues, for stop_all().
struct Registry {
    std::mutex mutex;
    std::vector<JobQueue*> queues;
};

Registry& registry() {
    // Never destroyed: queues may outlive the static objects.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

// The queue whose job this thread runs, for WaitingForDisk.
thread_local JobQueue* t_queue = nullptr;

WaitingForDisk::WaitingForDisk() : queue_(t_queue) {
    if (queue_) queue_->begin_waiting();
}

WaitingForDisk::~WaitingForDisk() {
    if (queue_) queue_->end_waiting();
}

void JobQueue::begin_waiting() {
    {
        std::lock_guard lock(mutex_);
        ++waiting_workers_;
        // An idle worker may take the next job now; without one, a worker
        // is added, so that the computing ones stay within the limit while
        // a few more wait.
        if (!stopping_ && !pending_.empty() && idle_workers_ == 0 && threads_.size() - waiting_workers_ < limits_.workers &&
            threads_.size() < 2 * std::size_t(limits_.workers))
            threads_.emplace_back([this] { work(); });
    }
    changed_.notify_all();
}

void JobQueue::end_waiting() {
    std::lock_guard lock(mutex_);
    --waiting_workers_;
}

void stop_all() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (JobQueue* q : r.queues) q->stop();
}

JobQueue::JobQueue(Limits limits) : limits_(limits) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.queues.push_back(this);
    }
    if (limits_.workers == 0) limits_.workers = available_cores();
    if (limits_.memory_budget == 0) {
        // Unknown memory: a budget that still lets a few camera images decode at once.
        const std::uint64_t available = available_memory();
        limits_.memory_budget = available ? available / 2 : std::uint64_t(1) << 30;
    }
}

JobQueue::~JobQueue() {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase(r.queues, this);
    }
    stop();
}

void JobQueue::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled_ = true;
        pending_.clear();
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
}

void JobQueue::add(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(mutex_);
        ++added_;
        if (cancelled_) return;
        pending_.push_back(std::move(job));
        // A job added while the queue runs gets a worker of its own if every
        // worker is busy and the limit allows one more.
        if (started_ && !stopping_ && idle_workers_ == 0 && threads_.size() - waiting_workers_ < limits_.workers &&
            threads_.size() < 2 * std::size_t(limits_.workers))
            threads_.emplace_back([this] { work(); });
    }
    changed_.notify_all();
}

void JobQueue::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    const std::size_t wanted = std::min<std::size_t>(limits_.workers, std::max<std::size_t>(1, pending_.size()));
    while (threads_.size() < wanted) threads_.emplace_back([this] { work(); });
}

void JobQueue::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    pending_.clear();
    changed_.notify_all();
    g_main_context_wakeup(nullptr);
}

std::size_t JobQueue::count() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::uint64_t JobQueue::peak_admitted_memory() const {
    std::lock_guard lock(mutex_);
    return peak_memory_;
}

bool JobQueue::finished_locked() const { return pending_.empty() && active_ == 0 && finished_.empty(); }

std::unique_ptr<Job> JobQueue::next_finished() {
    start();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!finished_.empty()) {
                auto job = std::move(finished_.front());
                finished_.pop_front();
                return job;
            }
            if (finished_locked()) return nullptr;
        }
        // Workers wake the loop when a job ends; meanwhile the loop's own
        // events (a window's redraws, a stop button) are handled.
        g_main_context_iteration(nullptr, TRUE);
    }
}

void JobQueue::work() {
    t_queue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        // No more jobs compute at once than the limit allows.
        changed_.wait(lock, [&] {
            return stopping_ || (!pending_.empty() && active_ - waiting_workers_ < limits_.workers);
        });
        --idle_workers_;
        if (stopping_) return;
        std::unique_ptr<Job> job = std::move(pending_.front());
        pending_.pop_front();
        ++active_;
        lock.unlock();
        std::uint64_t need = 0;
        try {
            need = job->estimated_memory();
        } catch (...) {
            need = 0;
        }
        lock.lock();
        // A job that does not fit waits for room; the first job in flight
        // always runs, so that an image larger than the budget still can.
        changed_.wait(lock, [&] {
            return cancelled_ || admitted_jobs_ == 0 || admitted_memory_ + need <= limits_.memory_budget;
        });
        if (cancelled_) {
            --active_;
            lock.unlock();
            job.reset();
            lock.lock();
            changed_.notify_all();
            g_main_context_wakeup(nullptr);
            continue;
        }
        admitted_memory_ += need;
        ++admitted_jobs_;
        peak_memory_ = std::max(peak_memory_, admitted_memory_);
        lock.unlock();
        try {
            job->run();
        } catch (...) {
            // A job reports its own failures; nothing may escape a worker.
        }
        lock.lock();
        admitted_memory_ -= need;
        --admitted_jobs_;
        --active_;
        finished_.push_back(std::move(job));
        changed_.notify_all();
        g_main_context_wakeup(nullptr);
    }
}

}  // namespace platform::job_queue
