// The blocked numbers of the account whose blocklists were last loaded: one slot for the process.
#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "store/blocked_numbers.h"

namespace tolvix::api {

// Replaces the slot's content; none empties it.
void cache_blocked_numbers(std::optional<store::BlockedNumbers> numbers);
// Runs the reader under the cache lock with the numbers held, or with none. Lock order: document first.
void with_blocked_numbers(const std::function<void(const store::BlockedNumbers*)>& reader);

}  // namespace tolvix::api
