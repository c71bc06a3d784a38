// The advisory lock file beside an open campaign file: who opened it, from which process and workstation.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::files {

struct LockOwner {
    std::string name;
    std::string pid;
    std::optional<std::string> workstation;
};

struct TakenLock {
    std::optional<std::filesystem::path> lock_path;
    std::optional<std::string> warning;
};

// ".~lock.<file name>#" in the campaign's folder; none for a path without a file name.
std::optional<std::filesystem::path> lock_path_for(const std::filesystem::path& campaign);
// A short exclusive hold of the campaign's lock file, taken around the comparison of the file's stamp and the
// rename over it, and around the lock file's own writing and removal: two copies then never both rename over a
// file they both read as the same. It is an open-file-description lock on the file's first byte, which a killed
// process drops with its descriptors, so a wait is never longer than another copy's rename. A lock file that
// cannot be opened (a folder nobody may write) gives no hold: the rename there fails too. `ours` writes this
// application's line into a lock file the hold had to create.
// A lock file the hold created and left empty goes with the hold: an empty one would read as another user's.
class LockFileHold {
public:
    LockFileHold() = default;
    LockFileHold(LockFileHold&&) = default;
    LockFileHold& operator=(LockFileHold&&) = default;
    ~LockFileHold();

private:
    friend Result<LockFileHold> hold_at(const std::filesystem::path& lock, bool ours, const std::string& name, bool create);
    LockFileHold(store::OpenFile file, std::filesystem::path made) : file_(std::move(file)), made_(std::move(made)) {}
    store::OpenFile file_;
    std::filesystem::path made_;  // empty unless the hold created the lock file and wrote nothing in it
};
// Fails when another holder keeps it for more than a few seconds.
Result<LockFileHold> hold_lock_file(const std::filesystem::path& campaign, bool ours);
// The same for the lock file itself; `name` is what a refusal calls it; without `create` a missing lock file
// gives no hold.
Result<LockFileHold> hold_at(const std::filesystem::path& lock, bool ours, const std::string& name, bool create = true);

// Never fails: the lock is advisory, so an unreadable or unwritable lock file gives no warning.
TakenLock take_lock(const std::filesystem::path& campaign);
// Deletes the lock file only while it still names us, under the hold.
void release_lock(const std::filesystem::path& lock_path);
bool lock_is_ours(std::string_view text);
LockOwner parse_owner_text(std::string_view text);
std::string user_name();
// This application's line: "user (pid, workstation)".
std::string own_lock_line();

}  // namespace tolvix::files
