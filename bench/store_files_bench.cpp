// A timed run: saving a campaign (temporary file, fsync, rename) and opening one (work copy made), against
// the sqlite3 command line's .backup and a plain cp of the same database. Usage: store_files_bench [rows...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/files.h"
#include "store/sqlite.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

template <class F>
double median_ms(F&& body, int runs = 3) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};
    std::string pattern = (fs::temp_directory_path() / "tolvix-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    fs::path work = dir / "work";
    for (long rows : sizes) {
        auto doc = tolvix::files::new_document(work);
        if (!doc) return std::fprintf(stderr, "%s\n", doc.error().c_str()), 1;
        (void)doc->conn.exec("BEGIN");
        auto insert = doc->conn.prepare(
            "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at, c1, c2) "
            "VALUES (?1, ?2, ?3, 'FR', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'Dupont', 'Marie')");
        for (long i = 0; i < rows; ++i) {
            std::string n = std::to_string(i);
            (void)insert->bind_values(std::string("t") + n, "06" + n, "336" + n);
            (void)insert->run();
        }
        (void)doc->conn.exec("COMMIT");
        fs::path target = dir / ("c" + std::to_string(rows) + ".tolvix");
        if (!tolvix::files::save_document(*doc, target)) return 1;
        double save = median_ms([&] { (void)tolvix::files::save_document(*doc, target); });
        double backup = median_ms([&] {
            run({"sqlite3", target.string(), ".backup '" + (dir / "backup.db").string() + "'"});
        });
        double copy = median_ms([&] { run({"cp", target.string(), (dir / "copy.db").string()}); });
        double open = median_ms([&] {
            auto opened = tolvix::files::open_document(work, target);
            if (opened) tolvix::files::close_document_keep_lock(std::move(*opened));
        });
        std::printf("%ld rows (%.1f MB): save %.0f ms, sqlite3 .backup %.0f ms, cp %.0f ms; open %.0f ms vs cp %.0f ms\n",
                    rows, fs::file_size(target) / 1e6, save, backup, copy, open, copy);
        tolvix::files::close_document(std::move(*doc));
    }
    fs::remove_all(dir);
    return 0;
}
