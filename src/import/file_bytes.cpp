/*
 * Reads a whole file into a string through POSIX calls. Each failure path closes the descriptor if
 * it was opened and turns the errno value into the translated message built by failure.
 */
#include "import/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "i18n/i18n.h"

namespace tolvix::import {

std::string out_of_memory_error(std::string_view label) {
    return i18n::say("Lecture de « {label} » impossible : {e}",
                     {{"label", label}, {"e", i18n::say("mémoire insuffisante")}});
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::string_view label) {
    auto failure = [&](int err) {
        return fail(i18n::say("Lecture de « {label} » impossible : {e}",
                              {{"label", label}, {"e", std::system_category().message(err)}}));
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return failure(err);
    }
    // Opening a directory read-only succeeds, so it is turned away here with the error that read
    // would give.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failure(EISDIR);
    }
    std::string bytes;
    // The size is only a hint: the loop reads to end of file, so a file that grows or reports size
    // 0 is still read whole.
    bytes.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return failure(err);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace tolvix::import
