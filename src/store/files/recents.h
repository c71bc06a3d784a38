// The recently opened campaign files ("recents.json"), most recent first.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tolvix::files {

struct Recent {
    std::string path;
    std::string openedAt;
};

struct RecentFile {
    std::string path;
    std::string fileName;
    std::string folder;
    std::string openedAt;
    bool exists = false;
};

inline constexpr std::size_t kMaxRecents = 10;

// Any fault in the file drops the whole list.
std::vector<Recent> read_recents(const std::filesystem::path& file);
// Through a temporary file renamed over the list, so that a crash never empties it; failures are ignored.
void write_recents(const std::filesystem::path& file, const std::vector<Recent>& entries);
void add_recent(const std::filesystem::path& file, const std::string& path, const std::string& opened_at);
void forget_recent(const std::filesystem::path& file, const std::string& path);
std::vector<RecentFile> recent_paths(const std::filesystem::path& file);
// Component by component, without asking the file system.
bool same_recent_path(const std::string& a, const std::string& b);

}  // namespace tolvix::files
