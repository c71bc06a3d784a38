// The real window with a probe page in place of the application's: it exercises the command channel,
// the access check and the navigation lock inside WebKit, and reports timings through dev_log.
#include <brotli/encode.h>
#include <glib.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.h"

using namespace tolvix;

namespace {

struct Packed {
    std::string path;
    std::vector<uint8_t> data;
    size_t size;
};

Packed pack(const std::string& folder, const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return {"/" + name, std::move(out), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
    auto start = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "probe start-epoch-ms %lld\n", static_cast<long long>(start));
    std::string folder = TOLVIX_PROBE_PAGE_DIR;
    std::vector<Packed> packed{pack(folder, "index.html"), pack(folder, "probe.js"), pack(folder, "probe.css")};
    std::vector<shell::EmbeddedFile> files;
    for (const auto& p : packed) files.push_back({p.path, p.data.data(), p.data.size(), p.size});

    // Once the loop runs, the window's start-up is done: its C locale is the one every command then meets.
    g_idle_add(
        [](gpointer) -> gboolean {
            const auto name = [](int category) {
                const char* value = std::setlocale(category, nullptr);
                return value ? value : "?";
            };
            std::fprintf(stderr, "probe locale numeric=%s ctype=%s messages=%s time=%s\n", name(LC_NUMERIC),
                         name(LC_CTYPE), name(LC_MESSAGES), name(LC_TIME));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    lib::run_window(shell::build_context(shell::AssetTable(files)), argc, argv);
}
