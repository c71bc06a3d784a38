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
    // The file as the copy last read or wrote it; none in a sidecar that does not say. `previous` is the file's
    // stamp before a rename over it the sidecar was written for, which may not have happened.
    std::optional<store::FileStamp> stamp;
    std::optional<store::FileStamp> previous;
    // The sidecar of a copy being made, never a campaign of its own.
    bool making = false;
};

// The record the page receives for each recovery copy.
using OrphanCopy = tolvix::OrphanCopy;

// An object ({"source", "pid", "stamp", "previous", "making"}, other keys skipped; a stamp not of its form counts
// as none) or the array [source, pid].
std::optional<WorkInfo> parse_work_info(std::string_view text);
// The copies no running process holds. Copies whose making was cut short, and copies left without any sidecar,
// are removed instead.
std::vector<OrphanCopy> list_orphans(const std::filesystem::path& work_folder);
// The copies left by processes that ended whose file is `campaign` and that hold sendings of their own that
// reached, or may have reached, recipients while the file lacks their outcome (`recipients` counts those), or
// whose pending sendings the file holds.
struct OrphanSends {
    std::filesystem::path copy;
    std::int64_t recipients = 0;
};
std::vector<OrphanSends> orphans_with_sends(const std::filesystem::path& work_folder,
                                            const std::filesystem::path& campaign);
Result<std::filesystem::path> recovery_copy_path(const std::filesystem::path& work_folder, std::string_view id);
// Refuses a copy whose sidecar is still locked: it belongs to a live campaign, possibly this process's own.
Result<store::CampaignDoc> recover_document(const std::filesystem::path& work_folder, std::string_view id);
Result<void> discard_recovery(const std::filesystem::path& work_folder, std::string_view id);
std::string path_text(const std::filesystem::path& file_name);

}  // namespace tolvix::files
