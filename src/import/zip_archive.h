// A ZIP archive opened for reading the parts of a workbook, with the guards an untrusted archive needs: entry
// names that would leave the archive are refused, and no entry may inflate beyond what its compressed size
// makes plausible. Errors are plain descriptions, for the readers' "Lecture de « {label} » impossible : {e}".
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct zip;

namespace tolvix::import {

class ZipArchive {
public:
    // Refuses what is no ZIP archive and an archive holding an entry name that leaves it ("../", "/etc", "C:").
    static Result<ZipArchive> open(const std::filesystem::path& path);
    // From bytes in memory (fuzzing, tests); `bytes` must outlive the archive.
    static Result<ZipArchive> open_bytes(std::string_view bytes);
    // The same without the name check, for a reader that goes through the entries and passes over such names
    // itself (leaves_archive) instead of refusing the whole archive.
    static Result<ZipArchive> open_bytes_listing(std::string_view bytes);
    static bool leaves_archive(std::string_view name);

    ZipArchive(ZipArchive&&) noexcept = default;
    ZipArchive& operator=(ZipArchive&&) noexcept = default;
    ~ZipArchive();

    bool has(std::string_view name) const;
    // The entry's uncompressed size as its header gives it (which may lie), when the entry exists.
    std::optional<std::uint64_t> size(std::string_view name) const;
    // Hands the entry's bytes to `sink` piece by piece while inflating; `sink` returns false to stop early.
    // Fails past the entry's size allowance, even when its header understates the size.
    Result<void> stream(std::string_view name, const std::function<bool(std::string_view)>& sink) const;
    Result<std::string> read(std::string_view name) const;

    // Entries by index, names as their raw bytes (no encoding applied), for the readers that decode names
    // themselves; locate_exact matches the whole name, letter case included.
    std::size_t count() const;
    std::optional<std::string> raw_name(std::size_t index) const;
    std::optional<std::size_t> locate_exact(std::string_view name) const;
    // As size, by index.
    std::optional<std::uint64_t> size_index(std::size_t index) const;
    // As stream, by index.
    Result<void> stream_index(std::size_t index, const std::function<bool(std::string_view)>& sink) const;

    // The most an entry may inflate to: a multiple of its compressed size (deflate reaches about 1000 to 1
    // only on degenerate content) with a floor for small entries, and never more than kMaxEntry.
    static std::uint64_t allowance(std::uint64_t compressed);
    static constexpr std::uint64_t kMaxEntry = std::uint64_t{4} << 30;
    static constexpr std::uint64_t kFloor = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMaxRatio = 250;

private:
    struct Close {
        void operator()(zip* archive) const;
    };
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    static Result<ZipArchive> checked(zip* archive);
    static Result<zip*> from_bytes(std::string_view bytes);
    std::unique_ptr<zip, Close> archive_;
};

// Resolves a part name relative to the folder of `base` ("xl/workbook.xml" + "worksheets/sheet1.xml"); an
// absolute target ("/xl/...") starts from the archive's root. Empty when it would climb above the root.
std::optional<std::string> resolve_part(std::string_view base, std::string_view target);

}  // namespace tolvix::import
