#pragma once
// Work spread over the machine's cores, with the results handed back to the
// thread that owns the main loop. Jobs run on worker threads; the main
// thread only adds jobs and collects them once they have ended, running the
// loop's pending events while it waits so that windows stay responsive.
//
// Large images cost memory while they are decoded: each job says what it
// expects to need, and a job only starts while the jobs in flight leave room
// for it in the budget (one job always may, however large).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::job_queue {

class Job {
public:
    virtual ~Job() = default;
    // Runs on a worker before the job is admitted: the bytes it will hold
    // while it runs.
    virtual std::uint64_t estimated_memory() = 0;
    // Runs on a worker once admitted.
    virtual void run() = 0;
};

struct Limits {
    unsigned workers = 0;             // 0: one per core available to the process
    std::uint64_t memory_budget = 0;  // 0: half of the memory available now
};

class JobQueue {
public:
    explicit JobQueue(Limits limits = {});
    ~JobQueue();  // drops what has not started and waits for what runs
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Jobs run in the order they were added. Adding after start() is allowed.
    void add(std::unique_ptr<Job> job);
    void start();
    // Blocks until a job has ended and answers it, or answers nullptr once
    // every job has ended (or was dropped). Starts the queue if need be.
    std::unique_ptr<Job> next_finished();
    // Jobs that have not started are dropped; running ones finish.
    void cancel();
    std::size_t count() const;

    unsigned workers() const { return limits_.workers; }
    std::uint64_t memory_budget() const { return limits_.memory_budget; }
    // The most memory that admitted jobs held at one time, by their estimates.
    std::uint64_t peak_admitted_memory() const;

    // Drops what has not started, waits for what runs, ends the workers.
    void stop();

private:
    friend class WaitingForDisk;
    void work();
    bool finished_locked() const;
    void begin_waiting();
    void end_waiting();

    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> pending_;
    std::deque<std::unique_ptr<Job>> finished_;
    std::size_t added_ = 0;
    std::size_t active_ = 0;  // taken by a worker: being estimated, waiting for room, or running
    std::uint64_t admitted_memory_ = 0;
    std::size_t admitted_jobs_ = 0;
    std::uint64_t peak_memory_ = 0;
    unsigned idle_workers_ = 0;
    unsigned waiting_workers_ = 0;  // inside a WaitingForDisk
    bool started_ = false;
    bool cancelled_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class JobQueue;

// Marks a stretch of a job's run() in which it waits for the disk rather
// than computes (a flush to storage, say): its worker's core is free, so
// another job may start meanwhile, up to twice as many workers as allowed.
// Does nothing outside a job.
class WaitingForDisk {
public:
    WaitingForDisk();
    ~WaitingForDisk();
    WaitingForDisk(const WaitingForDisk&) = delete;
    WaitingForDisk& operator=(const WaitingForDisk&) = delete;

private:
    JobQueue* queue_;
};

// Every queue of the process stops as its destructor would: jobs that have
// not started are dropped, running ones finish, the workers end. For the
// end of the process, so that no worker still runs while the libraries'
// state is torn down; the queues stay usable for collecting results.
void stop_all();

// Cores this process may run on.
unsigned available_cores();
// MemAvailable of the system, in bytes; 0 when unknown.
std::uint64_t available_memory();

}  // namespace platform::job_queue
