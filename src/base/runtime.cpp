/*
 * Runs queued jobs on worker threads, in a pool of fixed size or in one that starts a thread when
 * too few are idle. Both take jobs in posting order and run them outside their lock through
 * run_guarded, so a throwing job leaves its worker alive. Destroying either pool first lets the
 * queue run empty. JobGroup sits on top of the growing pool and counts its own jobs, so a caller
 * can wait for just those.
 */
#include "base/runtime.h"

#include <cstdio>
#include <exception>

namespace tolvix::base {

void run_guarded(const Job& job, const FaultSink& onFault) {
    std::string fault;
    try {
        job();
        return;
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "exception inconnue";
    }
    if (onFault)
        onFault(fault);
    else
        std::fprintf(stderr, "tolvix: une tâche a échoué : %s\n", fault.c_str());
}

TaskPool::TaskPool(std::size_t threads, FaultSink onFault) : onFault_(std::move(onFault)) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    // Workers start using the mutex, queue and sink at once; threads_ is the last member declared,
    // so the others are already built.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end a worker: jobs still queued at destruction are run
            // first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        run_guarded(job, onFault_);
    }
}

BlockingPool::BlockingPool(std::chrono::milliseconds idleLifetime, FaultSink onFault)
    : idleLifetime_(idleLifetime), onFault_(std::move(onFault)) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    // The threads are detached and cannot be joined, so this count is what keeps the pool alive
    // until the last one has left.
    drained_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::post(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Idle threads outnumbering queued jobs take them; otherwise a new thread is started for this one.
    if (idle_ >= jobs_.size()) {
        ready_.notify_one();
        return;
    }
    try {
        std::thread([this] { work(); }).detach();
    } catch (...) {
        // No thread: the job is not taken, and no thread is counted that the destructor would wait for.
        jobs_.pop_back();
        throw;
    }
    // The new thread blocks on the mutex held here, so it cannot lower the count before it has
    // been raised.
    ++threads_;
}

std::size_t BlockingPool::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t BlockingPool::idle_count() {
    std::lock_guard lock(mutex_);
    return idle_;
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = ready_.wait_for(lock, idleLifetime_, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // wait_for returns the predicate's value, so a job that arrives just as the time runs
            // out is still taken.
            if (!woke) break;
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run_guarded(job, onFault_);
        // Whatever the job captured is destroyed while the lock is free; a captured object whose
        // destructor posts to this pool would otherwise deadlock.
        job = nullptr;
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) drained_.notify_all();
}

void JobGroup::run(Job job) {
    {
        std::lock_guard lock(mutex_);
        // Counted before posting, since the job may finish before post returns and a waiter must
        // not see zero in between.
        ++running_;
    }
    try {
        pool_.post([this, job = std::move(job)] {
            struct Finish {
                JobGroup& group;
                ~Finish() {
                    // Notified under the lock: once it is let go, the waiter may end the group.
                    std::lock_guard lock(group.mutex_);
                    if (--group.running_ == 0) group.done_.notify_all();
                }
            } finish{*this};
            job();
        });
    } catch (...) {
        std::lock_guard lock(mutex_);
        --running_;
        throw;
    }
}

void JobGroup::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
}

BlockingPool& helper_pool() {
    static BlockingPool pool(std::chrono::minutes(1));
    return pool;
}

}  // namespace tolvix::base
