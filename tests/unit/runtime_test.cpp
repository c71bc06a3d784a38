#include "base/runtime.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <system_error>
#include <vector>

using namespace tolvix::base;
using namespace std::chrono_literals;

TEST(BlockingPool, ShortJobRunsWhileEveryThreadIsBusy) {
    BlockingPool pool;
    const int busy = static_cast<int>(std::thread::hardware_concurrency()) + 2;
    std::latch release(1);
    std::atomic<int> started{0};
    for (int i = 0; i < busy; ++i)
        pool.post([&] {
            ++started;
            release.wait();
        });
    std::promise<void> shortDone;
    pool.post([&] { shortDone.set_value(); });
    // Without growth the short job would wait behind the long ones, which only end after it.
    bool ran = shortDone.get_future().wait_for(10s) == std::future_status::ready;
    release.count_down();
    ASSERT_TRUE(ran);
    EXPECT_GE(pool.thread_count(), static_cast<size_t>(busy) + 1);
}

TEST(BlockingPool, IdleThreadsAreReused) {
    BlockingPool pool(2s);
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        pool.post([&] { done.set_value(); });
        done.get_future().wait();
        // The worker reports idle only once it is back waiting; the next job must then reuse it.
        for (int k = 0; k < 1000 && pool.idle_count() == 0; ++k) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, IdleThreadsRetire) {
    BlockingPool pool(50ms);
    std::promise<void> done;
    pool.post([&] { done.set_value(); });
    done.get_future().wait();
    for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Pools, AnEscapingExceptionReachesTheSinkAndTheWorkerLivesOn) {
    std::promise<std::string> fault;
    std::promise<void> after;
    {
        TaskPool tasks(1, [&](const std::string& e) { fault.set_value(e); });
        tasks.post([] { throw std::runtime_error("boom"); });
        tasks.post([&] { after.set_value(); });
        EXPECT_EQ(fault.get_future().get(), "boom");
        EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
    }
    std::promise<std::string> blockingFault;
    BlockingPool blocking(1s, [&](const std::string& e) { blockingFault.set_value(e); });
    blocking.post([] { throw std::logic_error("bad"); });
    EXPECT_EQ(blockingFault.get_future().get(), "bad");
}

// The jobs of a group run at once (each here waits for all the others to have started), and the group is not
// gone before the last of them, one that throws included, has ended.
TEST(JobGroup, JobsRunAtOnceAndTheGroupOutlivesThemAll) {
    BlockingPool pool(2s, [](const std::string&) {});
    constexpr int kJobs = 5;
    std::latch all_started(kJobs);
    std::atomic<int> ended{0};
    {
        JobGroup group(pool);
        for (int i = 0; i < kJobs; ++i)
            group.run([&, i] {
                all_started.arrive_and_wait();
                std::this_thread::sleep_for(20ms);
                ++ended;
                if (i == 2) throw std::runtime_error("boom");
            });
    }
    EXPECT_EQ(ended.load(), kJobs);
    JobGroup again(pool);
    again.run([&] { ++ended; });
    again.wait();
    EXPECT_EQ(ended.load(), kJobs + 1);
    EXPECT_LE(pool.thread_count(), static_cast<std::size_t>(kJobs)) << "idle threads are taken again";
}

// A thread that cannot be started leaves no job queued and no thread counted, so the pool still ends: run in
// a child whose address space has no room left for a thread's stack, once the stacks kept from threads that
// ended are taken by threads that wait.
[[noreturn]] void post_without_room() {
    std::size_t kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) kib = std::stoul(line.substr(7));
    std::optional<BlockingPool> pool(std::in_place);
    const rlimit room{(kib + 1024) * 1024, RLIM_INFINITY};
    if (kib == 0 || setrlimit(RLIMIT_AS, &room) != 0) std::_Exit(3);
    std::atomic<bool> go{false};
    std::vector<std::thread> holders;
    holders.reserve(4096);
    try {
        while (holders.size() < 4096) holders.emplace_back([&] { go.wait(false); });
    } catch (const std::system_error&) {
    }
    bool refused = false;
    try {
        pool->post([] {});
    } catch (const std::system_error&) {
        refused = true;
    }
    // A thread counted but never started would hold the pool's end for ever.
    if (pool->thread_count() != 0) std::_Exit(2);
    go = true;
    go.notify_all();
    for (auto& holder : holders) holder.join();
    pool.reset();
    std::_Exit(refused ? 0 : 1);
}

TEST(BlockingPool, AThreadThatCannotStartLeavesNothingToWaitFor) {
    EXPECT_EXIT(post_without_room(), ::testing::ExitedWithCode(0), "");
}
