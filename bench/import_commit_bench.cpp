// A timed run of a whole import: a generated CSV file (a phone and six columns, in UTF-8 and in windows-1252)
// previewed and committed into a new campaign, every number normalised, against the sqlite3 command line's
// .import of the same file into a plain table, and the commit against its floor, in the same run: the best bare
// loop written as the import writes (see floor_one), on the same rows and columns, its values made beforehand.
// Each import runs in a process of its own, so that its peak memory (getrusage) is its own; the ratio to the
// file's size is printed beside it. Each time is the best of three runs.
// Usage: import_commit_bench [rows...] (default 100000 1000000). Run it under `taskset -c 0,1` for two cores.
#include <sched.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/commit.h"
#include "import/preview.h"
#include "ops/front.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/loading.h"
#include "store/token.h"
#include "store/undo/undo.h"
#include "text/phone_numbers/phone.h"

extern char** environ;

using namespace tolvix;

namespace {

const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "tolvix-import-bench";
// Every figure is the best of a few runs (the peak, the largest): the machine's load moves single runs a lot.
constexpr int kRuns = 3;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The few non-ASCII letters of the generated rows, in windows-1252.
std::string to_1252(const std::string& utf8) {
    static const std::pair<std::string_view, char> kMap[] = {{"é", '\xE9'}, {"è", '\xE8'}, {"ç", '\xE7'}, {"É", '\xC9'},
                                                             {"ô", '\xF4'}, {"ë", '\xEB'}, {"€", '\x80'}};
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        bool mapped = false;
        for (auto [from, to] : kMap)
            if (utf8.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                mapped = true;
                break;
            }
        if (!mapped) out += utf8[i++];
    }
    return out;
}

std::filesystem::path make_file(long rows, bool cp1252) {
    static const char* kFirst[] = {"Jean-François", "Éloïse", "Hélène", "Jérôme", "Agnès", "Noël", "Anaïs", "Léon"};
    static const char* kCity[] = {"Saint-Étienne", "Besançon", "Orléans", "Périgueux", "Nîmes", "Lyon", "Brest"};
    auto path = kDir / ("liste-" + std::to_string(rows) + (cp1252 ? "-1252" : "-utf8") + ".csv");
    std::ofstream out(path, std::ios::binary);
    std::string head = "Mobile;Nom;Prénom;Ville;Code postal;Note;Client depuis\r\n";
    out << (cp1252 ? to_1252(head) : head);
    std::string line;
    for (long i = 0; i < rows; ++i) {
        char phone[32];
        // Distinct valid mobiles, written the ways people write them.
        const long m = i % 10'000'000;
        if (i % 3 == 0)
            std::snprintf(phone, sizeof phone, "06 1%ld %02ld %02ld %02ld", m / 1'000'000, m / 10'000 % 100,
                          m / 100 % 100, m % 100);
        else if (i % 3 == 1)
            std::snprintf(phone, sizeof phone, "+33 75%07ld", m);
        else
            std::snprintf(phone, sizeof phone, "061%07ld", m);
        line = phone;
        line += ";Dupont";
        line += std::to_string(i);
        line += ';';
        line += kFirst[i % 8];
        line += ';';
        line += kCity[i % 7];
        line += ';';
        line += std::to_string(10'000 + i % 85'000);
        line += i % 5 == 0 ? ";\"fidèle; 20 € \"\"remise\"\"\"" : ";RAS";
        line += ';';
        line += std::to_string(2000 + i % 25);
        line += "\r\n";
        out << (cp1252 ? to_1252(line) : line);
    }
    return path;
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

Run spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = now();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    return {now() - t0, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The child: preview and commit as the operations do, then the timings on stdout.
int import_one(const std::filesystem::path& file, long expected) {
    const auto work = file.parent_path() / (file.stem().string() + ".db");
    auto doc = store::create_document(work, {});
    if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 1;
    const import::Source source = import::CsvSource{file, std::nullopt, std::nullopt, std::nullopt};
    const double t0 = now();
    auto preview = import::build_preview(*doc, source, nullptr);
    if (!preview) return std::fprintf(stderr, "%s\n", preview.error().c_str()), 1;
    const double t1 = now();
    if (!undo::begin_step(*doc, "l'import")) return 1;
    auto done = import::commit_checks(*doc, source, nullptr, preview->mapping);
    if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
    if (!undo::commit_step(*doc)) return 1;
    const double t2 = now();
    if (static_cast<long>(done->report.added) != expected || done->report.invalid != 0)
        return std::fprintf(stderr, "added %llu, invalid %lld\n", (unsigned long long)done->report.added,
                            (long long)done->report.invalid),
               1;
    std::printf("%.3f %.3f %s\n", t1 - t0, t2 - t1, preview->encoding.value_or("?").c_str());
    return 0;
}

// The child that goes the page's way: doc_new, import_preview and import_commit through the operation front
// (the undo step, the summary after the commit, the re-marking), everything the test host adds but HTTP.
int ops_one(const std::filesystem::path& file, long expected) {
    api::DocCall call;
    const auto folder = file.parent_path() / (file.stem().string() + "-ops");
    std::filesystem::create_directories(folder / "work");
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    auto answer = [&](const char* name, api::Json args) -> std::optional<api::Json> {
        auto result = api::run_operation(call, name, std::move(args));
        if (!result) return std::fprintf(stderr, "%s: %s\n", name, result.error().c_str()), std::nullopt;
        return std::move(*result);
    };
    if (!answer("doc_new", nullptr)) return 1;
    const api::Json source{{"kind", "csv"}, {"path", file.string()}, {"delimiter", nullptr}, {"encoding", nullptr},
                           {"header", nullptr}};
    const double t0 = now();
    auto preview = answer("import_preview", api::Json{{"source", source}});
    if (!preview) return 1;
    const double t1 = now();
    auto committed =
        answer("import_commit", api::Json{{"source", source}, {"mapping", (*preview)["mapping"]}, {"link", false}});
    if (!committed) return 1;
    const double t2 = now();
    if ((*committed)["report"]["added"] != expected) return std::fprintf(stderr, "ops: rows missing\n"), 1;
    std::printf("%.3f %.3f\n", t1 - t0, t2 - t1);
    return 0;
}

// The child of the floor: the best bare loop written as the import writes, on the same rows and columns. The
// values the import would bind (sorted tokens, numbers already read, cells as typed) are made before the clock
// starts; then, as the writer does for a large insertion into a new campaign: a rollback journal and a 16 MiB
// cache, one transaction, the per-row undo trigger and the secondary indexes dropped, one prepared INSERT with
// its values bound without a copy, the indexes built again after the rows, the commit.
int floor_one(const std::filesystem::path& dir, long rows) {
    const auto work = dir / ("floor-" + std::to_string(rows) + ".db");
    auto doc = store::create_document(work, {});
    if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 1;
    auto columns = store::add_columns(*doc, {"Nom", "Prénom", "Ville", "Code postal", "Note", "Client depuis"});
    if (!columns) return std::fprintf(stderr, "%s\n", columns.error().c_str()), 1;
    std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, created_at, updated_at";
    for (const auto& column : *columns) sql += ", " + store::cell_name(column);
    sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8";
    for (std::size_t k = 0; k < columns->size(); ++k) sql += ", ?" + std::to_string(k + 9);
    sql += ")";
    struct Values {
        std::string phone, msisdn;
        std::string cells[6];
    };
    static const char* kFirst[] = {"Jean-François", "Éloïse", "Hélène", "Jérôme", "Agnès", "Noël", "Anaïs", "Léon"};
    static const char* kCity[] = {"Saint-Étienne", "Besançon", "Orléans", "Périgueux", "Nîmes", "Lyon", "Brest"};
    std::vector<Values> values(static_cast<std::size_t>(rows));
    for (long i = 0; i < rows; ++i) {
        const long m = i % 10'000'000;
        Values& v = values[static_cast<std::size_t>(i)];
        char phone[32];
        if (i % 3 == 0)
            std::snprintf(phone, sizeof phone, "06 1%ld %02ld %02ld %02ld", m / 1'000'000, m / 10'000 % 100,
                          m / 100 % 100, m % 100);
        else if (i % 3 == 1)
            std::snprintf(phone, sizeof phone, "+33 75%07ld", m);
        else
            std::snprintf(phone, sizeof phone, "061%07ld", m);
        v.phone = phone;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%s%07ld", i % 3 == 1 ? "3375" : "3361", m);
        v.msisdn = digits;
        v.cells[0] = "Dupont" + std::to_string(i);
        v.cells[1] = kFirst[i % 8];
        v.cells[2] = kCity[i % 7];
        v.cells[3] = std::to_string(10'000 + i % 85'000);
        v.cells[4] = i % 5 == 0 ? "fidèle; 20 € \"remise\"" : "RAS";
        v.cells[5] = std::to_string(2000 + i % 25);
    }
    const std::vector<store::TokenChars> tokens = store::sorted_tokens(values.size());
    sqlite3* db = doc->conn.raw();
    auto exec = [db](const std::string& text) {
        if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        std::fprintf(stderr, "%s: %s\n", text.c_str(), sqlite3_errmsg(db));
        return false;
    };
    std::vector<std::string> indexes;
    {
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT sql FROM main.sqlite_schema WHERE type = 'index' AND tbl_name = 'recipients' AND "
                           "sql IS NOT NULL ORDER BY rowid",
                           -1, &list, nullptr);
        while (list && sqlite3_step(list) == SQLITE_ROW)
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
    }
    if (indexes.empty()) return std::fprintf(stderr, "no secondary index found\n"), 1;
    if (!exec("PRAGMA main.journal_mode = DELETE") || !exec("PRAGMA main.cache_size = -16384")) return 1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return std::fprintf(stderr, "%s\n", sqlite3_errmsg(db)), 1;
    const std::string stamp = "2026-01-01T00:00:00.000Z";
    sqlite3_bind_text(stmt, 7, "liste", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 8, stamp.data(), static_cast<int>(stamp.size()), SQLITE_STATIC);
    const double t0 = now();
    if (!exec("BEGIN") || !exec("DROP TRIGGER IF EXISTS temp.undo_ins")) return 1;
    for (const auto& index : indexes) {
        const auto name = index.substr(13, index.find(' ', 13) - 13);
        if (!exec("DROP INDEX main." + name)) return 1;
    }
    for (std::size_t r = 0; r < values.size(); ++r) {
        const Values& v = values[r];
        sqlite3_bind_text(stmt, 1, tokens[r].data(), static_cast<int>(tokens[r].size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, v.phone.data(), static_cast<int>(v.phone.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, v.msisdn.data(), static_cast<int>(v.msisdn.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "FR", 2, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 5, 1);
        sqlite3_bind_int(stmt, 6, 1);
        for (int k = 0; k < 6; ++k)
            sqlite3_bind_text(stmt, k + 9, v.cells[k].data(), static_cast<int>(v.cells[k].size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) return std::fprintf(stderr, "%s\n", sqlite3_errmsg(db)), 1;
        sqlite3_reset(stmt);
    }
    for (const auto& index : indexes)
        if (!exec(index)) return 1;
    if (!exec("COMMIT")) return 1;
    const double t1 = now();
    sqlite3_finalize(stmt);
    std::printf("%.3f\n", t1 - t0);
    return 0;
}

template <class Read>
double phone_us(Read read) {
    const int n = 20'000;
    read("0612345678");
    const double t0 = now();
    for (int i = 0; i < n; ++i) read("06" + std::to_string(10'000'000 + i * 37));
    return (now() - t0) * 1e6 / n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--import") == 0) return import_one(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--floor") == 0) return floor_one(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--ops") == 0) return ops_one(argv[2], std::atol(argv[3]));

    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {100'000, 1'000'000};
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    const bool have_cli = spawn({"sh", "-c", "exec sqlite3 -version > /dev/null"}).ok;
    if (!have_cli) std::printf("sqlite3 command line not found (package sqlite3): the .import baseline is skipped\n");
    cpu_set_t cores;
    const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
    std::printf("cores usable: %d; per number on one core: phone library %.1f us, its fast path %.2f us\n", usable,
                phone_us(phone::normalize_by_library), phone_us(phone::normalize));
    {
        // The peak of a one-row import: the libraries and their data, paid whatever the file's size.
        const auto tiny = make_file(1, false);
        Run floor = spawn(
            {"sh", "-c",
             "exec \"/proc/" + std::to_string(getpid()) + "/exe\" --import \"" + tiny.string() + "\" 1 > /dev/null"});
        std::printf("peak memory of a one-row import: %.1f MB\n", static_cast<double>(floor.peak_kb) * 1024.0 / 1e6);
        std::filesystem::remove(tiny);
    }
    std::printf("%10s %-13s %9s %9s %9s %9s %9s %7s %9s %7s %10s %7s %10s %7s %7s\n", "rows", "encoding", "file MB",
                "preview", "commit", "total s", ".import s", "ratio", "floor s", "x floor", "peak MB", "x file",
                "ops commit", "x child", "x floor");
    for (long rows : counts) {
        // One floor run beside each run of the import, so that the machine's load moves both alike.
        auto floor_once = [&]() -> double {
            double once = 0;
            const auto out = kDir / "floor.txt";
            Run run = spawn({"sh", "-c",
                             "exec \"/proc/" + std::to_string(getpid()) + "/exe\" --floor \"" + kDir.string() + "\" " +
                                 std::to_string(rows) + " > \"" + out.string() + "\""});
            if (FILE* f = std::fopen(out.c_str(), "r"); run.ok && f) {
                if (std::fscanf(f, "%lf", &once) != 1) once = 0;
                std::fclose(f);
            }
            for (std::string_view ext : {".db", ".db-wal", ".db-shm", ".db-journal"})
                std::filesystem::remove(kDir / ("floor-" + std::to_string(rows) + std::string(ext)));
            return once;
        };
        for (bool cp1252 : {false, true}) {
            const auto file = make_file(rows, cp1252);
            const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
            // The child prints its own split; the parent measures the whole process, start-up included.
            const auto split = kDir / "split.txt";
            std::string cmd = "\"/proc/" + std::to_string(getpid()) + "/exe\" --import \"" + file.string() + "\" " +
                              std::to_string(rows) + " > \"" + split.string() + "\"";
            Run mine;
            double preview = 0, commit = 0, ops_commit = 0, base = 0, floor = 0;
            char encoding[64] = "?";
            for (int run_no = 0; run_no < kRuns; ++run_no) {
                Run once = spawn({"sh", "-c", "exec " + cmd});
                std::filesystem::remove(kDir / (file.stem().string() + ".db"));
                std::filesystem::remove(kDir / (file.stem().string() + ".db-wal"));
                std::filesystem::remove(kDir / (file.stem().string() + ".db-shm"));
                if (!once.ok) break;
                double p = 0, c = 0;
                if (FILE* f = std::fopen(split.c_str(), "r")) {
                    if (std::fscanf(f, "%lf %lf %63s", &p, &c, encoding) != 3) p = c = 0;
                    std::fclose(f);
                }
                if (!mine.ok || once.seconds < mine.seconds) mine.seconds = once.seconds;
                mine.peak_kb = std::max(mine.peak_kb, once.peak_kb);
                mine.ok = true;
                if (preview == 0 || p < preview) preview = p;
                if (commit == 0 || c < commit) commit = c;
                if (double once = floor_once(); once > 0 && (floor == 0 || once < floor)) floor = once;

                const auto out = kDir / "ops.txt";
                Run ops = spawn({"sh", "-c",
                                 "exec \"/proc/" + std::to_string(getpid()) + "/exe\" --ops \"" + file.string() +
                                     "\" " + std::to_string(rows) + " > \"" + out.string() + "\""});
                double ops_preview = 0, ops_once = 0;
                if (FILE* f = std::fopen(out.c_str(), "r"); ops.ok && f) {
                    if (std::fscanf(f, "%lf %lf", &ops_preview, &ops_once) != 2) ops_once = 0;
                    std::fclose(f);
                }
                std::filesystem::remove_all(kDir / (file.stem().string() + "-ops"));
                if (ops_once > 0 && (ops_commit == 0 || ops_once < ops_commit)) ops_commit = ops_once;

                if (have_cli) {
                    const auto db = kDir / "baseline.db";
                    std::filesystem::remove(db);
                    Run cli = spawn(
                        {"sqlite3", db.string(), ".mode csv", ".separator ;", ".import '" + file.string() + "' t"});
                    if (cli.ok && (base == 0 || cli.seconds < base)) base = cli.seconds;
                }
            }
            if (!mine.ok) {
                std::printf("%10ld import failed\n", rows);
                continue;
            }
            const double peak = static_cast<double>(mine.peak_kb) * 1024.0 / 1e6;
            // The floor stands for the commit's insertion alone: the commit against it is the ratio that counts.
            // Through the operations the commit also pays the summary and the step: "x child" is that share.
            std::printf("%10ld %-13s %9.1f %9.2f %9.2f %9.2f %9.2f %7s %9.2f %7s %10.1f %7.2f %10.2f %7s %7s\n", rows,
                        encoding, mb, preview, commit, mine.seconds, base,
                        base > 0 ? (std::to_string(mine.seconds / base).substr(0, 4) + "x").c_str() : "-", floor,
                        floor > 0 ? (std::to_string(commit / floor).substr(0, 4) + "x").c_str() : "-", peak,
                        peak / mb, ops_commit,
                        ops_commit > 0 && commit > 0 ? (std::to_string(ops_commit / commit).substr(0, 4) + "x").c_str()
                                                     : "-",
                        ops_commit > 0 && floor > 0 ? (std::to_string(ops_commit / floor).substr(0, 4) + "x").c_str()
                                                    : "-");
            std::filesystem::remove(file);
            std::filesystem::remove(kDir / (file.stem().string() + ".db"));
            std::filesystem::remove(kDir / (file.stem().string() + ".db-wal"));
            std::filesystem::remove(kDir / (file.stem().string() + ".db-shm"));
        }
    }
    std::printf("goal: the commit through the operations within 1.3x of the floor at 1,000,000 rows (the last column), "
                "peak memory under 4x the file\n");
    std::filesystem::remove_all(kDir);
    return 0;
}
