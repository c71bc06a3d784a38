// Undo and redo of the bulk steps through the test host's channel, as the page calls them, each against its
// floor measured in the same run: an import of a generated CSV (a phone and 10 columns) into a new campaign and
// again into the list it filled, undone and redone, against that import's own commit (goal <= 1.5x); a replace
// over every row of one column, against the sqlite3 command line's plain UPDATE of the same cells on a copy of
// the same saved file (goal <= 3x), with its undo and redo against the replace. Each figure is the median of
// three rounds.
//   undo_host_bench [--testhost PATH] [--only import|replace] [rows...]   (default 1000000; run under taskset for
//   a core count). The replace alone still imports its rows once, untimed.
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
#include "test_host.h"

using namespace tolvix;
using bench::median;
using bench::die;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string gTesthost = "build/bin/tolvix-testhost";
bool gImport = true, gReplace = true;
constexpr int kColumns = 10;
constexpr int kRounds = 3;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double timed_ms(F&& f) {
    const double start = now_ms();
    f();
    return now_ms() - start;
}

fs::path make_csv(const fs::path& folder, std::int64_t rows) {
    const fs::path path = folder / ("liste-" + std::to_string(rows) + ".csv");
    std::ofstream out(path, std::ios::binary);
    out << "Mobile";
    for (int c = 1; c <= kColumns; ++c) out << ";Colonne " << c;
    out << "\r\n";
    std::string line;
    for (std::int64_t i = 0; i < rows; ++i) {
        char phone[32];
        std::snprintf(phone, sizeof phone, "06 %02lld %02lld %02lld %02lld", (long long)(i / 1000000 % 100),
                      (long long)(i / 10000 % 100), (long long)(i / 100 % 100), (long long)(i % 100));
        line = phone;
        for (int c = 0; c < kColumns; ++c) line += ";valeur " + std::to_string(c) + " " + std::to_string(i);
        line += "\r\n";
        out << line;
    }
    return path;
}

int run(std::vector<std::string> args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Reversal {
    std::vector<double> step, undo, redo;
};

void print(const char* what, const Reversal& r, double floor, const char* floor_name, const char* goal) {
    const double step = median(r.step), undo = median(r.undo), redo = median(r.redo);
    std::printf("  %-26s %9.1f ms (%.2fx %s)   undo %9.1f ms (%.2fx)   redo %9.1f ms (%.2fx)   %s\n", what, step,
                step / floor, floor_name, undo, undo / floor, redo, redo / floor, goal);
}

void bench_size(const fs::path& folder, std::int64_t rows) {
    std::printf("== %lld rows x %d columns, through the test host (median of %d, ms)\n", (long long)rows, kColumns,
                kRounds);
    const fs::path csv = make_csv(folder, rows);
    fs::create_directories(folder / "work");
    bench::TestHost host(gTesthost);
    const Json source{{"kind", "csv"}, {"path", csv.string()}, {"delimiter", nullptr}, {"encoding", nullptr},
                      {"header", nullptr}};
    auto undo = [&] {
        if (host.call("undo", Json::object())["label"].is_null()) die("nothing to undo");
    };
    auto redo = [&] {
        if (host.call("redo", Json::object())["label"].is_null()) die("nothing to redo");
    };

    // The import into a new campaign: its commit is the floor of its undo and redo. A new campaign each round.
    Reversal fresh;
    Json mapping;
    for (int round = 0; round < (gImport ? kRounds : 1); ++round) {
        host.call("doc_new", Json::object());
        const Json preview = host.call("import_preview", Json{{"source", source}});
        mapping = preview["mapping"];
        fresh.step.push_back(timed_ms(
            [&] { host.call("import_commit", Json{{"source", source}, {"mapping", mapping}, {"link", false}}); }));
        fresh.undo.push_back(timed_ms(undo));
        fresh.redo.push_back(timed_ms(redo));
    }
    // The same file again into the list it filled, with the columns the first import made.
    Reversal again;
    if (gImport) {
        const Json preview = host.call("import_preview", Json{{"source", source}});
        for (int round = 0; round < kRounds; ++round) {
            again.step.push_back(timed_ms([&] {
                host.call("import_commit", Json{{"source", source}, {"mapping", preview["mapping"]}, {"link", false}});
            }));
            again.undo.push_back(timed_ms(undo));
            again.redo.push_back(timed_ms(redo));
            undo();
        }
    }
    if (gImport) {
        print("import into a new campaign", fresh, median(fresh.step), "of its commit", "goal undo, redo <= 1.5x");
        print("import into the full list", again, median(again.step), "of its commit", "goal undo, redo <= 1.5x");
    }
    if (!gReplace) return;

    // A replace over every row of the first column: the floor is the same UPDATE on a copy of the saved file.
    const Json info = host.call("doc_info", Json::object());
    Json column;
    for (const auto& c : info["columns"])
        if (c["label"] == "Colonne 1") column = c;
    if (column.is_null()) die("no column « Colonne 1 »: " + info["columns"].dump());
    const std::string cell = "c" + std::to_string(column["id"].get<std::int64_t>());
    const fs::path saved = folder / "saved.tolvix", copy = folder / "copy.tolvix";
    host.call("doc_save_as", Json{{"path", saved.string()}});
    std::vector<double> plain;
    for (int round = 0; round < kRounds; ++round) {
        fs::copy_file(saved, copy, fs::copy_options::overwrite_existing);
        plain.push_back(timed_ms([&] {
            if (run({"sqlite3", copy.string(),
                     "UPDATE recipients SET " + cell + " = replace(" + cell +
                         ", 'valeur', 'v'), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE " + cell +
                         " LIKE '%valeur%'"}) != 0)
                die("sqlite3 failed");
        }));
    }
    const Json replace{{"target", {{"kind", "all"}}},
                       {"spec", {{"field", {{"kind", "column"}, {"id", column["id"]}}}, {"find", "valeur"},
                                 {"replace", "v"}, {"matchCase", false}, {"wholeCell", false}}},
                       {"apply", true}};
    Reversal replaced;
    for (int round = 0; round < kRounds; ++round) {
        replaced.step.push_back(timed_ms([&] {
            const Json answer = host.call("rows_replace", replace);
            if (answer["report"]["rows"] != rows) die("replace: " + answer["report"].dump());
        }));
        replaced.undo.push_back(timed_ms(undo));
        replaced.redo.push_back(timed_ms(redo));
        undo();
    }
    const double update = median(plain);
    std::printf("  sqlite3's plain UPDATE   %9.1f ms\n", update);
    print("replace over every row", replaced, update, "of the UPDATE", "goal replace <= 3x");
    std::printf("    replace's undo %.2fx and redo %.2fx of the replace\n", median(replaced.undo) / median(replaced.step),
                median(replaced.redo) / median(replaced.step));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--testhost" && i + 1 < argc) gTesthost = argv[++i];
        else if (arg == "--only" && i + 1 < argc) {
            const std::string phase = argv[++i];
            gImport = phase == "import";
            gReplace = phase == "replace";
        }
        else sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty()) sizes = {1000000};
    std::string pattern = (fs::temp_directory_path() / "tolvix-undo-host-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    for (auto n : sizes) {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        bench_size(folder, n);
    }
    fs::remove_all(folder);
}
