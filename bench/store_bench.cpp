// The store's hot paths on generated campaigns of 100,000 and 1,000,000 recipients with 10 user columns and
// 20 real sendings: phone::normalize against a plain digit loop, store::count_states against the same SQL in
// the sqlite3 command line, and a new view (quick search, sort on a user column) with a 100-row window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/columns.h"
#include "store/connection.h"
#include "store/schema/schema.h"
#include "store/states.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"

using namespace tolvix;

namespace {

// The count must agree with the names used further down: the searches and sorts name c1 and c2, so
// at least two user columns have to exist.
constexpr int kUserColumns = 10;
constexpr int kSendings = 20;

// The name depends on the row count alone, which is how print_ratios and main find the file again
// without asking campaign for it.
std::filesystem::path campaign_path(std::int64_t rows) {
    return std::filesystem::temp_directory_path() / ("tolvix-bench-" + std::to_string(rows) + ".db");
}

// Ends the whole process at the first failed step, so a campaign is either complete or never
// measured.
void must(const Result<void>& done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
        std::exit(1);
    }
}

// One campaign per size, made once per run and kept open.
store::CampaignDoc& campaign(std::int64_t rows) {
    // The map outlives every benchmark function, and each document sits behind its own pointer, so
    // a reference handed out for one size stays valid when another size is added.
    static std::map<std::int64_t, std::unique_ptr<store::CampaignDoc>> docs;
    // A size asked for the first time gets a null entry here. It is filled only after the commit
    // at the end, so a non-null slot means a finished campaign.
    auto& slot = docs[rows];
    if (slot) return *slot;
    auto path = campaign_path(rows);
    // Files left by an interrupted run would make the schema creation meet existing tables. The
    // write-ahead log and shared-memory files go with the database, since a log without its own
    // database must not be picked up by the new one.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    auto conn = store::open_campaign_connection(path);
    // must takes a Result<void>, so the outcome of opening is turned into one first. The
    // connection is dereferenced only after this check.
    must(conn ? Result<void>() : Error(conn.error()), "open");
    must(conn->exec(schema::kConnectionPragmas), "pragmas");
    must(schema::create(*conn), "schema");
    must(store::register_fold(*conn), "tol_fold");
    std::string cells, values;
    for (int c = 1; c <= kUserColumns; ++c) {
        // Each user column needs two things: a row in columns that describes it, and a real column
        // cN in recipients that holds its cells. Both are numbered with the same c.
        must(conn->exec("INSERT INTO columns (label, merge_key, position) VALUES ('Col " + std::to_string(c) +
                        "', 'col_" + std::to_string(c) + "', " + std::to_string(c) + ")"),
             "column");
        must(conn->exec("ALTER TABLE recipients ADD COLUMN c" + std::to_string(c) + " TEXT"), "cell column");
        cells += ", c" + std::to_string(c);
        // The values are computed from the row number, so every run sorts and searches the same
        // data. 7919 shares no factor with 50000, so column 1 goes through all 50,000 names before
        // repeating: each occurs twice in 100,000 rows and 20 times in 1,000,000. The other
        // columns hold at most 997 different values.
        values += c == 1 ? ", 'Nom' || ((i * 7919) % 50000)" : ", 'valeur ' || ((i * " + std::to_string(c * 31) + ") % 997)";
    }
    const std::string n = std::to_string(rows);
    // One transaction covers the recipients and the sendings, so the bulk load is committed once
    // instead of after each statement.
    must(conn->exec("BEGIN"), "begin");
    // 2% unreadable numbers, and about 2% of the rest share a number with another row.
    must(conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                    ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, "
                    "updated_at" + cells + ") SELECT printf('d%020d', i), printf('06 %08d', i % (" + n +
                    " * 98 / 100)), printf('336%08d', i % (" + n + " * 98 / 100)), 'FR', i % 50 <> 0, 1, 'x', 'x'" +
                    values + " FROM n"),
         "rows");
    // Sending s takes the recipients whose id leaves remainder s - 1 when divided by 20, so each
    // recipient belongs to exactly one sending and each sending gets about 5% of the list. The ids
    // are written as 1 to 20, which relies on the empty sendings table numbering its rows from 1.
    // Ids divisible by 97, about 1%, are marked filtered.
    for (int s = 1; s <= kSendings; ++s) {
        must(conn->exec("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES "
                        "('real', 'bench', 'done', '2025-01-01T00:00:00.000Z', 1)"),
             "sending");
        must(conn->exec("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " +
                        std::to_string(s) + ", token, phone, CASE WHEN id % 97 = 0 THEN 'filtered' ELSE 'ok' END "
                        "FROM recipients WHERE id % " + std::to_string(kSendings) + " = " + std::to_string(s - 1)),
             "results");
    }
    must(conn->exec("COMMIT"), "commit");
    // The connection is moved into the document, which owns it from here on and keeps it open
    // until the map is destroyed at exit.
    slot = std::make_unique<store::CampaignDoc>();
    slot->conn = std::move(*conn);
    return *slot;
}

// Builds 10,000 texts that are the same on every call, so the normaliser and the digit loop read
// identical input. The layout changes with each i: 1234 uses the third one with 34, 12, 38 and 42,
// giving "0033 (0)6.34.12.38.42".
std::vector<std::string> phone_texts() {
    std::vector<std::string> out;
    const char* forms[] = {"06 %02d %02d %02d %02d", "+33 6 %02d %02d %02d %02d", "0033 (0)6.%02d.%02d.%02d.%02d",
                           "0692 %02d %02d %02d%02d"};
    char buf[64];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(buf, sizeof buf, forms[i % 4], i % 100, (i / 100) % 100, (i * 7) % 100, (i * 13) % 100);
        out.emplace_back(buf);
    }
    return out;
}

void BM_PhoneNormalize(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the texts are then built once.
    static const auto texts = phone_texts();
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(phone::normalize(t));
    // One iteration handles the full list, so the item rate is per phone number and can be
    // compared with that of BM_DigitLoop.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_PhoneNormalize)->Unit(benchmark::kMillisecond);

// The baseline: what reading the digits alone costs.
void BM_DigitLoop(benchmark::State& state) {
    static const auto texts = phone_texts();
    for (auto _ : state)
        for (const auto& t : texts) {
            // The string is built anew for each text, so the baseline also pays for producing a
            // result and not just for looking at characters.
            std::string digits;
            for (char c : t)
                if (c >= '0' && c <= '9') digits += c;
            benchmark::DoNotOptimize(digits);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_DigitLoop)->Unit(benchmark::kMillisecond);

// Each iteration counts afresh, as after a change to the list.
void BM_CountStatesQuery(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    for (auto _ : state) {
        // Without this reset only the first iteration would count; the later ones could be
        // answered from the cache, which is the case BM_CountStatesUnchanged measures.
        doc.counts_cache = {};
        auto counts = store::count_states(doc);
        if (!counts) state.SkipWithError(counts.error().c_str());
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_CountStatesQuery)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor under any count: one sequential read of the columns the states depend on.
void BM_ScanStateColumns(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    for (auto _ : state) {
        // The statement is prepared inside the loop, so its cost is part of the floor. Adding up
        // number_ok, column 1 counting from zero, gives the loop a result that depends on the rows
        // read.
        auto stmt = doc.conn.prepare("SELECT msisdn, number_ok, block_reason, token FROM recipients ORDER BY id");
        std::int64_t n = 0;
        while (stmt && stmt->step().value_or(false)) n += stmt->integer(1);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanStateColumns)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What the summary pays after an operation that changed nothing.
void BM_CountStatesUnchanged(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    (void)store::count_states(doc);
    // The call before the loop fills the cache untimed, and nothing here clears it, so every timed
    // call finds the document as the previous count left it.
    for (auto _ : state) benchmark::DoNotOptimize(store::count_states(doc));
}
BENCHMARK(BM_CountStatesUnchanged)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The search is in lower case while the cells read "Nom12...", so rows match only if case is
// folded. Of the 50,000 names, 1 + 10 + 100 + 1,000 = 1,111 have a number starting with 12, which
// makes 2,222 rows out of 100,000 to sort on c2.
ViewSpec searched_and_sorted() {
    ViewSpec view;
    view.search = "nom12";
    view.sortBy = "c2";
    view.sortAsc = true;
    return view;
}

void BM_ViewQuerySearchAndSort(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    for (auto _ : state) {
        auto ids = store::view_query(doc, searched_and_sorted());
        if (!ids) state.SkipWithError(ids.error().c_str());
        // The number of rows found is printed beside the time, which shows whether the search
        // matched what the generated data should give.
        state.counters["rows"] = static_cast<double>(ids ? ids->size() : 0);
    }
}
BENCHMARK(BM_ViewQuerySearchAndSort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The counterpart of the search benchmark: no filter, so every id is sorted and returned. Each
// name in c1 is shared by several rows, so the sort also meets ties.
void BM_ViewQuerySortAll(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    ViewSpec view;
    view.sortBy = "c1";
    view.sortAsc = false;
    for (auto _ : state) {
        auto ids = store::view_query(doc, view);
        if (!ids) state.SkipWithError(ids.error().c_str());
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(BM_ViewQuerySortAll)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Only fetching the rows is timed; the view is computed once beforehand. The ids come in the order
// of c1, so the window is not simply a run of consecutive ids.
void BM_RowsByIdsWindow(benchmark::State& state) {
    auto& doc = campaign(state.range(0));
    ViewSpec view;
    view.sortBy = "c1";
    auto ids = store::view_query(doc, view);
    // The window covers positions 500 to 599, so the view must hold at least 600 ids before the
    // iterators are formed.
    if (!ids || ids->size() < 600) {
        state.SkipWithError("view too short");
        return;
    }
    std::vector<std::int64_t> window(ids->begin() + 500, ids->begin() + 600);
    for (auto _ : state) {
        auto rows = store::rows_by_ids(doc, window);
        if (!rows) state.SkipWithError(rows.error().c_str());
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RowsByIdsWindow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The bare state count in the sqlite3 command line, minus the tool's own start-up.
double cli_ms(const std::filesystem::path& db, const std::string& sql_text) {
    // The shell reads the statement between double quotes, so it must not contain a double quote,
    // a dollar sign or a backquote. Single quotes in the SQL pass through unchanged.
    std::string command = "sqlite3 '" + db.string() + "' \"" + sql_text + "\" > /dev/null";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the shortest run, because other activity on the machine can only lengthen one. Creating
// anything the runs share belongs outside f.
template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Measures again outside the benchmark library, because a ratio needs both figures at hand in one
// place.
void print_ratios() {
    const auto texts = phone_texts();
    double normalize = best_ms(3, [&] {
        for (const auto& t : texts) benchmark::DoNotOptimize(phone::normalize(t));
    });
    double digits = best_ms(3, [&] {
        for (const auto& t : texts) {
            std::string d;
            for (char c : t)
                if (c >= '0' && c <= '9') d += c;
            benchmark::DoNotOptimize(d);
        }
    });
    // Milliseconds for the whole list times 1000, divided by 10,000 texts, gives microseconds for
    // one: 5 ms is 0.5 us.
    std::printf("phone::normalize / digit loop: %.0f (%.1f us a number)\n", normalize / digits,
                normalize * 1000 / static_cast<double>(texts.size()));
    for (std::int64_t rows : {100000, 1000000}) {
        auto path = campaign_path(rows);
        // When a command line filter left out the benchmarks of a size, its campaign was not made.
        // Skipping it avoids building a million rows just for this line.
        if (!std::filesystem::exists(path)) continue;
        auto& doc = campaign(rows);
        // The variable store does not hide the namespace inside the lambda, since a name followed
        // by :: is looked up among namespaces, types and templates only.
        double store = best_ms(3, [&] {
            doc.counts_cache = {};
            benchmark::DoNotOptimize(store::count_states(doc));
        });
        std::string counting = "SELECT state, COUNT(*) FROM (" + std::string(store::kStateQuery) + ") GROUP BY state";
        double cli = 1e18, idle = 1e18;
        for (int i = 0; i < 3; ++i) {
            cli = std::min(cli, cli_ms(path, counting));
            // SELECT 1 on the same file costs the process start and little else. With 340 ms for
            // the count and 40 ms for this, the tool is charged 300 ms, and a store time of 150 ms
            // prints a ratio of 0.50.
            idle = std::min(idle, cli_ms(path, "SELECT 1"));
        }
        std::printf("count_states of %lld rows: %.1f ms; sqlite3 command line: %.1f ms; ratio %.2f\n",
                    static_cast<long long>(rows), store, cli - idle, store / (cli - idle));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The library takes its own flags out of argv here, so it has to come before the benchmarks
    // are run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_ratios();
    benchmark::Shutdown();
    // The files go last because print_ratios still reads them through the sqlite3 tool.
    for (std::int64_t rows : {100000, 1000000})
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(campaign_path(rows).string() + suffix);
    return 0;
}
