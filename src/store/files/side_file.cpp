/*
 * Reads, writes and locks small files through raw descriptors. Both the read and the write go
 * through one opener that accepts regular files alone, so the two treat a folder or a device
 * alike. The other helpers work on a descriptor or a path the caller already has, so that a file
 * can be locked, checked against its name and written without being opened again.
 */
#include "store/files/side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/campaign_doc.h"

namespace tolvix::files {
namespace {

// O_NONBLOCK: opening a FIFO would otherwise wait for a writer (or a reader) that never comes.
store::OpenFile open_regular(const std::filesystem::path& path, int flags) {
    store::OpenFile file(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so the name cannot change to
    // another file between check and use.
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return store::OpenFile();
    return file;
}

}  // namespace

std::optional<std::string> read_side_file(const std::filesystem::path& path, std::size_t limit) {
    store::OpenFile file = open_regular(path, O_RDONLY);
    if (file.fd() < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t got = ::read(file.fd(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        // The size is checked as the bytes come: a file that grows while it is read is bounded too.
        if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
        text.append(buf, static_cast<std::size_t>(got));
    }
}

bool write_side_file(const std::filesystem::path& path, std::string_view text) {
    store::OpenFile file = open_regular(path, O_WRONLY | O_CREAT);
    // O_TRUNC is left out of the open so that nothing is emptied before the type check. A write
    // that fails after this point leaves the file empty or partly written.
    if (file.fd() < 0 || ::ftruncate(file.fd(), 0) != 0) return false;
    return write_all(file.fd(), text);
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool names_same_file(int fd, const std::filesystem::path& path) {
    struct stat held {}, named {};
    // lstat does not follow links: a symlink now standing at the name counts as another file, even
    // one leading to the held file.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool lock_first_byte(int fd, bool shared) {
    struct flock lock {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // An open file description lock also conflicts between two opens within this process, and
    // closing another descriptor of the same file does not release it.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::filesystem::path through_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        // A relative target starts from the link's own folder: /a/b pointing to c gives /a/c.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace tolvix::files
