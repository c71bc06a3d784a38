// Reading back what an export wrote: a file's bytes, and one entry of a ZIP archive through libzip, a reader
// that is not ours.
#pragma once
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolvix::test {

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ZipEntries {
    std::vector<std::string> names;
    std::optional<std::string> error;
};

inline ZipEntries zip_names(const std::filesystem::path& path) {
    ZipEntries out;
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        out.error = "zip_open " + std::to_string(error);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) out.names.push_back(zip_get_name(zip, i, 0));
    zip_close(zip);
    return out;
}

// With ZIP_FL_COMPRESSED, the entry's bytes as stored.
inline std::optional<std::string> zip_entry(const std::filesystem::path& path, const std::string& name, zip_flags_t flags = 0) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) return std::nullopt;
    std::optional<std::string> out;
    zip_stat_t st;
    if (zip_stat(zip, name.c_str(), 0, &st) == 0) {
        if (zip_file_t* file = zip_fopen(zip, name.c_str(), flags)) {
            const zip_uint64_t size = flags & ZIP_FL_COMPRESSED ? st.comp_size : st.size;
            std::string bytes(size, '\0');
            // libzip checks the CRC once the whole entry is read.
            if (zip_fread(file, bytes.data(), size) == static_cast<zip_int64_t>(size) && zip_fclose(file) == 0)
                out = std::move(bytes);
        }
    }
    zip_discard(zip);
    return out;
}

}  // namespace tolvix::test
