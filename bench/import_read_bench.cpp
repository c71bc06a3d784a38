// The CSV parser against a plain memchr split of the same bytes (one pass for line ends, one for delimiters
// inside each line, no quote handling and no cell storage beyond offsets): 100,000 rows of a phone and six
// columns, some cells quoted. Prints the parser/baseline ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "import/csv.h"

namespace {

// Built once, on the first call, and shared by both benchmarks, so they read identical bytes. Each
// benchmark fetches it before its timed loop, which keeps the building out of the measurements.
const std::string& sample() {
    static const std::string text = [] {
        std::string t = "Téléphone;Nom;Prénom;Ville;Code postal;Note;Client depuis\r\n";
        for (int i = 0; i < 100'000; ++i) {
            // Every fourth row, from i = 0, has a note holding a delimiter and doubled quotes. The
            // parser must keep it as one cell, while the memchr split cuts it in two and records
            // eight cells where the parser has seven columns.
            t += "06 12 " + std::to_string(10 + i % 90) + " " + std::to_string(10 + i % 89) + " 78;Dupont" +
                 std::to_string(i) + ";Jean-François;Saint-Étienne;42000;" +
                 (i % 4 == 0 ? std::string("\"fidèle; relancer \"\"vite\"\"\"") : std::string("RAS")) + ";2019\r\n";
        }
        return t;
    }();
    return text;
}

void BM_ParseCsv(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        // The result is destroyed at the end of each iteration, so freeing the parsed rows is part
        // of the measured time.
        auto rows = tolvix::import::parse_csv(text, U';', "bench.csv");
        benchmark::DoNotOptimize(rows->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MemchrSplit(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        std::vector<std::uint64_t> ends;
        // One slot per eight bytes is enough to avoid regrowth: a data row averages about ten
        // bytes or more per recorded cell.
        ends.reserve(text.size() / 8);
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* line_end = nl ? nl : end;
            while (p < line_end) {
                const char* d = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(line_end - p)));
                const char* cell_end = d ? d : line_end;
                ends.push_back(static_cast<std::uint64_t>(cell_end - text.data()));
                p = cell_end + 1;
            }
            // Needed when the inner loop stops on line_end itself, as on an empty line: without
            // this step p would stay on the newline and the outer loop would never advance.
            p = line_end + 1;
        }
        benchmark::DoNotOptimize(ends.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the normal console output and picks out the two times by exact name, so renaming a
    // benchmark means changing the string here. Both are registered in milliseconds, which lets
    // the two adjusted times be divided directly.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.benchmark_name() == "BM_ParseCsv") parse_ = r.GetAdjustedRealTime();
            if (r.benchmark_name() == "BM_MemchrSplit") split_ = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A time still at zero means that benchmark did not report, for example because a filter
        // left it out; the ratio is then not printed.
        if (parse_ > 0 && split_ > 0) std::printf("parse_csv / memchr split: %.2fx (goal: within 2x)\n", parse_ / split_);
    }

private:
    double parse_ = 0, split_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
