// The page's files, compiled into the executable Brotli-compressed and decoded when served.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvix::shell {

struct EmbeddedFile {
    std::string_view path;  // "/" + path inside the page's build output
    const unsigned char* data;
    std::size_t storedSize;
    std::size_t size;  // decoded
};

class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedFile> files = {}) : files_(files) {}
    const EmbeddedFile* find(std::string_view path) const;
    // The decoded bytes; none for a path outside the table (and for damaged data, which a build never makes).
    std::optional<std::string> read(std::string_view path) const;
    std::span<const EmbeddedFile> files() const { return files_; }

private:
    std::span<const EmbeddedFile> files_;
};

// By extension; unknown ones are served as bytes.
std::string_view content_type(std::string_view path);

// The table generated from the page's build.
std::span<const EmbeddedFile> embedded_files();

}  // namespace tolvix::shell
