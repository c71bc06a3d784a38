// The part files of the exports under way, noted where the program keeps its state, so that the start after a
// killed export removes the ".<name>.part" it left beside its target.
//
// Invariants:
// - Each export has its own note, "<folder>/export-XXXXXX", locked (flock) by the exporting process from before
//   its part file is created until after it is moved or removed; a note nobody holds is what a killed export left.
// - A note names the part's path, then its device and inode once the part is open: only the very file it
//   created is removed, never a later one at the same path, and never a path a held note names.
// - Only a regular file of this user whose name is ".<name>.part" is ever removed, and only a regular file of the
//   notes folder is read as a note: nothing there is opened in a way that could wait (a FIFO).
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>

namespace tolvix::platform {

// Where the notes go, set at start-up before any export; an empty path (the default) keeps none.
void set_part_notes_folder(std::filesystem::path folder);

// One export's note, dropped with it.
class PartNote {
public:
    PartNote(std::filesystem::path note, int lockFd) : note_(std::move(note)), lockFd_(lockFd) {}
    PartNote(PartNote&& other) noexcept;
    PartNote& operator=(PartNote&&) = delete;
    ~PartNote();
    // Adds the identity of the part file just opened as `fd`.
    void opened(int fd);

private:
    std::filesystem::path note_;
    int lockFd_ = -1;
};

// Notes the part file about to be created; none when no folder is set or the note cannot be written, in which
// case the export runs as before, unnoted.
std::optional<PartNote> note_part(const std::filesystem::path& part);

// Removes the part files that the notes nobody holds name, and those notes; gives how many parts it removed.
std::size_t remove_left_parts(const std::filesystem::path& folder);

}  // namespace tolvix::platform
