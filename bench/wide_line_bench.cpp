// A timed run: the import preview of a one-line CSV of 300 MB (150 million fields), in a process of its own, its
// peak memory against the 1 GiB goal and against the file's own bytes read whole into memory, in the same run.
// Prints the median of three runs and the preview's answer, which must be the field-limit refusal.
//
//   wide_line_bench [folder]     (default: a new folder under $TMPDIR)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "import/file_bytes.h"
#include "import/preview.h"
#include "store/loading.h"

using namespace tolvix;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFields = 150'000'000;

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

Run spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) bench::die("spawn");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) bench::die("wait");
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The child: the preview as the operation runs it, on a new campaign; its answer on stderr.
int preview(const fs::path& file) {
    auto doc = store::create_document(file.parent_path() / "campagne.db", {});
    if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 2;
    auto got = import::build_preview(*doc, import::CsvSource{file, std::nullopt, std::nullopt, std::nullopt}, nullptr);
    std::fprintf(stderr, "%s\n", got ? "preview built" : got.error().c_str());
    return got ? 1 : 0;
}

// The child of the floor: the file's bytes in memory, as any reader of the whole file holds them.
int bytes_alone(const fs::path& file) {
    auto bytes = import::read_file_bytes(file, "large.csv");
    if (!bytes) return 2;
    std::fprintf(stderr, "%zu bytes\n", bytes->size());
    return 0;
}

long median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--preview") return preview(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--bytes") return bytes_alone(argv[2]);
    const fs::path folder = argc > 1 ? fs::path(argv[1])
                                     : fs::temp_directory_path() / ("wide-line-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "large.csv";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string chunk = [] {
            std::string c;
            for (int i = 0; i < 1'000'000; ++i) c += "1;";
            return c;
        }();
        for (std::size_t written = 0; written < kFields; written += 1'000'000) out << chunk;
    }
    std::printf("one line of %zu fields, %.0f MB\n", kFields, static_cast<double>(fs::file_size(file)) / 1e6);
    std::vector<long> peaks, floors;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const Run run = spawn({"wide_line_bench", "--preview", file.string()});
        if (run.status != 0) bench::die("the preview did not answer the field-limit refusal");
        peaks.push_back(run.peak_kib);
        times.push_back(run.seconds);
        const Run floor = spawn({"wide_line_bench", "--bytes", file.string()});
        if (floor.status != 0) bench::die("reading the bytes failed");
        floors.push_back(floor.peak_kib);
    }
    std::sort(times.begin(), times.end());
    const double peak = static_cast<double>(median(peaks)) / 1024, bytes = static_cast<double>(median(floors)) / 1024;
    std::printf("preview: %.2f s, peak %.0f MiB; the file's bytes alone: peak %.0f MiB\n", times[1], peak, bytes);
    std::printf("peak / 1 GiB goal: %.2fx (goal: below 1)   peak / bytes alone: %.2fx\n", peak / 1024, peak / bytes);
    fs::remove_all(folder);
    return peak < 1024 ? 0 : 1;
}
