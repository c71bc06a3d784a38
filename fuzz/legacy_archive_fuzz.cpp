// The legacy archive reader over hostile bytes: the ZIP handling, the extraction, the Jet parse in its child
// process (libmdb itself is not instrumented: its crashes land in the child, where the reader must survive them)
// and the tables' rules; or, with the selector byte 1, the decoder of the child's serialised answer alone.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "legacy/archive.h"
#include "legacy/jet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 1) {
        (void)tolvix::legacy::decode_jet(bytes);
        return 0;
    }
    static const std::filesystem::path folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("tolvix-legacy-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    // A non-ZIP input is opened in place: it has to be on disk.
    const auto path = folder / "input.sms";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    auto reader = [](const std::filesystem::path& p, const std::vector<std::string>& wanted,
                     const tolvix::legacy::JetLimits&) {
        tolvix::legacy::JetLimits tight;
        tight.wall_seconds = 20;
        tight.cpu_seconds = 10;
        return tolvix::legacy::read_jet(p, wanted, tight);
    };
    (void)tolvix::legacy::read_archive_bytes(std::move(bytes), path, folder / "work", reader);
    // Nothing extracted may stay behind.
    std::error_code ignored;
    if (!std::filesystem::is_empty(folder / "work", ignored) && !ignored) __builtin_trap();
    return 0;
}
