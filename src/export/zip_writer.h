// A ZIP archive written front to back over zlib: whole entries for the small parts, and one streamed entry
// whose bytes are deflated as they come, so that the archive's size never decides the memory it takes.
//
// Invariants: at most one entry is open; every entry is deflated at level 6 and dated 1980-01-01 00:00:00;
// an entry's local header is written before its data and, for a streamed entry, completed in place once
// its sizes are known; sizes and offsets stay below 4 GiB (no ZIP64), beyond which writing fails.
// A streamed entry is deflated on a thread of its own, a few chunks behind the writer, so that making the
// bytes and compressing them overlap; while it is open that thread alone writes to the file, and it
// ends with the entry or with the writer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "export/out_file.h"

namespace tolvix::export_ {

class ZipWriter {
public:
    explicit ZipWriter(std::unique_ptr<OutFile> file);
    ~ZipWriter();
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;

    // The errors are the cause alone (the system's or zlib's text), for the export's own message.
    Result<void> add(std::string_view name, std::string_view content);
    Result<void> begin(std::string_view name);
    Result<void> write(std::string_view bytes);
    Result<void> end();
    // Writes the central directory, forces the file to the disk and closes it.
    Result<void> finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    class Stream;

    std::unique_ptr<OutFile> file_;
    std::unique_ptr<Stream> stream_;
    std::vector<Entry> entries_;
    std::string pending_;
};

}  // namespace tolvix::export_
