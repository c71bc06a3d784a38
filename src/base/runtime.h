// Worker threads: a fixed task pool for the asynchronous commands and a blocking pool for document
// operations that grows whenever every thread is busy, so a long send or import never delays a short call.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvix::base {

using Job = std::function<void()>;
// Called with the text of an exception that escaped a job; the job's own reply is its business.
using FaultSink = std::function<void(const std::string&)>;

class TaskPool {
public:
    explicit TaskPool(std::size_t threads, FaultSink onFault = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    void post(Job job);

private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    FaultSink onFault_;
    std::vector<std::thread> threads_;
};

class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds idleLifetime = std::chrono::seconds(10), FaultSink onFault = {});
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    void post(Job job);
    std::size_t thread_count();
    std::size_t idle_count();

private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable drained_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idleLifetime_;
    FaultSink onFault_;
};

// Jobs that run at once beside their caller, who waits for them all: the group waits for every job it started
// before it goes, whatever ends the caller's own work first. A job catches its own exceptions; one that escapes
// is the pool's to report.
class JobGroup {
public:
    explicit JobGroup(BlockingPool& pool) : pool_(pool) {}
    ~JobGroup() { wait(); }
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;
    void run(Job job);
    void wait();

private:
    BlockingPool& pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;
};

// The threads kept for the jobs of short parallel reads and requests, so that each call does not pay to start
// its own; they retire after a minute without work.
BlockingPool& helper_pool();

// Runs a job and turns an escaping exception into its text for the sink, so no worker ever dies of it.
void run_guarded(const Job& job, const FaultSink& onFault);

}  // namespace tolvix::base
