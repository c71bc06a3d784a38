// The small files kept beside campaigns and in the settings folder (lock files, recent files, work-copy
// sidecars), read and written with plain system calls: a folder, a FIFO, a read fault or a huge file in
// their place counts as no file, never as an exception or a wait.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvix::files {

// The whole content of a regular file of at most `limit` bytes; none for anything else.
std::optional<std::string> read_side_file(const std::filesystem::path& path, std::size_t limit);
// Replaces the content of a regular file, creating it if needed; false when that cannot be done.
bool write_side_file(const std::filesystem::path& path, std::string_view text);
// Writes all of `text` at the descriptor's position, through short writes and interruptions.
bool write_all(int fd, std::string_view text);

// The descriptor's file is the one the name gives now (a rename or a removal since leaves another, or none).
bool names_same_file(int fd, const std::filesystem::path& path);
// A lock on the first byte of the descriptor's file, held until it closes, taken without waiting: exclusive, or
// shared (all a descriptor opened for reading can take).
bool lock_first_byte(int fd, bool shared = false);
// The file that `path` names through its links: renaming over a link would replace the link and leave the file
// it names as it was.
std::filesystem::path through_links(std::filesystem::path path);

}  // namespace tolvix::files
