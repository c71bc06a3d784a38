// What can stand where a small side file is expected: a folder, a FIFO nobody writes to, a file whose read
// fails, a huge file, a file cut short.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvix::test {

enum class SideFault { Folder, Fifo, ReadFault, Huge };

inline const char* fault_name(SideFault fault) {
    switch (fault) {
    case SideFault::Folder: return "folder";
    case SideFault::Fifo: return "fifo";
    case SideFault::ReadFault: return "read fault";
    case SideFault::Huge: return "huge";
    }
    return "?";
}

inline void make_side_fault(SideFault fault, const std::filesystem::path& path) {
    switch (fault) {
    case SideFault::Folder: std::filesystem::create_directories(path / "inside"); break;
    case SideFault::Fifo: ::mkfifo(path.c_str(), 0644); break;
    // A shared drive that drops answers the open and fails the read with EIO; so does this process's memory
    // read at address 0, and the tests run as root, where permissions stop nothing.
    case SideFault::ReadFault: std::filesystem::create_symlink("/proc/self/mem", path); break;
    // Sparse: huge to a reader, nothing on the disk.
    case SideFault::Huge:
        std::ofstream(path, std::ios::binary) << "x";
        std::filesystem::resize_file(path, 256u << 20);
        break;
    }
}

// Whether the fault shows as it should: the file opens and its read fails.
inline bool read_fails(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char c;
    bool failed = ::read(fd, &c, 1) < 0;
    ::close(fd);
    return failed;
}

}  // namespace tolvix::test
