// A timed run of a MySQL import of 1,000,000 rows from a private MariaDB server (tests/connectors/mariadb_fixture.sh
// with its million-row table): the rows staged, previewed and committed into a new campaign, against the
// `mariadb --batch` command line writing the same query to /dev/null plus the CSV import of the same rows, in the
// same run. Usage: mysql_import_bench [runs] (default 2). Run it under `taskset -c 0,1` for two cores.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_run.h"
#include "connectors/mysql.h"
#include "import/commit.h"
#include "import/preview.h"
#include "store/loading.h"
#include "store/undo/undo.h"

using namespace tolvix;

namespace {

// Everything the benchmark writes sits under this folder: the server's own folder, the two
// campaign files and the exported rows. One recursive delete at the end therefore clears it all.
const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "tolvix-mysql-bench";
const std::string kFixture = std::string(TOLVIX_SOURCE_DIR) + "/tests/connectors/mariadb_fixture.sh";
constexpr long kRows = 1'000'000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Any non-zero status from the shell ends the program, so no timing is ever kept for a command
// that failed.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Reads the fixture's KEY=value lines. The split is at the first '=', so "A=b=c" gives "b=c" under
// "A"; lines without '=' are skipped, and an unreadable file gives an empty map.
std::map<std::string, std::string> state() {
    std::ifstream in(kDir / "server" / "state");
    std::map<std::string, std::string> facts;
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    return facts;
}

// Preview and commit into a new campaign, as the operations do; the seconds of each.
std::pair<double, double> preview_commit(const std::filesystem::path& work, const import::Source& source,
                                         const import::StagedRows* staged) {
    // The same path comes back on each pass, so the previous pass's campaign has to go first. The
    // clock starts only after the new one is created.
    std::filesystem::remove(work);
    auto doc = bench::must(store::create_document(work, {}), "campaign");
    auto t0 = std::chrono::steady_clock::now();
    auto preview = bench::must(import::build_preview(doc, source, staged), "preview");
    const double previewed = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The undo step opens and closes inside the timed part, so its cost counts towards the commit
    // on both sides of the comparison.
    if (!undo::begin_step(doc, "l'import")) std::exit(1);
    // The commit takes the column mapping that the preview produced, which fixes the order of the
    // two calls.
    auto done = bench::must(import::commit_checks(doc, source, staged, preview.mapping), "commit");
    if (!undo::commit_step(doc)) std::exit(1);
    const double committed = seconds_since(t0);
    // A short import would look fast, so a pass with any other row count stops the benchmark.
    if (static_cast<long>(done.report.added) != kRows) {
        std::fprintf(stderr, "added %llu rows\n", static_cast<unsigned long long>(done.report.added));
        std::exit(1);
    }
    return {previewed, committed};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2;
    std::filesystem::create_directories(kDir);
    std::printf("starting the server and making the million rows...\n");
    std::fflush(stdout);
    run("sh '" + kFixture + "' start '" + (kDir / "server").string() + "' --million >/dev/null");
    auto facts = state();
    // The port is known only once the start command has returned. A missing key would give an
    // empty string, on which stoi throws.
    const Connection connection{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(facts["PLAIN_PORT"])), "tolvix",
                                "tolvix", "pw tolvix", false};
    // The quotes keep the password's space inside one shell word, and the client takes a password
    // only when it is attached to -p.
    const std::string cli = "mariadb --no-defaults -h127.0.0.1 -P" + facts["PLAIN_PORT"] +
                            " -utolvix '-ppw tolvix' --batch tolvix -e 'SELECT * FROM million'";
    const std::filesystem::path csv = kDir / "million.tsv";

    double best_ours = 1e18, best_stage = 0, best_preview = 0, best_commit = 0;
    double best_cli = 1e18, best_csv = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto staged = bench::must(connectors::mysql_query_import(connection, "million", std::nullopt), "stage");
        const double stage = seconds_since(t0);
        auto [preview, commit] = preview_commit(kDir / "mysql.db", import::StagedSource{}, &staged);
        // The three parts are kept from the same pass, so they add up to the printed total.
        if (stage + preview + commit < best_ours) {
            best_ours = stage + preview + commit;
            best_stage = stage;
            best_preview = preview;
            best_commit = commit;
        }

        t0 = std::chrono::steady_clock::now();
        run(cli + " >/dev/null");
        // The two baseline minimums are taken separately and may come from different passes: 3.0 +
        // 9.0 s then 3.4 + 8.5 s gives 3.0 + 8.5 = 11.5 s.
        best_cli = std::min(best_cli, seconds_since(t0));
        // This second export, to a file, is left untimed; it only supplies the tab-separated input
        // for the CSV import.
        run(cli + " > '" + csv.string() + "'");
        auto [csv_preview, csv_commit] =
            preview_commit(kDir / "csv.db", import::CsvSource{csv, U'\t', std::nullopt, true}, nullptr);
        best_csv = std::min(best_csv, csv_preview + csv_commit);
    }
    // The server must stop before the folder it runs from is deleted.
    run("sh '" + kFixture + "' stop '" + (kDir / "server").string() + "'");
    std::filesystem::remove_all(kDir);

    const double baseline = best_cli + best_csv;
    std::printf("MySQL import of %ld rows (best of %d)\n", kRows, runs);
    std::printf("  ours: %.2f s (stage %.2f, preview %.2f, commit %.2f)\n", best_ours, best_stage, best_preview, best_commit);
    std::printf("  baseline: %.2f s (mariadb --batch to /dev/null %.2f + CSV import %.2f)\n", baseline, best_cli, best_csv);
    // Below 1 the direct import is faster: 9.2 s against 11.5 s prints 0.80.
    std::printf("  ratio ours / baseline: %.2f\n", best_ours / baseline);
    return 0;
}
