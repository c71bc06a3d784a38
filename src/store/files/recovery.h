// Work copies left behind by a crash: their sidecar is no longer locked by any running process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"

namespace tolvix::files {

struct WorkInfo {
    std::optional<std::string> source;
    std::uint32_t pid = 0;
    // The file as the copy last read or wrote it; none in a sidecar that does not say.
    std::optional<store::FileStamp> stamp;
};

// The record the page receives for each recovery copy.
using OrphanCopy = tolvix::OrphanCopy;

// An object ({"source", "pid", "stamp"}, other keys skipped; a stamp not of its form counts as none) or the
// array [source, pid].
std::optional<WorkInfo> parse_work_info(std::string_view text);
std::vector<OrphanCopy> list_orphans(const std::filesystem::path& work_folder);
Result<std::filesystem::path> recovery_copy_path(const std::filesystem::path& work_folder, std::string_view id);
// Refuses a copy whose sidecar is still locked: it belongs to a live campaign, possibly this process's own.
Result<store::CampaignDoc> recover_document(const std::filesystem::path& work_folder, std::string_view id);
Result<void> discard_recovery(const std::filesystem::path& work_folder, std::string_view id);
std::string path_text(const std::filesystem::path& file_name);

}  // namespace tolvix::files
