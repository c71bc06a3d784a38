// Splitting a batch of independent items over the cores this process may use, for the bulk paths (a
// campaign import, a blocklist download) whose per-item work is CPU-bound.
#pragma once
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tolvix::base {

// The cores this process may run on (a container or taskset gives fewer than the machine has).
inline std::size_t usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(from, to) over [0, count) in one contiguous range per worker, with no worker for fewer than
// `per_worker` items (below that a thread costs more than it saves). An exception of a worker is rethrown here.
template <class Work>
void on_every_core(std::size_t count, std::size_t per_worker, Work work) {
    const std::size_t workers = std::min(usable_cores(), count / per_worker + 1);
    if (workers <= 1) return work(std::size_t{0}, count);
    std::vector<std::exception_ptr> faults(workers);
    {
        std::vector<std::jthread> threads;
        const std::size_t per = (count + workers - 1) / workers;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                try {
                    work(std::min(count, w * per), std::min(count, (w + 1) * per));
                } catch (...) {
                    faults[w] = std::current_exception();
                }
            });
    }
    for (auto& fault : faults)
        if (fault) std::rethrow_exception(fault);
}

}  // namespace tolvix::base
