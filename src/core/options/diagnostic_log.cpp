#include "core/options/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "core/options/options.h"
#include "core/timefmt/timefmt.h"

namespace tolvix::options {

namespace {

// Size check, rotation and append form one step: two writers could otherwise both rotate, the second
// moving the fresh file over the generation the first had just kept.
std::mutex gLogMutex;

// The log names hosts, paths and outside services' errors: folders we create are the user's alone.
void make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

void write_diagnostic_log(std::string_view message) {
    if (!current().diagnosticLog) return;
    auto folder = log_dir();
    if (!folder) return;
    std::filesystem::path file = *folder / "tolvix.log";

    std::string line = timefmt::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');

    std::lock_guard lock(gLogMutex);
    make_private_folders(*folder);
    struct stat info;
    if (::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > kLogRotateBytes)
        (void)::rename(file.c_str(), (*folder / "tolvix.log.1").c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tolvix::options
