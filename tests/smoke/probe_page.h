// The window tests' own pages: files of a folder compressed as the build compresses the application's page.
#pragma once
#include <brotli/encode.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace tolvix::test {

struct PackedPage {
    struct File {
        std::string path;
        std::vector<uint8_t> data;
        size_t size;
    };
    std::vector<File> files;
    std::vector<shell::EmbeddedFile> entries;

    // A table over the packed files: the page must outlive it.
    shell::AssetTable table() const { return shell::AssetTable(entries); }
};

inline PackedPage pack_page(const std::string& folder, const std::vector<std::string>& names) {
    PackedPage page;
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
        size_t size = out.size();
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
        out.resize(size);
        page.files.push_back({"/" + name, std::move(out), text.size()});
    }
    for (const auto& f : page.files) page.entries.push_back({f.path, f.data.data(), f.data.size(), f.size});
    return page;
}

}  // namespace tolvix::test
