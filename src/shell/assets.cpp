/*
 * Looks up embedded files by exact path, decompresses them on request and picks a content type
 * from the extension. Decoded bytes are not cached, so each read decompresses again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tolvix::shell {

const EmbeddedFile* AssetTable::find(std::string_view path) const {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    // The pointer leads into the array the span views, not into a copy.
    return it == files_.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
    const EmbeddedFile* f = find(path);
    if (!f) return std::nullopt;
    std::string out(f->size, '\0');
    // Holds the buffer's capacity on entry and the byte count on return. A stream longer than the
    // recorded size fails in the decoder; a shorter one is caught by the comparison with f->size.
    size_t decoded = out.size();
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    if (BrotliDecoderDecompress(f->storedSize, f->data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f->size)
        return std::nullopt;
    return out;
}

std::string_view content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Case matters, and the order of the table does not: "a.json" does not end in ".js", nor does
    // "a.mjs".
    for (auto [ext, type] : kTypes)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

}  // namespace tolvix::shell
