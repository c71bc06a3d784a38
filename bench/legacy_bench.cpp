// A timed run: a legacy archive (a ZIP around a Jet 4 database made by the tests' writer) of 100,000 and
// 1,000,000 recipients converted into a new campaign, against what a user's tools do with the same table:
// Debian's mdb-export of ADDRESSES to CSV, plus the CSV import of its output into a new campaign (the phone and
// the three user columns the conversion makes, the legacy bookkeeping columns ignored). Each run is its own
// process, so that its peak memory (getrusage; the Jet reader's child and mdb-export counted apart) is its own;
// each time is the best of three runs.
// Usage: legacy_bench [rows...] (default 100000 1000000).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/commit.h"
#include "import/preview.h"
#include "jet_writer.h"
#include "legacy/convert.h"
#include "store/files/files.h"
#include "store/loading.h"
#include "store/undo/undo.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvix;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Run {
    double seconds = 0;
    long self_kb = 0;
    bool ok = false;
};

// The best of a few runs: the machine's load moves single runs by a second or more.
constexpr int kRuns = 3;

template <class F>
Run measured(F&& body) {
    std::fflush(stdout);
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

template <class F>
Run best_of(F&& body) {
    Run best;
    for (int i = 0; i < kRuns; ++i) {
        Run run = measured(body);
        if (!run.ok) return run;
        if (!best.ok || run.seconds < best.seconds) best.seconds = run.seconds;
        best.self_kb = std::max(best.self_kb, run.self_kb);
        best.ok = true;
    }
    return best;
}

// The archive to convert, and the bare database beside it for mdb-export.
void make_inputs(const fs::path& dir, long rows) {
    test::JetTableSpec addresses{"ADDRESSES",
                                 {{"__RecipientId", test::JetType::long_integer}, {"__Phone", test::JetType::text},
                                  {"Nom", test::JetType::text}, {"Prénom", test::JetType::text},
                                  {"Ville", test::JetType::text}, {"__Sended", test::JetType::integer}},
                                 {}};
    addresses.rows.reserve(static_cast<std::size_t>(rows));
    for (long i = 0; i < rows; ++i) {
        const std::string phone = "06" + std::to_string(10'000'000 + i % 90'000'000);
        addresses.rows.push_back({std::int64_t{i + 1}, phone, "Nom" + std::to_string(i),
                                  "Prénom" + std::to_string(i % 977), "Ville" + std::to_string(i % 131),
                                  std::int64_t{0}});
    }
    const std::string db = test::write_jet4({addresses});
    std::ofstream(dir / "edb.edb", std::ios::binary).write(db.data(), static_cast<std::streamsize>(db.size()));
    int code = 0;
    zip_t* archive = zip_open((dir / "Campagne.sms").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    zip_file_add(archive, "edb.edb", zip_source_buffer(archive, db.data(), db.size(), 0), 0);
    zip_close(archive);
}

// The CSV import of mdb-export's output as the page would confirm it: the phone, the three user columns.
int import_export(const fs::path& dir, long rows) {
    auto doc = store::create_document(dir / "work" / "csv.db", {});
    if (!doc) return 1;
    const import::Source source = import::CsvSource{dir / "export.csv", std::nullopt, std::nullopt, std::nullopt};
    auto preview = import::build_preview(*doc, source, nullptr);
    if (!preview || !undo::begin_step(*doc, "l'import")) return 1;
    std::vector<import::Target> mapping;
    for (const auto& header : preview->headers) {
        if (header == "__Phone") mapping.emplace_back(import::PhoneTarget{});
        else if (header.starts_with("__")) mapping.emplace_back(import::IgnoreTarget{});
        else mapping.emplace_back(import::NewColumnTarget{header});
    }
    auto done = import::commit_checks(*doc, source, nullptr, mapping);
    if (!done || !undo::commit_step(*doc)) return std::fprintf(stderr, "%s\n", done ? "" : done.error().c_str()), 1;
    return static_cast<long>(done->report.added) == rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {100'000, 1'000'000};
    const fs::path dir = fs::temp_directory_path() / ("tolvix-legacy-bench-" + std::to_string(::getpid()));
    std::printf("%9s %8s %11s %9s %11s %9s %9s %9s %7s\n", "rows", "edb MB", "conversion", "peak MB", "mdb-export",
                "import", "baseline", "peak MB", "ratio");
    for (long rows : counts) {
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        // Written by a child: the writer's memory never counts in the runs' peaks.
        if (Run made = measured([&] { return make_inputs(dir, rows), 0; }); !made.ok) return 1;
        const Run legacy = best_of([&] {
            auto made = legacy::import_legacy(dir / "work", dir / "Campagne.sms");
            if (!made || made->second.rows != static_cast<std::uint64_t>(rows)) return 1;
            files::close_document(std::move(made->first));
            return 0;
        });
        const Run exported = best_of([&] {
            const std::string cmd = "exec mdb-export '" + (dir / "edb.edb").string() + "' ADDRESSES > '" +
                                    (dir / "export.csv").string() + "'";
            return std::system(cmd.c_str()) == 0 ? 0 : 1;
        });
        const Run csv = best_of([&] {
            for (const char* name : {"csv.db", "csv.db-wal", "csv.db-shm", "csv.db-journal"})
                fs::remove(dir / "work" / name);
            return import_export(dir, rows);
        });
        const double baseline = exported.seconds + csv.seconds;
        std::printf("%9ld %8.1f %11.2f %9.1f %11.2f %9.2f %9.2f %9.1f %6.2fx %s\n", rows,
                    static_cast<double>(fs::file_size(dir / "edb.edb")) / 1e6, legacy.seconds, legacy.self_kb / 1024.0,
                    exported.seconds, csv.seconds, baseline, csv.self_kb / 1024.0, legacy.seconds / baseline,
                    legacy.ok && exported.ok && csv.ok ? "" : "FAILED");
        if (!legacy.ok || !exported.ok || !csv.ok) {
            fs::remove_all(dir);
            return 1;
        }
    }
    std::printf("goal: the conversion within 1.5x mdb-export plus the CSV import of its output\n");
    fs::remove_all(dir);
    return 0;
}
