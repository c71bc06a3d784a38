// CSV records: one separator, quotes only where a field needs them (separator, quote, CR or LF inside), quotes
// doubled inside, CR LF after every record, and the same number of fields in every record. Cells are written
// as UTF-8, or in Windows-1252 with a count of the characters that had to become "?".
#pragma once
#include <cstdint>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/out_file.h"

namespace tolvix::export_ {

class CsvWriter {
public:
    // Writes the byte-order mark at once when asked.
    static Result<CsvWriter> open(int fd, char separator, bool byte_order_mark, bool windows1252);

    // The errors are the cause alone, for the export's own message.
    Result<void> write_record(std::span<const std::string_view> fields);
    // Forces the file to the disk, closes it, and answers the replaced-character count.
    Result<std::uint64_t> finish();

private:
    CsvWriter(int fd, char separator, bool windows1252);
    void append_field(std::string_view field);

    std::unique_ptr<OutFile> file_;
    char separator_;
    std::array<bool, 256> special_{};  // the bytes that make a field quoted
    bool windows1252_;
    std::uint64_t replaced_ = 0;
    std::uint64_t records_ = 0;
    std::size_t fields_ = 0;
    std::string record_;
    std::string encoded_;
};

}  // namespace tolvix::export_
