// A timed run at 100,000 and 1,000,000 recipients (10 user columns, as an import fills them): saving a campaign
// after one edit, as the page's save does it (temporary file, fsync, rename), against cp of the saved file in
// the same run; beside it the compacting save's VACUUM INTO alone, and opening against cp. Usage:
// store_files_bench [rows...]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"
#include "store/column_changes.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/rows.h"
#include "store/undo/undo.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

namespace fs = std::filesystem;
// make_rows fills column ids 1 to 10, but main adds only eight labels, so the code counts on a new
// document already having its first two columns.
constexpr int kUserColumns = 10;

// The counterpart of bench::must for calls that return no value.
void must_ok(Result<void> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
        std::exit(1);
    }
}

// Starts the program directly, without a shell, so paths need no quoting. The result is its exit
// status, 127 if it could not be started, or -1 if it did not exit normally.
int run(std::vector<std::string> args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay unchanged until execvp; the
        // list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Row 42 becomes "06 00 00 00 42" with "valeur 0 42" in column 1, so each row has its own number
// and its own texts.
std::vector<RowIn> make_rows(long n) {
    std::vector<RowIn> rows(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        char phone[32];
        std::snprintf(phone, sizeof phone, "06 %02ld %02ld %02ld %02ld", i / 1000000 % 100, i / 10000 % 100,
                      i / 100 % 100, i % 100);
        row.phone = phone;
        for (int c = 0; c < kUserColumns; ++c)
            row.values.emplace_back(c + 1, "valeur " + std::to_string(c) + " " + std::to_string(i));
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each size's figures as soon as they are printed, even when the output
    // goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "tolvix-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path work = dir / "work";
    for (long rows : sizes) {
        auto doc = must(files::new_document(work), "new");
        std::vector<std::string> labels;
        for (int c = 2; c < kUserColumns; ++c) labels.push_back("Colonne " + std::to_string(c));
        must(store::add_columns(doc, labels), "columns");
        must(store::insert_recipients(doc, make_rows(rows), std::nullopt), "insert");
        must_ok(undo::commit_step(doc), "commit");
        const fs::path target = dir / ("c" + std::to_string(rows) + ".tolvix");
        // This untimed save creates the target, so every timed save replaces an existing file.
        must_ok(files::save_document(doc, target), "first save");
        // Takes a row from the middle of the list: position 50,000 of 100,000.
        const std::int64_t edited = doc.view_row_ids[doc.view_row_ids.size() / 2];
        // The counter makes each edit write a new text, "changé 1" and then "changé 2", so no
        // round saves an unchanged cell.
        int round = 0;
        // Each save after its own edit, as the user saves; the edit is not timed.
        double save = 1e18;
        for (int i = 0; i < 3; ++i) {
            must_ok(undo::begin_step(doc, "Modifier"), "begin");
            must_ok(store::update_row(doc, edited, FieldColumn{3}, "changé " + std::to_string(++round)), "edit");
            must_ok(undo::commit_step(doc), "commit");
            // best_ms gets a single run here because a second one would save without an edit
            // before it. The minimum over the rounds is taken by hand instead.
            save = std::min(save, best_ms(1, [&] { must_ok(files::save_document(doc, target), "save"); }));
        }
        // The copy comes after the last save, so cp reads the file that save produced.
        const double copy = best_ms(3, [&] { run({"cp", target.string(), (dir / "copy.db").string()}); });
        const double vacuum = best_ms(3, [&] {
            // VACUUM INTO refuses a target that already has content, so the result of the previous
            // run is removed each time.
            fs::remove(dir / "vacuumed.db");
            must_ok(store::vacuum_into(doc, dir / "vacuumed.db"), "vacuum");
        });
        // Closing is part of the timed work, because each run must let go of its document before
        // the next opens the same file.
        const double open = best_ms(3, [&] {
            auto opened = must(files::open_document(work, target), "open");
            files::close_document_keep_lock(std::move(opened));
        });
        std::printf("%ld rows (%.1f MB): save after one edit %.0f ms, cp %.0f ms, ratio %.2f (goal <= 3); "
                    "VACUUM INTO %.0f ms (%.2fx cp); open %.0f ms (%.2fx cp)\n",
                    rows, fs::file_size(target) / 1e6, save, copy, save / copy, vacuum, vacuum / copy, open,
                    open / copy);
        // The document is closed before its working files are deleted. The loop then empties the
        // directory but keeps it for the next size.
        files::close_document(std::move(doc));
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
    fs::remove_all(dir);
    return 0;
}
