// Brings an account's local copy of both lists up to date with the service: each list downloaded in full or
// from the highest identifier known, written in one transaction, its `state` row telling where the next
// download starts. One synchronisation per database file at a time.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "blocklists/database.h"
#include "blocklists/progress_job.h"
#include "blocklists/reply_reader.h"
#include "tolapi/api.h"

namespace tolvix::blocklists {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Download {
    Result<std::vector<SyncEntry>> entries;  // the reply read as it arrived; its error counts only once it is used
    std::optional<std::string> details;      // the header x-tolvix-details
};
Result<Download> download(const tolapi::ApiContext& context, Kind kind, std::int64_t lastid);

// true: both lists synchronised; false: another synchronisation of the same file was running, nothing done.
Result<bool> sync(const std::filesystem::path& path, const tolapi::ApiContext& context, bool force,
                  ProgressJob& progress, const Clock& now = std::chrono::system_clock::now);

}  // namespace tolvix::blocklists
