// The numbers of an account's local copy as the row marking reads them.
#pragma once
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "store/blocked_numbers.h"

namespace tolvix::blocklists {

// None when the file does not exist (nothing is created) or no list was ever synchronised.
Result<std::optional<store::BlockedNumbers>> load_blocked_numbers(const std::filesystem::path& path);

}  // namespace tolvix::blocklists
