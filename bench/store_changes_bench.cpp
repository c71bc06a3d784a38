// A timed run of the row changes on generated campaigns with 10 user columns, each against its baseline in the
// same run: store::insert_recipients against a raw prepared INSERT loop (plus the phone normalisation alone on
// one core, divided by the cores) and the sqlite3 command line's CSV .import; deleting every row, undo and redo
// against the same deletion without the undo triggers; store::apply_blocklists against a bare scan.
// Usage: store_changes_bench [rows...] (default 100000 1000000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store/blocklist_marks.h"
#include "store/connection.h"
#include "store/loading.h"
#include "store/rows.h"
#include "store/schema/schema.h"
#include "store/states.h"
#include "store/token.h"
#include "store/undo/undo.h"
#include "text/phone_numbers/phone.h"

using namespace tolvix;

namespace {

// labels, make_rows, the raw INSERT and the CSV header all loop up to this count, so the four stay
// in step when it changes.
constexpr int kUserColumns = 10;
// main empties this directory before each size and removes it at the end, so nothing worth keeping
// may be placed in it.
const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "tolvix-changes-bench";

// Unwraps a result or ends the process. The same template serves Result<void>: the return is
// compiled only when T has a value, and that value is moved out of the parameter.
template <class T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class F>
double seconds(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (int k = 0; k < kUserColumns; ++k) out.push_back("Colonne " + std::to_string(k));
    return out;
}

// The row number is spread over the last eight digits in pairs: row 1234567 gets "06 01 23 45 67".
// Numbers therefore stay distinct below 100 million rows. The values are keyed by column ids 1 to
// 10, which must match the ids the ten labels receive.
std::vector<RowIn> make_rows(std::int64_t n) {
    std::vector<RowIn> rows(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        char phone[32];
        std::snprintf(phone, sizeof phone, "06 %02lld %02lld %02lld %02lld", (long long)(i / 1000000 % 100),
                      (long long)(i / 10000 % 100), (long long)(i / 100 % 100), (long long)(i % 100));
        row.phone = phone;
        for (int k = 0; k < kUserColumns; ++k) row.values.emplace_back(k + 1, "valeur " + std::to_string(k) + " " + std::to_string(i));
    }
    return rows;
}

store::CampaignDoc fresh(const std::string& name) {
    return must(store::create_document(kDir / name, labels()), "create");
}

void bench_size(std::int64_t n) {
    std::printf("== %lld rows x %d user columns\n", (long long)n, kUserColumns);
    const auto rows = make_rows(n);
    // hardware_concurrency may return 0 when the count is unknown, and the figure is used as a
    // divisor below.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    // The normalisation alone, on one core.
    std::vector<phone::PhoneInfo> infos(rows.size());
    // The results are kept, not just timed: the raw loop below binds them, so it must come after
    // this step.
    const double normalise = seconds([&] {
        for (std::size_t i = 0; i < rows.size(); ++i) infos[i] = phone::normalize(rows[i].phone);
    });

    // The raw loop: the same columns and values, numbers already normalised, no triggers.
    double raw = 0;
    {
        auto conn = must(store::open_campaign_connection(kDir / "raw.db"), "open");
        must(conn.exec(schema::kConnectionPragmas), "pragmas");
        must(schema::create(conn), "schema");
        // The column list and the placeholder list grow together. Parameters 1 to 7 are the fixed
        // columns, and user column k takes k + 7, so c1 is ?8 and c10 is ?17. The bind loop counts
        // from 0 and therefore uses k + 8.
        std::string sql = "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, created_at, "
                          "updated_at";
        std::string values = ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'x', 'x'";
        for (int k = 1; k <= kUserColumns; ++k) {
            must(conn.exec("ALTER TABLE recipients ADD COLUMN c" + std::to_string(k) + " TEXT"), "alter");
            sql += ", c" + std::to_string(k);
            values += ", ?" + std::to_string(k + 7);
        }
        sql += values + ")";
        // The transaction's start, the preparation and the commit are all inside the timing, so
        // the baseline includes making the rows durable as far as the connection's settings ask
        // for it.
        raw = seconds([&] {
            must(conn.exec("BEGIN"), "begin");
            auto stmt = must(conn.prepare(sql), "prepare");
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // Drawing a token is charged to the baseline too, because the rows need one
                // whichever way they are inserted.
                must(stmt.bind(1, store::new_token()), "bind");
                must(stmt.bind(2, rows[i].phone), "bind");
                must(stmt.bind(3, infos[i].msisdn), "bind");
                must(stmt.bind(4, infos[i].country), "bind");
                must(stmt.bind(5, std::int64_t{infos[i].valid}), "bind");
                must(stmt.bind(6, std::int64_t{infos[i].mobile}), "bind");
                must(stmt.bind(7, sqlite::Value()), "bind");
                for (int k = 0; k < kUserColumns; ++k) must(stmt.bind(k + 8, rows[i].values[k].second), "bind");
                // One prepared statement is bound again and run for every row, so the SQL is
                // parsed once.
                must(stmt.run(), "insert");
            }
            must(conn.exec("COMMIT"), "commit");
        });
    }

    // The sqlite3 command line's own CSV import of the same data.
    double cli = 0;
    {
        const auto csv = kDir / "rows.csv";
        {
            // The inner block closes the stream, which flushes it, before the sqlite3 tool opens
            // the file.
            std::ofstream out(csv);
            out << "phone";
            for (int k = 1; k <= kUserColumns; ++k) out << ",c" << k;
            out << "\n";
            for (const auto& row : rows) {
                out << row.phone;
                // The fields are written without quoting. That holds only while make_rows produces
                // texts free of commas, quotes and line breaks, such as "valeur 3 42".
                for (const auto& [id, text] : row.values) out << ',' << text;
                out << '\n';
            }
        }
        // Table t does not exist in the new database, so .import creates it and takes the column
        // names from the header line.
        const std::string command = "sqlite3 '" + (kDir / "cli.db").string() + "' '.mode csv' '.import " +
                                    csv.string() + " t' >/dev/null";
        cli = seconds([&] {
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sqlite3 .import failed\n");
        });
    }

    auto doc = fresh("store.db");
    // The summary a new campaign shows first; the page gets one after every change below too.
    must(store::count_states(doc), "counts");
    const double insert = seconds([&] { must(store::insert_recipients(doc, rows, std::nullopt), "insert_recipients"); });
    // The goal assumes that normalising can be spread evenly over the cores while inserting
    // cannot. With 1.2 s raw, 1.6 s of normalising and 8 cores, the base is 1.4 s and the limit
    // 2.8 s.
    const double goal = 2 * (raw + normalise / cores);
    std::printf("insert_recipients   %8.3f s\n", insert);
    std::printf("raw INSERT loop     %8.3f s   normalise (1 core) %8.3f s   cores %u\n", raw, normalise, cores);
    std::printf("sqlite3 .import     %8.3f s\n", cli);
    std::printf("ratio insert / (raw + normalise / cores) = %.2f (goal <= 2: %s); insert / .import = %.2f\n",
                insert / (raw + normalise / cores), insert <= goal ? "met" : "missed", insert / cli);

    // Deleting every row, undo and redo, against the same deletion without triggers.
    double plain = 0;
    {
        auto bare = fresh("bare.db");
        must(store::insert_recipients(bare, rows, std::nullopt), "insert");
        // The triggers are dropped only after the untimed insert, so both documents are filled the
        // same way and differ just in the deletion.
        must(undo::drop_triggers(bare), "drop triggers");
        plain = seconds([&] { must(store::delete_rows(bare, TargetAll{}), "delete"); });
    }
    must(store::count_states(doc), "counts");
    // Opening the step is left out of the timing, while committing it is included in the
    // deletion's figure.
    must(undo::begin_step(doc, "Supprimer"), "begin");
    const double del = seconds([&] {
        must(store::delete_rows(doc, TargetAll{}), "delete");
        must(undo::commit_step(doc), "commit");
    });
    must(store::count_states(doc), "counts");
    // The argument picks the direction: false undoes, true redoes. The order is fixed, since the
    // undo needs the committed deletion and the redo needs the undo just made.
    const double un = seconds([&] { must(undo::undo_redo(doc, false), "undo"); });
    must(store::count_states(doc), "counts");
    const double re = seconds([&] { must(undo::undo_redo(doc, true), "redo"); });
    std::printf("delete without triggers %8.3f s\n", plain);
    // Undo and redo are divided by the plain deletion as well, not by the deletion they reverse,
    // so the three factors share one base.
    std::printf("delete %8.3f s (%.2fx)  undo %8.3f s (%.2fx)  redo %8.3f s (%.2fx)  goal <= 3x\n", del, del / plain,
                un, un / plain, re, re / plain);
}

// Uses its own document at a fixed size, whatever sizes were given on the command line.
void bench_blocklists() {
    const std::int64_t n = 100000;
    std::printf("== apply_blocklists: %lld rows, 1,000,000 blocked numbers\n", (long long)n);
    auto doc = fresh("blocks.db");
    must(store::insert_recipients(doc, make_rows(n), std::nullopt), "insert");
    store::BlockedNumbers blocked;
    // One row in ten is on a list; the rest of the million are numbers the campaign does not hold.
    for (std::int64_t i = 0; i < 1000000; ++i) {
        // The first 10,000 numbers step by ten and so fall on every tenth row: i = 123 gives
        // 33600001230, the international form of row 1230's "06 00 00 12 30". The others start
        // with 337, which make_rows does not produce at this size.
        const std::int64_t number = i < n / 10 ? 33600000000 + i * 10 : 33700000000 + i;
        // The flag is true for one number in three, so both of its values occur among the numbers
        // that match a row.
        blocked.add(std::to_string(number), i % 3 == 0);
    }
    // The scan reads the same table without writing. Summing text lengths and id bits, then
    // testing the sum, keeps the reads from being dropped as unused.
    const double scan = seconds([&] {
        auto stmt = must(doc.conn.prepare("SELECT id, msisdn, block_reason FROM recipients"), "prepare");
        std::size_t bytes = 0;
        while (must(stmt.step(), "step")) bytes += stmt.text_view(1).size() + static_cast<std::size_t>(stmt.integer(0) & 1);
        if (bytes == 0) std::printf("(empty scan)\n");
    });
    const double first = seconds([&] { must(store::apply_blocklists(doc, blocked), "apply"); });
    // The same list is applied to a document that already carries its marks, so this run measures
    // the checking without new marks to set. The printed goal concerns this figure, not the first
    // one.
    const double again = seconds([&] { must(store::apply_blocklists(doc, blocked), "apply"); });
    std::printf("bare scan %8.4f s   first marking %8.4f s (%.2fx)   unchanged marking %8.4f s (%.2fx; goal <= 2x)\n",
                scan, first, first / scan, again, again / scan);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};
    for (auto n : sizes) {
        // Every size starts from an empty directory. A cli.db left from the previous size would
        // already contain table t, and .import would then add to it and read the header as data.
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        bench_size(n);
    }
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    bench_blocklists();
    std::filesystem::remove_all(kDir);
}
