// Numbers put on a list or taken off it: on the service first, in batches of 500, then in the local copy. A
// mass removal must be confirmed with the typed count and is preceded by a CSV copy of what it removes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "blocklists/database.h"
#include "blocklists/progress_job.h"
#include "blocklists/sync.h"
#include "tolapi/api.h"

namespace tolvix::blocklists {

inline constexpr std::size_t kBatch = 500;

struct ParsedNumbers {
    std::vector<std::string> valid;     // msisdns, first occurrence kept
    std::vector<std::string> rejected;  // pieces that looked like a number and were not one
};
// Splits at tabs, line ends, "," and ";"; skips times and dates, so that an export read back gives its numbers.
ParsedNumbers parse_numbers(std::string_view text);

// The count of numbers applied; a batch the service refuses whole fails only when nothing was applied.
Result<std::uint64_t> add_remove(const tolapi::ApiContext& context, const std::filesystem::path& path, Kind kind,
                                 const std::vector<std::string>& numbers, bool adding, ProgressJob& progress,
                                 const Clock& now = std::chrono::system_clock::now);

struct Removal {
    std::uint64_t count = 0;
    std::optional<std::filesystem::path> backup;
};
// More than 10 numbers, or at least as many as the list holds, is a mass removal.
Result<Removal> remove_all(const tolapi::ApiContext& context, const std::filesystem::path& path, Kind kind,
                           const std::vector<std::string>& numbers, std::optional<std::int64_t> typed,
                           const std::filesystem::path& backups, ProgressJob& progress,
                           const Clock& now = std::chrono::system_clock::now);

}  // namespace tolvix::blocklists
