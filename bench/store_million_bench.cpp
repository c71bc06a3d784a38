// A timed run at 10,000, 100,000 and 1,000,000 recipients (10 user columns, random tokens as an import draws
// them), each step against its baseline in the same run: opening a saved campaign against VACUUM INTO of the
// same file on a read-write connection; undo and redo of an import, a replace over every row and a deletion of
// every row against the step they reverse; the deletion, its undo and its redo against the sqlite3 command
// line's plain DELETE on a copy of the saved file, in wall and in CPU time;
// the interactive calls (an edit and the state counts after it, a sort, a search, a page) against their
// limits. Usage: store_million_bench [--only open|undo|delete|interactive]... [rows...]; --interactive is
// --only interactive. A phase alone lets a million-row figure be taken without the others' hour.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "store/column_changes.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/loading.h"
#include "store/replace.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/undo/undo.h"
#include "store/view.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

namespace fs = std::filesystem;
constexpr int kUserColumns = 10;

void must_ok(Result<void> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
        std::exit(1);
    }
}

long resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6) / 1024;
    return -1;
}

std::vector<RowIn> make_rows(std::int64_t n, std::int64_t salt) {
    std::vector<RowIn> rows(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        const std::int64_t k = i + salt;
        char phone[32];
        std::snprintf(phone, sizeof phone, "06 %02lld %02lld %02lld %02lld", (long long)(k / 1000000 % 100),
                      (long long)(k / 10000 % 100), (long long)(k / 100 % 100), (long long)(k % 100));
        row.phone = phone;
        for (int c = 0; c < kUserColumns; ++c)
            row.values.emplace_back(c + 1, "valeur " + std::to_string(c) + " " + std::to_string(k));
    }
    return rows;
}

double timed_ms(auto&& f) { return best_ms(1, f); }

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The CPU time of the child processes waited for so far.
double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Wall and CPU time of the best of three runs: on a shared machine the CPU time shows what the wall time hides.
struct Timed {
    double wall = 1e18, cpu = 1e18;
};
Timed best_timed(auto&& f) {
    Timed best;
    for (int i = 0; i < 3; ++i) {
        const double cpu = cpu_ms();
        const double wall = timed_ms(f);
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu_ms() - cpu);
    }
    return best;
}

// One step timed, then its undo and its redo.
struct Reversal {
    double step, undo, redo;
    // Their CPU time, best of the rounds as well.
    double step_cpu = 1e18, undo_cpu = 1e18, redo_cpu = 1e18;
};

// Wall time, and the process's CPU time into `cpu` when it is the smallest yet.
double timed_cpu_ms(double& cpu, auto&& f) {
    const double before = cpu_ms();
    const double wall = timed_ms(f);
    cpu = std::min(cpu, cpu_ms() - before);
    return wall;
}

// The best of three rounds of the step, its undo and its redo; the step is undone at the end. Each is followed,
// untimed, by the state counts of the summary the page gets after it, so that each starts as it does for the page.
template <class F>
Reversal reversal(store::CampaignDoc& doc, const char* label, F&& body) {
    Reversal r{1e18, 1e18, 1e18};
    auto summary = [&] { must(store::count_states(doc), "counts"); };
    summary();
    for (int round = 0; round < 3; ++round) {
        must_ok(undo::begin_step(doc, label), "begin");
        r.step = std::min(r.step, timed_cpu_ms(r.step_cpu, [&] {
            body();
            must_ok(undo::commit_step(doc), "commit");
        }));
        summary();
        r.undo = std::min(r.undo, timed_cpu_ms(r.undo_cpu, [&] { must(undo::undo_redo(doc, false), "undo"); }));
        summary();
        r.redo = std::min(r.redo, timed_cpu_ms(r.redo_cpu, [&] { must(undo::undo_redo(doc, true), "redo"); }));
        summary();
        must(undo::undo_redo(doc, false), "undo");
        summary();
    }
    return r;
}

void print_reversal(const char* what, const Reversal& r) {
    std::printf("  %-28s %9.1f ms   undo %9.1f ms (%.2fx)   redo %9.1f ms (%.2fx)   goal <= 1.5x   RSS %ld MB\n",
                what, r.step, r.undo, r.undo / r.step, r.redo, r.redo / r.step, resident_mb());
}

struct Phases {
    bool open = true, undo = true, del = true, interactive = true;
};

void bench_open(const fs::path& dir, const fs::path& work, const fs::path& saved) {
    // Opening: the whole procedure against the bare VACUUM INTO on a read-write connection of a copy.
    const fs::path copy = dir / "copy.db";
    fs::copy_file(saved, copy, fs::copy_options::overwrite_existing);
    const double vacuum = best_ms(3, [&] {
        fs::remove(dir / "vacuumed.db");
        auto conn = must(files::open_connection(copy, 0x00000002 /* SQLITE_OPEN_READWRITE */), "open");
        must_ok(files::vacuum_into(conn, (dir / "vacuumed.db").string()), "vacuum");
    });
    const double open = best_ms(3, [&] {
        auto opened = must(files::open_document(work, saved), "open_document");
        files::close_document(std::move(opened));
    });
    std::printf("  open %9.1f ms   VACUUM INTO read-write %9.1f ms   ratio %.2f (goal <= 2)\n", open, vacuum,
                open / vacuum);
}

void bench_undo(store::CampaignDoc& doc, std::int64_t n) {
    // Undo and redo, each against the step it reverses.
    const auto more = make_rows(n, n);
    print_reversal("import into the columns", reversal(doc, "Importer", [&] {
                       must(store::insert_recipients(doc, more, std::nullopt), "insert");
                   }));
    Replace spec;
    spec.field = FieldColumn{1};
    spec.find = "valeur";
    spec.replace = "v";
    print_reversal("replace over every row", reversal(doc, "Remplacer", [&] {
                       must(store::replace_in_cells(doc, TargetAll{}, spec, true), "replace");
                   }));
    print_reversal("value in every row", reversal(doc, "Remplir", [&] {
                       must(store::set_cell(doc, TargetAll{}, 2, "rempli"), "set_cell");
                   }));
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

void bench_delete(store::CampaignDoc& doc, const fs::path& dir, const fs::path& saved) {
    const fs::path copy = dir / "copy.db";
    // Deleting every row, its undo and its redo as the page asks for them, against the sqlite3 command line's
    // plain DELETE on a copy of the saved file, which carries none of the undo triggers (they are temporary).
    double plain = 1e18, plain_cpu = 1e18;
    for (int round = 0; round < 3; ++round) {
        fs::copy_file(saved, copy, fs::copy_options::overwrite_existing);
        const double before = children_cpu_ms();
        plain = std::min(plain, timed_ms([&] {
                             if (run({"sqlite3", copy.string(), "DELETE FROM recipients"}) != 0) {
                                 std::fprintf(stderr, "sqlite3 failed\n");
                                 std::exit(1);
                             }
                         }));
        plain_cpu = std::min(plain_cpu, children_cpu_ms() - before);
    }
    Reversal del = reversal(doc, "Supprimer", [&] { must(store::delete_rows(doc, TargetAll{}), "delete"); });
    std::printf("  delete every row %9.1f ms (%.2fx)   undo %9.1f ms (%.2fx)   redo %9.1f ms (%.2fx)   "
                "against sqlite3's plain DELETE %9.1f ms, goal <= 3x\n",
                del.step, del.step / plain, del.undo, del.undo / plain, del.redo, del.redo / plain, plain);
    std::printf("    cpu: delete %9.1f ms (%.2fx)   undo %9.1f ms (%.2fx)   redo %9.1f ms (%.2fx)   sqlite3 %9.1f ms\n",
                del.step_cpu, del.step_cpu / plain_cpu, del.undo_cpu, del.undo_cpu / plain_cpu, del.redo_cpu,
                del.redo_cpu / plain_cpu, plain_cpu);
}

void bench_interactive(store::CampaignDoc& doc) {
    // The interactive calls: limits of 100 ms at 100,000 rows and 1 s at 1,000,000.
    const std::int64_t some_id = doc.view_row_ids[doc.view_row_ids.size() / 2];
    double edit = 1e18, counts = 1e18;
    for (int round = 0; round < 3; ++round) {
        const double changed = timed_ms([&] {
            must_ok(undo::begin_step(doc, "Modifier"), "begin");
            must_ok(store::update_row(doc, some_id, FieldColumn{3}, "changé " + std::to_string(round)), "edit");
            must_ok(undo::commit_step(doc), "commit");
        });
        const double counted = timed_ms([&] { must(store::count_states(doc), "counts"); });
        edit = std::min(edit, changed + counted);
        counts = std::min(counts, counted);
    }
    ViewSpec sorted;
    sorted.sortBy = "c4";
    const Timed sort = best_timed([&] { must(store::set_view(doc, sorted), "sort"); });
    ViewSpec search;
    search.search = "valeur 5 4242";
    const Timed found = best_timed([&] { must(store::set_view(doc, search), "search"); });
    must(store::set_view(doc, ViewSpec{}), "view");
    std::vector<std::int64_t> page(doc.view_row_ids.begin(), doc.view_row_ids.begin() + std::min<std::size_t>(100, doc.view_row_ids.size()));
    const double rows = best_ms(3, [&] { must(store::rows_by_ids(doc, page), "page"); });
    std::printf("  edit + state counts %7.1f ms (counts %7.1f ms)   sort %7.1f ms (cpu %7.1f)   search %7.1f ms (cpu "
                "%7.1f)   page of 100 %7.1f ms\n",
                edit, counts, sort.wall, sort.cpu, found.wall, found.cpu, rows);
}

void bench_size(const fs::path& dir, std::int64_t n, const Phases& phases) {
    std::printf("== %lld rows x %d user columns\n", (long long)n, kUserColumns);
    const fs::path work = dir / "work";
    std::vector<std::string> labels;
    for (int c = 2; c < kUserColumns; ++c) labels.push_back("Colonne " + std::to_string(c));
    auto doc = must(files::new_document(work), "new");
    must(store::add_columns(doc, labels), "columns");
    {
        const auto rows = make_rows(n, 0);
        must(store::insert_recipients(doc, rows, std::nullopt), "insert");
    }
    must_ok(undo::commit_step(doc), "commit");
    const fs::path saved = dir / ("c" + std::to_string(n) + ".tolvix");
    must_ok(files::save_document(doc, saved), "save");
    std::printf("  file %.1f MB\n", fs::file_size(saved) / 1e6);
    if (phases.open) bench_open(dir, work, saved);
    if (phases.undo) bench_undo(doc, n);
    if (phases.del) bench_delete(doc, dir, saved);
    if (phases.interactive) bench_interactive(doc);
    files::close_document(std::move(doc));
}


}  // namespace

int main(int argc, char** argv) {
    // Each figure as soon as it is measured: a run at a million rows takes many minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::int64_t> sizes;
    Phases phases;
    bool chosen = false;
    auto only = [&](std::string_view name) {
        if (!chosen) phases = {false, false, false, false};
        chosen = true;
        if (name == "open") phases.open = true;
        else if (name == "undo") phases.undo = true;
        else if (name == "delete") phases.del = true;
        else if (name == "interactive") phases.interactive = true;
        else {
            std::fprintf(stderr, "unknown phase %.*s (open, undo, delete, interactive)\n", (int)name.size(), name.data());
            std::exit(2);
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--interactive") only("interactive");
        else if (arg == "--only" && i + 1 < argc) only(argv[++i]);
        else sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    std::string pattern = (fs::temp_directory_path() / "tolvix-million-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    for (auto n : sizes) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        bench_size(dir, n, phases);
    }
    fs::remove_all(dir);
}
