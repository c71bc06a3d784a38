// The record engine against nlohmann's own parse and dump of the same JSON text: a 1,000-row page of
// RecipientRow (view_rows) and 1,000,000 row ids (view_ids). Reading is the bridge's parse plus the reader;
// writing is the direct text writer. Rows_Answer is the road an operation's page takes to the window: the
// tree of the result, wrapped in the channel's answer and dumped, in the sorted tree (baseline) and in the
// ordered tree the channel carries. Prints each engine/baseline ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "records/codecs/all.h"

using namespace tolvix;
using namespace tolvix::records;

namespace {

constexpr auto kRows = array_of(rec<RecipientRow>);
constexpr auto kIds = array_of(i64);

std::vector<RecipientRow> make_rows() {
    std::vector<RecipientRow> rows;
    for (int i = 0; i < 1000; ++i) {
        RecipientRow r;
        r.id = 1000 + i;
        r.phone = "06 12 34 " + std::to_string(10 + i % 90) + " " + std::to_string(10 + i % 89);
        r.msisdn = "336123" + std::to_string(40000 + i);
        r.country = "FR";
        r.state = i % 17 == 0 ? "invalid" : "ok";
        if (i % 5 == 0) r.highlight = i % 10;
        if (i % 3 == 0) r.sentAt = "2026-03-01T10:00:00.000Z";
        if (i % 17 == 0) r.problem = "Numéro trop court";
        r.values = {"Dupont", "Jean-François", "Lyon", "Client fidèle depuis " + std::to_string(2000 + i % 25)};
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::int64_t> make_ids() {
    std::vector<std::int64_t> ids(1'000'000);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i * 7 + 1);
    return ids;
}

const std::vector<RecipientRow>& rows() {
    static const auto value = make_rows();
    return value;
}
const std::vector<std::int64_t>& ids() {
    static const auto value = make_ids();
    return value;
}
const std::string& rows_text() {
    static const std::string text = to_text(*write_with(kRows, rows()));
    return text;
}
const std::string& ids_text() {
    static const std::string text = to_text(*write_with(kIds, ids()));
    return text;
}

void Rows_Read_Baseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(rows_text()));
}
void Rows_Read_Engine(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = parse_json(rows_text());
        benchmark::DoNotOptimize(read_with(kRows, *tree));
    }
}
void Rows_Write_Baseline(benchmark::State& state) {
    const Json tree = Json::parse(rows_text());
    for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
}
void Rows_Write_Engine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_text_with(kRows, rows()));
}
template <class J>
void rows_answer(benchmark::State& state) {
    for (auto _ : state) {
        J answer{{"ok", true}, {"value", *write_with<decltype(kRows), J>(kRows, rows())}};
        benchmark::DoNotOptimize(answer.dump());
    }
}
void Rows_Answer_Baseline(benchmark::State& state) { rows_answer<Json>(state); }
void Rows_Answer_Engine(benchmark::State& state) { rows_answer<OrderedJson>(state); }
void Ids_Read_Baseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(ids_text()));
}
void Ids_Read_Engine(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = parse_json(ids_text());
        benchmark::DoNotOptimize(read_with(kIds, *tree));
    }
}
void Ids_Write_Baseline(benchmark::State& state) {
    const Json tree = Json::parse(ids_text());
    for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
}
void Ids_Write_Engine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_text_with(kIds, ids()));
}

BENCHMARK(Rows_Read_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows_Read_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows_Write_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows_Write_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows_Answer_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows_Answer_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ids_Read_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Ids_Read_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(Ids_Write_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Ids_Write_Engine)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* what : {"Rows_Read", "Rows_Write", "Rows_Answer", "Ids_Read", "Ids_Write"}) {
        auto base = reporter.times.find(std::string(what) + "_Baseline");
        auto engine = reporter.times.find(std::string(what) + "_Engine");
        if (base != reporter.times.end() && engine != reporter.times.end() && base->second > 0)
            std::printf("%-10s engine / nlohmann = %.2f\n", what, engine->second / base->second);
    }
    benchmark::Shutdown();
}
