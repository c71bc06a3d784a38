// The writes the page makes on a large campaign, each with the summary it answers, through the test host's
// channel as the page calls them: message_set, a sort change (view_set), a cell edit and a phone edit
// (row_update), at 100,000 and 1,000,000 recipients (10 user columns, 2 % invalid numbers, 2 % duplicates).
// Each against, in the same run, doc_info through the host (the same round trip and summary with nothing
// changed) and the bare SQL of the same change on a copy of the same file (the sqlite3 floor).
//   write_summary_bench [--testhost PATH] [rows...]
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ops/front.h"
#include "bench_run.h"
#include "test_host.h"
#include "store/connection.h"
#include "store/schema/schema.h"
#include "store/sqlite/sqlite.h"

extern char** environ;

using namespace tolvix;
using bench::die;
using bench::must;
namespace fs = std::filesystem;

namespace {

std::string gTesthost = "build/bin/tolvix-testhost";


template <class T>
T must(Result<T> result, const char* what) {
    if (!result) die(std::string(what) + ": " + result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The median and the best of several timed runs, in milliseconds.
struct Timing {
    double median, best;
};

template <class F>
Timing timed(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f(i);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// A saved campaign of this many rows, made in-process as ops_bench makes its own.
fs::path make_campaign(const fs::path& folder, std::int64_t rows) {
    api::DocCall call;
    fs::create_directories(folder / "work");
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    auto info = must(api::run_operation(call, "doc_info", nullptr), "doc_info");
    for (auto c = info["columns"].size(); c < 10; ++c)
        must(api::run_operation(call, "column_add", api::Json{{"label", "Colonne " + std::to_string(c)}}), "column_add");
    info = must(api::run_operation(call, "doc_info", nullptr), "doc_info");
    std::string cells, values;
    for (const auto& column : info["columns"]) {
        cells += ", c" + std::to_string(column["id"].get<std::int64_t>());
        values += ", 'valeur ' || ((i * 7919) % 997)";
    }
    const std::string n = std::to_string(rows);
    {
        auto doc = api::open_doc(call);
        auto& conn = (*doc)->conn;
        if (!conn.exec("BEGIN") ||
            !conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                       ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, "
                       "updated_at" + cells + ") SELECT printf('b%020d', i), printf('06 %08d', i % (" + n +
                       " * 98 / 100)), printf('336%08d', i % (" + n + " * 98 / 100)), 'FR', i % 50 <> 0, 1, 'x', 'x'" +
                       values + " FROM n") ||
            !conn.exec("COMMIT"))
            die("rows");
    }
    const fs::path saved = folder / ("c" + n + ".tolvix");
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", saved.string()}}), "doc_save_as");
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    return saved;
}

// The bare SQL of each change on a copy of the file, on a connection with the store's settings.
struct Floor {
    Timing message, sort, edit;
};

Floor bare_sql(const fs::path& copy, int runs, const std::string& sort_a, const std::string& sort_b,
               const std::string& cell, std::int64_t id) {
    auto conn = must(store::open_campaign_connection(copy), "open copy");
    must(conn.exec(schema::kConnectionPragmas), "pragmas");
    Floor floor;
    auto message = must(conn.prepare("UPDATE message SET text = ?1 WHERE id = 1"), "prepare");
    floor.message = timed(runs, [&](int i) {
        must(message.bind(1, "Bonjour " + std::to_string(i)), "bind");
        must(message.run(), "message");
    });
    auto sorted_a = must(conn.prepare("SELECT id FROM recipients ORDER BY " + sort_a + ", id"), "prepare");
    auto sorted_b = must(conn.prepare("SELECT id FROM recipients ORDER BY " + sort_b + ", id"), "prepare");
    floor.sort = timed(runs, [&](int i) {
        auto& stmt = i % 2 == 0 ? sorted_a : sorted_b;
        std::int64_t sum = 0;
        while (must(stmt.step(), "sort")) sum += stmt.integer(0);
        stmt.reset();
        if (sum == 0) die("empty sort");
    });
    auto edit = must(conn.prepare("UPDATE recipients SET " + cell + " = ?1 WHERE id = ?2"), "prepare");
    floor.edit = timed(runs, [&](int i) {
        must(edit.bind(1, "changé " + std::to_string(i)), "bind");
        must(edit.bind(2, id), "bind");
        must(edit.run(), "edit");
    });
    return floor;
}

void bench_size(const fs::path& folder, std::int64_t rows) {
    constexpr int kRuns = 7;
    const fs::path saved = make_campaign(folder, rows);
    fs::copy_file(saved, folder / "copy.tolvix", fs::copy_options::overwrite_existing);

    bench::TestHost host(gTesthost);
    auto info = host.call("doc_open", api::Json{{"path", saved.string()}});
    if (info.contains("info")) info = info["info"];
    const auto& columns = info["columns"];
    const std::string sort_a = "c" + std::to_string(columns[1]["id"].get<std::int64_t>());
    const std::string sort_b = "c" + std::to_string(columns[2]["id"].get<std::int64_t>());
    const std::int64_t cell_column = columns[3]["id"].get<std::int64_t>();
    const std::int64_t row_id = rows / 2;
    // One summary first, as the page's opening has it: the counts are taken once.
    host.call("doc_info", api::Json::object());

    const Timing doc_info = timed(kRuns, [&](int) { host.call("doc_info", api::Json::object()); });
    api::Json message = info["message"];
    const Timing message_set = timed(kRuns, [&](int i) {
        message["text"] = "Bonjour {Nom} " + std::to_string(i);
        host.call("message_set", api::Json{{"message", message}});
    });
    api::Json view = info["view"];
    view["sortAsc"] = true;
    const Timing sort = timed(kRuns, [&](int i) {
        view["sortBy"] = i % 2 == 0 ? sort_a : sort_b;
        host.call("view_set", api::Json{{"spec", view}});
    });
    const Timing edit = timed(kRuns, [&](int i) {
        host.call("row_update", api::Json{{"id", row_id},
                                          {"field", {{"kind", "column"}, {"id", cell_column}}},
                                          {"value", "changé " + std::to_string(i)}});
    });
    // The phone edit moves the counted values: a number becomes another row's duplicate and back.
    const Timing phone = timed(kRuns, [&](int i) {
        host.call("row_update", api::Json{{"id", row_id},
                                          {"field", {{"kind", "phone"}}},
                                          {"value", i % 2 == 0 ? "06 00000007" : "06 99999999"}});
    });
    const Floor floor = bare_sql(folder / "copy.tolvix", kRuns, sort_a, sort_b, "c" + std::to_string(cell_column), row_id);

    std::printf("== %lld rows x 10 user columns, through the test host (median / best of %d, ms)\n",
                static_cast<long long>(rows), kRuns);
    std::printf("  doc_info            %9.2f / %9.2f\n", doc_info.median, doc_info.best);
    auto line = [&](const char* what, const Timing& t, const Timing& bare, const char* goal) {
        std::printf("  %-19s %9.2f / %9.2f   x%.2f of doc_info   bare SQL %8.2f ms (x%.1f)   goal %s\n", what,
                    t.median, t.best, t.median / doc_info.median, bare.median, t.median / std::max(bare.median, 1e-3),
                    goal);
    };
    line("message_set", message_set, floor.message, "< 20 ms");
    line("sort change", sort, floor.sort, "< 1000 ms");
    line("cell edit", edit, floor.edit, "< 100 ms");
    line("phone edit", phone, floor.edit, "< 100 ms");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--testhost" && i + 1 < argc) gTesthost = argv[++i];
        else sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty()) sizes = {100000, 1000000};
    std::string pattern = (fs::temp_directory_path() / "tolvix-write-summary-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    for (auto n : sizes) {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        bench_size(folder, n);
    }
    fs::remove_all(folder);
}
