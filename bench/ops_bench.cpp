// The document operations' costs: a doc_call round trip through the test host's channel against the same
// operation called in-process (doc_info, and view_rows of 100 rows x 10 columns), and the summary that
// follows nearly every operation at 100,000 and 1,000,000 recipients, with its counts cached (nothing
// changed) and after a one-row change.
//   ops_bench [--testhost PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "ops/core/summary.h"
#include "ops/front.h"
#include "bench_run.h"
#include "test_host.h"

extern char** environ;

using namespace tolvix;
using bench::die;
using bench::must;

namespace {

std::string gTesthost = "build/bin/tolvix-testhost";


// One open campaign per size in a folder of its own, kept for the whole run.
struct Campaign {
    std::filesystem::path folder;
    api::DocCall call;
};

Campaign& campaign(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<Campaign>> made;
    auto& slot = made[rows];
    if (slot) return *slot;
    slot = std::make_unique<Campaign>();
    slot->folder = std::filesystem::temp_directory_path() / ("tolvix-ops-bench-" + std::to_string(rows));
    std::filesystem::remove_all(slot->folder);
    std::filesystem::create_directories(slot->folder / "work");
    slot->call.work_folder = slot->folder / "work";
    slot->call.recents_file = slot->folder / "recents.json";
    must(api::run_operation(slot->call, "doc_new", nullptr), "doc_new");
    // A new campaign has its default columns; the bench wants ten in all.
    auto info = must(api::run_operation(slot->call, "doc_info", nullptr), "doc_info");
    for (auto c = info["columns"].size(); c < 10; ++c)
        must(api::run_operation(slot->call, "column_add", api::Json{{"label", "Colonne " + std::to_string(c)}}),
             "column_add");
    {
        auto doc = api::open_doc(slot->call);
        auto& conn = (*doc)->conn;
        std::string cells, values;
        auto columns = must(api::summary_json(**doc), "summary")["columns"];
        for (const auto& column : columns) {
            cells += ", c" + std::to_string(column["id"].get<std::int64_t>());
            values += ", 'valeur ' || (i % 997)";
        }
        const std::string n = std::to_string(rows);
        if (!conn.exec("BEGIN") ||
            !conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                       ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, "
                       "updated_at" + cells + ") SELECT printf('b%020d', i), printf('06 %08d', i % (" + n +
                       " * 98 / 100)), printf('336%08d', i % (" + n + " * 98 / 100)), 'FR', i % 50 <> 0, 1, 'x', 'x'" +
                       values + " FROM n") ||
            !conn.exec("COMMIT"))
            die("rows");
    }
    must(api::run_operation(slot->call, "view_set", api::Json::parse(R"({"spec": {"search": "", "state": null,
        "highlight": null, "sortBy": null, "sortAsc": true, "finder": null}})")), "view_set");
    return *slot;
}

void BM_SummaryCountsCached(benchmark::State& state) {
    Campaign& c = campaign(state.range(0));
    for (auto _ : state) {
        auto doc = api::open_doc(c.call);
        benchmark::DoNotOptimize(must(api::summary_json(**doc), "summary"));
    }
}
BENCHMARK(BM_SummaryCountsCached)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_SummaryAfterAChange(benchmark::State& state) {
    Campaign& c = campaign(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto doc = api::open_doc(c.call);
            if (!(*doc)->conn.exec("UPDATE recipients SET c1 = 'x" + std::to_string(++i) + "' WHERE id = 7")) die("update");
        }
        state.ResumeTiming();
        auto doc = api::open_doc(c.call);
        benchmark::DoNotOptimize(must(api::summary_json(**doc), "summary"));
    }
}
BENCHMARK(BM_SummaryAfterAChange)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// In-process: the operation alone.
void BM_InProcess(benchmark::State& state, const char* cmd, const char* args) {
    Campaign& c = campaign(100);
    const auto json = api::Json::parse(args);
    for (auto _ : state) benchmark::DoNotOptimize(must(api::run_operation(c.call, cmd, json), cmd));
}
BENCHMARK_CAPTURE(BM_InProcess, doc_info, "doc_info", "{}")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InProcess, view_rows, "view_rows", R"({"offset": 0, "limit": 100})")->Unit(benchmark::kMicrosecond);

// Through the test host: the page's command over its channel, with the host's dispatcher, task and blocking
// threads, and the JSON both ways.
class Host {
public:
    Host() : host_(gTesthost) {
        api("doc_new", "{}");
        auto defaults = api::Json::parse(api("doc_info", "{}"))["value"]["columns"].size();
        for (auto c = defaults; c < 10; ++c) api("column_add", R"({"label": "Colonne )" + std::to_string(c) + "\"}");
        auto columns = api::Json::parse(api("doc_info", "{}"))["value"]["columns"];
        api::Json rows = api::Json::array();
        for (int r = 0; r < 100; ++r) {
            api::Json values = api::Json::array();
            for (const auto& column : columns) values.push_back({column["id"], "valeur " + std::to_string(r)});
            rows.push_back({{"phone", "06 12 34 56 " + std::to_string(10 + r % 90)}, {"values", values}});
        }
        api("rows_insert", api::Json{{"rows", rows}}.dump());
    }
    std::string api(const std::string& cmd, const std::string& args) { return host_.post(cmd, args); }

private:
    bench::TestHost host_;
};

void BM_ThroughTheHost(benchmark::State& state, const char* cmd, const char* args) {
    static Host host;
    for (auto _ : state) benchmark::DoNotOptimize(host.api(cmd, args));
}
BENCHMARK_CAPTURE(BM_ThroughTheHost, doc_info, "doc_info", "{}")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ThroughTheHost, view_rows, "view_rows", R"({"offset": 0, "limit": 100})")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--testhost") {
            gTesthost = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    // The in-process campaign of 100 rows mirrors the host's: ten columns, 100 rows.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
