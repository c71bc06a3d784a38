// The advisory lock file beside an open campaign file: who opened it, from which process and workstation.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// Never fails: the lock is advisory, so an unreadable or unwritable lock file gives no warning.
TakenLock take_lock(const std::filesystem::path& campaign);
// Deletes the lock file only while it still names us.
void release_lock(const std::filesystem::path& lock_path);
bool lock_is_ours(std::string_view text);
LockOwner parse_owner_text(std::string_view text);
std::string user_name();
// This application's line: "user (pid, workstation)".
std::string own_lock_line();

}  // namespace tolvix::files
