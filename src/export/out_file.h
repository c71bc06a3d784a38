// A file the export writes through a buffer of its own size, that knows its offset (the ZIP writer patches
// headers behind it) and that is forced to the disk before it is closed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvix::export_ {

class OutFile {
public:
    // Takes an open descriptor; closes it when destroyed unless close() already did.
    OutFile(int fd, std::size_t buffer_size);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Every failure is the system's error text, for the caller's "Erreur pendant l'export : {e}".
    Result<void> write(std::string_view bytes);
    Result<void> flush();
    // Writes at a place already flushed; the buffered tail is untouched.
    Result<void> patch(std::uint64_t offset, std::string_view bytes);
    // Flushes, forces the contents to the disk and closes.
    Result<void> sync_and_close();
    std::uint64_t offset() const { return flushed_ + buffer_.size(); }

private:
    int fd_;
    std::size_t capacity_;
    std::string buffer_;
    std::uint64_t flushed_ = 0;
};

}  // namespace tolvix::export_
