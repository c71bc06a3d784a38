/*
 * Gathers small writes in memory and passes them in order to a descriptor it owns. flushed_ grows
 * by what the system accepts, and together with the buffered length it gives the offset. The
 * normal end is sync_and_close; the destructor only closes a descriptor still open, without
 * flushing what is buffered.
 */
#include "export/out_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvix::export_ {

namespace {

Error system_error() { return fail(std::strerror(errno)); }

}  // namespace

OutFile::OutFile(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) { buffer_.reserve(buffer_size); }

OutFile::~OutFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> OutFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= capacity_) {
        buffer_ += bytes;
        return {};
    }
    // The buffered bytes come first in the file, so they must leave before the new ones. With a
    // capacity of 8192, 8000 bytes held and 500 arriving, the 8000 go out and the 500 start the
    // next buffer.
    if (auto done = flush(); !done) return done;
    if (bytes.size() < capacity_) {
        buffer_ += bytes;
        return {};
    }
    // A piece larger than the buffer goes straight through rather than in buffer-sized copies.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        flushed_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> OutFile::flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
        // The system may take fewer bytes than asked, so the loop goes on with the rest; after
        // EINTR nothing was taken and the same call is repeated.
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        flushed_ += static_cast<std::uint64_t>(n);
    }
    buffer_.clear();
    return {};
}

Result<void> OutFile::patch(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        // pwrite leaves the descriptor's position alone, so later writes still continue at the end
        // of the file, and flushed_ does not move.
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> OutFile::sync_and_close() {
    if (auto done = flush(); !done) return done;
    if (::fsync(fd_) != 0) return system_error();
    const int fd = fd_;
    // Forgotten before the close, so that the destructor cannot close the same number again after
    // the system has given it to another file.
    fd_ = -1;
    if (::close(fd) != 0) return system_error();
    return {};
}

}  // namespace tolvix::export_
