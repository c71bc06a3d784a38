/*
 * Tracks unfinished export parts by note files, so that parts left by a dead process can be
 * deleted later. note_part writes the part's path into a note and keeps it under an exclusive
 * lock, opened adds the part's device and inode, and the PartNote's end removes the note. The
 * system drops the lock when the process dies, so remove_left_parts takes an unlocked note as left
 * over. The notes folder has to be set first, or note_part makes no note.
 */
#include "platform/part_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvix::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotePrefix = "export-";

std::mutex gFolderMutex;
fs::path gFolder;

// Returns a copy, so the path stays valid after the lock is released.
fs::path notes_folder() {
    std::lock_guard lock(gFolderMutex);
    return gFolder;
}

// write may accept fewer bytes than asked, so the loop goes on with the rest. After a false
// return, part of the text may already be in the file.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) return {};  // no note is this long: not one of ours
    }
    return text;
}

// A note's text: the part's path, a NUL, then "<device> <inode>" once the part is open.
struct Noted {
    fs::path part;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};

// "/d/.a.part", a NUL and "2049 77" give the path and the identity {2049, 77}; with nothing after
// the NUL the path comes back alone. Without a NUL, or with an empty path, it is no note.
std::optional<Noted> read_note(std::string_view text) {
    auto nul = text.find('\0');
    if (nul == std::string_view::npos || nul == 0) return std::nullopt;
    Noted noted{fs::path(std::string(text.substr(0, nul))), std::nullopt};
    std::string_view rest = text.substr(nul + 1);
    std::uint64_t device = 0, inode = 0;
    auto space = rest.find(' ');
    if (space != std::string_view::npos) {
        auto d = std::from_chars(rest.data(), rest.data() + space, device);
        auto i = std::from_chars(rest.data() + space + 1, rest.data() + rest.size(), inode);
        // Each number must fill its side of the space: "2049 77x" keeps the path but yields no
        // identity, and the sweep then leaves the part alone.
        if (d.ec == std::errc() && i.ec == std::errc() && d.ptr == rest.data() + space && i.ptr == rest.data() + rest.size())
            noted.identity = std::pair{device, inode};
    }
    return noted;
}

// Keeps a note from getting a file of another kind deleted. The length asks for something between
// the dot and ".part": ".a.part" passes, "..part" has only 6 characters and does not.
bool part_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 6 && name.front() == '.' && name.ends_with(".part");
}

}  // namespace

void set_part_notes_folder(fs::path folder) {
    std::lock_guard lock(gFolderMutex);
    gFolder = std::move(folder);
}

// The source is left with an empty path and -1, so its destructor neither removes the note nor
// closes the descriptor.
PartNote::PartNote(PartNote&& other) noexcept
    : note_(std::exchange(other.note_, {})), lockFd_(std::exchange(other.lockFd_, -1)) {}

PartNote::~PartNote() {
    // Removed while still locked, so that no sweep ever finds it free with its part still there.
    if (!note_.empty()) ::unlink(note_.c_str());
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Appends right after the NUL, where note_part left the descriptor. Call it once: a second pair
// would make the identity unreadable.
void PartNote::opened(int fd) {
    struct stat st {};
    if (lockFd_ < 0 || ::fstat(fd, &st) != 0) return;
    write_all(lockFd_, std::to_string(static_cast<std::uint64_t>(st.st_dev)) + " " +
                           std::to_string(static_cast<std::uint64_t>(st.st_ino)));
    ::fsync(lockFd_);
}

std::optional<PartNote> note_part(const fs::path& part) {
    const fs::path folder = notes_folder();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    // A failure here shows up at mkostemp, as the next call overwrites ec.
    fs::create_directories(folder, ec);
    // The sweep may run from another working directory, so a relative path would be of no use in
    // the note.
    const fs::path absolute = fs::absolute(part, ec);
    if (ec) return std::nullopt;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Built anew on each attempt, because mkostemp replaces the X's with the name it chose.
        std::string pattern = (folder / (std::string(kNotePrefix) + "XXXXXX")).string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            ::unlink(pattern.c_str());
            return std::nullopt;
        }
        // A sweep may have taken the empty note between its making and its lock, and removed it.
        struct stat st {};
        // A link count of 0 means the name is gone: a lock on that file would be seen by no sweep,
        // so another note is made.
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        // From here the PartNote owns file and descriptor, so a failed write below cleans up both.
        PartNote note(pattern, fd);
        const std::string text = absolute.string() + '\0';
        if (!write_all(fd, text)) return std::nullopt;
        return note;
    }
    return std::nullopt;
}

// Works in two passes: the first locks the free notes and collects the paths held by live exports,
// the second deletes. In a single pass, a dead note could remove a part before the live note for
// the same path was met.
std::size_t remove_left_parts(const fs::path& folder) {
    struct Left {
        fs::path note;
        // Stays open until the second pass is done with the note, which keeps it locked.
        int fd;
        Noted noted;
    };
    std::vector<Left> left;
    std::set<fs::path> held;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!path.filename().string().starts_with(kNotePrefix)) continue;
        // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that never comes, and hold the start.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            continue;
        }
        // Read before the lock is tried, since a note locked by a live export must give its path
        // too.
        auto noted = read_note(read_all(fd));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // An export under way: its part is its own, whatever a dead note says of the same path.
            if (noted) held.insert(noted->part);
            ::close(fd);
            continue;
        }
        if (!noted) {
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        left.push_back({path, fd, std::move(*noted)});
    }
    std::size_t removed = 0;
    for (Left& l : left) {
        struct stat st {};
        const Noted& n = l.noted;
        // A newer file may stand at the same path, so device and inode must match as well as the
        // name; lstat keeps a symbolic link from being followed. Whatever the outcome, the note
        // goes, so a part kept here is not tried again through it.
        if (n.identity && !held.contains(n.part) && part_name(n.part) && ::lstat(n.part.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_dev) == n.identity->first &&
            static_cast<std::uint64_t>(st.st_ino) == n.identity->second && ::unlink(n.part.c_str()) == 0)
            ++removed;
        ::unlink(l.note.c_str());
        ::close(l.fd);
    }
    return removed;
}

}  // namespace tolvix::platform
