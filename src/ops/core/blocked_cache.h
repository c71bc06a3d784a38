// The blocked numbers of the account whose blocklists were last loaded: one slot for the process. The slot
// keeps the account with its numbers, and a reader for another account (or for none, after a sign-out)
// empties it, so that rows are never marked with another account's numbers.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/blocked_numbers.h"

namespace tolvix::api {

// Replaces the slot's content; none empties it.
void cache_blocked_numbers(std::string_view account, std::optional<store::BlockedNumbers> numbers);
// Runs the reader under the cache lock with the numbers held for that account, or with none. Lock order:
// document first.
void with_blocked_numbers(const std::optional<std::string>& account,
                          const std::function<void(const store::BlockedNumbers*)>& reader);

}  // namespace tolvix::api
