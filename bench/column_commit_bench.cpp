// A timed run: import commits that create many new columns at once (100, 400 and 1,400 by default), into new
// campaigns, with ten rows each; the time should grow with the column count, not faster.
// Usage: column_commit_bench [columns...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "import/commit.h"
#include "store/loading.h"
#include "store/undo/undo.h"

using namespace tolvix;

// Each count gets a new document, staged rows and a mapping, all made before the clock starts; the
// timed part is the undo step around import::commit_checks. A failure in the document or in the
// step ends the run with exit code 1, so a printed line is of a commit that went through.
int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<std::size_t>(std::atol(argv[i])));
    if (counts.empty()) counts = {100, 400, 1400};
    const auto dir = std::filesystem::temp_directory_path() / "tolvix-column-bench";
    // The folder is removed only at the end of a full run, so what a failed run left is cleared
    // here first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::printf("%8s %10s %14s\n", "columns", "commit s", "ms per column");
    for (std::size_t n : counts) {
        auto doc = store::create_document(dir / ("c" + std::to_string(n) + ".db"), {});
        if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 1;
        import::StagedRows staged{"Liste", {"Mobile"}, {}};
        // Targets match headers by position: entry 0 is the phone, entry i + 1 makes column "Champ
        // i". With 100 columns, that is 101 headers, 101 targets and 101 cells in each row.
        std::vector<import::Target> mapping{import::PhoneTarget{}};
        for (std::size_t i = 0; i < n; ++i) {
            staged.headers.push_back("Champ " + std::to_string(i));
            mapping.push_back(import::NewColumnTarget{"Champ " + std::to_string(i)});
        }
        for (int r = 0; r < 10; ++r) {
            // Ten distinct numbers, 0612345610 to 0612345619.
            std::vector<std::string> row{"06123456" + std::to_string(10 + r)};
            for (std::size_t i = 0; i < n; ++i) row.push_back("v" + std::to_string(i));
            staged.rows.push_back(std::move(row));
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!undo::begin_step(*doc, "l'import")) return 1;
        auto done = import::commit_checks(*doc, import::StagedSource{}, &staged, mapping);
        if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
        if (!undo::commit_step(*doc)) return 1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%8zu %10.3f %14.3f\n", n, s, s * 1000 / static_cast<double>(n));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
