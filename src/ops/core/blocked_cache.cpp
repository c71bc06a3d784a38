#include "ops/core/blocked_cache.h"

#include <mutex>
#include <utility>

namespace tolvix::api {

namespace {

struct Cache {
    std::mutex mutex;
    std::optional<store::BlockedNumbers> numbers;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

void cache_blocked_numbers(std::optional<store::BlockedNumbers> numbers) {
    std::optional<store::BlockedNumbers> old;
    {
        std::lock_guard lock(cache().mutex);
        old = std::exchange(cache().numbers, std::move(numbers));
    }
    // A large set is freed outside the lock.
}

void with_blocked_numbers(const std::function<void(const store::BlockedNumbers*)>& reader) {
    std::lock_guard lock(cache().mutex);
    reader(cache().numbers ? &*cache().numbers : nullptr);
}

}  // namespace tolvix::api
