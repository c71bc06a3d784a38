/*
 * Holds one account's blocked numbers behind a mutex, replaced as a whole by the loader and lent
 * to readers while the lock is held.
 */
#include "ops/core/blocked_cache.h"

#include <mutex>
#include <utility>

namespace tolvix::api {

namespace {

struct Held {
    std::string account;
    store::BlockedNumbers numbers;
};

struct Cache {
    std::mutex mutex;
    std::optional<Held> held;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

void cache_blocked_numbers(std::string_view account, std::optional<store::BlockedNumbers> numbers) {
    std::optional<Held> old;
    {
        std::lock_guard lock(cache().mutex);
        std::optional<Held> next;
        if (numbers) next = Held{std::string(account), std::move(*numbers)};
        old = std::exchange(cache().held, std::move(next));
    }
    // A large set is freed outside the lock.
}

void with_blocked_numbers(const std::optional<std::string>& account,
                          const std::function<void(const store::BlockedNumbers*)>& reader) {
    // Declared before the lock, so that another account's numbers are freed after the unlock.
    std::optional<Held> stale;
    std::unique_lock lock(cache().mutex);
    auto& held = cache().held;
    if (held && (!account || held->account != *account)) stale = std::exchange(held, std::nullopt);
    // The pointer is valid only during this call. The reader must not call back into this cache:
    // the mutex is not recursive.
    reader(held ? &held->numbers : nullptr);
    lock.unlock();
}

}  // namespace tolvix::api
