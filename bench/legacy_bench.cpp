// A timed run: a legacy archive of 100,000 recipients (a ZIP around a Jet 4 database made by the tests' writer)
// converted into a new campaign, against the CSV import of the same rows into a new campaign. Each run is its own
// process, so that its peak memory (getrusage, the Jet reader's child counted apart) is its own.
// Usage: legacy_bench [rows] (default 100000).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "import/commit.h"
#include "import/preview.h"
#include "jet_writer.h"
#include "legacy/convert.h"
#include "store/files.h"
#include "store/loading.h"
#include "store/undo.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvix;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Run {
    double seconds = 0;
    long self_kb = 0;
    bool ok = false;
};

template <class F>
Run measured(F&& body) {
    const double t0 = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = body();
        // The Jet reader's own child is counted here, apart from the converting process.
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        if (children.ru_maxrss > 0) std::printf("  (its child processes: peak %.1f MB)\n", children.ru_maxrss / 1024.0);
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {now() - t0, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

void make_inputs(const fs::path& dir, long rows) {
    test::JetTableSpec addresses{"ADDRESSES",
                                 {{"__RecipientId", test::JetType::long_integer}, {"__Phone", test::JetType::text},
                                  {"Nom", test::JetType::text}, {"Prénom", test::JetType::text},
                                  {"Ville", test::JetType::text}, {"__Sended", test::JetType::integer}},
                                 {}};
    std::ofstream csv(dir / "same.csv");
    csv << "Téléphone;Nom;Prénom;Ville\n";
    for (long i = 0; i < rows; ++i) {
        const std::string phone = "061" + std::to_string(1'000'000 + i);
        const std::string nom = "Nom" + std::to_string(i), prenom = "Prénom" + std::to_string(i % 977);
        const std::string ville = "Ville" + std::to_string(i % 131);
        addresses.rows.push_back({std::int64_t{i + 1}, phone, nom, prenom, ville, std::int64_t{0}});
        csv << phone << ';' << nom << ';' << prenom << ';' << ville << '\n';
    }
    const std::string db = test::write_jet4({addresses});
    int code = 0;
    zip_t* archive = zip_open((dir / "Campagne.sms").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    zip_file_add(archive, "edb.edb", zip_source_buffer(archive, db.data(), db.size(), 0), 0);
    zip_close(archive);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::stol(argv[1]) : 100'000;
    const fs::path dir = fs::temp_directory_path() / ("tolvix-legacy-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "work");
    make_inputs(dir, rows);
    const Run legacy = measured([&] {
        auto made = legacy::import_legacy(dir / "work", dir / "Campagne.sms");
        if (!made || made->second.rows != static_cast<std::uint64_t>(rows)) return 1;
        files::close_document(std::move(made->first));
        return 0;
    });
    const Run csv = measured([&] {
        auto doc = store::create_document(dir / "work" / "csv.db", {});
        if (!doc) return 1;
        const import::Source source = import::CsvSource{dir / "same.csv", std::nullopt, std::nullopt, std::nullopt};
        auto preview = import::build_preview(*doc, source, nullptr);
        if (!preview || !undo::begin_step(*doc, "l'import")) return 1;
        auto done = import::commit_checks(*doc, source, nullptr, preview->mapping);
        if (!done || !undo::commit_step(*doc)) return 1;
        return static_cast<long>(done->report.added) == rows ? 0 : 1;
    });
    std::printf("%ld rows; archive %.1f MB\n", rows, static_cast<double>(fs::file_size(dir / "Campagne.sms")) / 1e6);
    std::printf("%-22s %9s %9s %s\n", "", "seconds", "peak MB", "");
    std::printf("%-22s %9.2f %9.1f %s\n", "legacy conversion", legacy.seconds, legacy.self_kb / 1024.0, legacy.ok ? "" : "FAILED");
    std::printf("%-22s %9.2f %9.1f %s\n", "CSV import", csv.seconds, csv.self_kb / 1024.0, csv.ok ? "" : "FAILED");
    if (csv.seconds > 0) std::printf("ratio legacy / CSV: %.2fx\n", legacy.seconds / csv.seconds);
    fs::remove_all(dir);
    return legacy.ok && csv.ok ? 0 : 1;
}
