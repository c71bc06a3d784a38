// A timed run of the recipient export of 200,000 rows x 10 columns (the phone and nine user columns) through
// the operation front, best of 3: to xlsx against zlib's level-6 deflate of the same sheet XML (the floor
// of any streamed xlsx writer), and to CSV against the sqlite3 command line's -csv dump of the same columns of
// the saved file, its start-up taken off. The peak resident memory of each export over the set before it is read
// after resetting the high-water mark, at 50,000 and at 200,000 rows: a streamed export keeps it flat. The
// store's reading of the rows is timed apart, to tell the writers' share from the campaign's.
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_run.h"
#include "ops/front.h"
#include "store/columns.h"
#include "store/export_rows.h"
#include "store/view.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

const auto kFolder = std::filesystem::temp_directory_path() / "tolvix-export-bench";

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        std::exit(1);
    }
}

// A figure of /proc/self/status in KiB: "VmHWM:" the high-water mark of the resident set since the last reset,
// "VmRSS:" the resident set now.
long status_kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string sheet_xml(const std::filesystem::path& book) {
    int error = 0;
    zip_t* zip = zip_open(book.c_str(), ZIP_RDONLY, &error);
    zip_stat_t st;
    zip_stat(zip, "xl/worksheets/sheet1.xml", 0, &st);
    std::string xml(st.size, '\0');
    zip_file_t* file = zip_fopen(zip, "xl/worksheets/sheet1.xml", 0);
    zip_fread(file, xml.data(), st.size);
    zip_fclose(file);
    zip_discard(zip);
    return xml;
}

double deflate_ms(const std::string& xml) {
    std::string out(64 * 1024, '\0');
    return best_ms(3, [&] {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
        z.avail_in = static_cast<uInt>(xml.size());
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, Z_FINISH);
        }
        deflateEnd(&z);
    });
}

struct Campaign {
    api::DocCall call;
    std::vector<std::string> cells;  // the user columns' cell names, in order
};

void fill(Campaign& c, std::int64_t rows) {
    must(api::run_operation(c.call, "doc_new", nullptr), "doc_new");
    for (const char* label : {"Ville", "Code postal", "Adresse", "Société", "Fonction", "Courriel", "Note"})
        must(api::run_operation(c.call, "column_add", api::Json{{"label", label}}), "column_add");
    c.cells.clear();
    {
        auto doc = must(api::open_doc(c.call), "open");
        for (const auto& column : must(store::list_columns(*doc), "list_columns")) c.cells.push_back(store::cell_name(column));
    }
    if (c.cells.size() != 9) {
        std::fprintf(stderr, "expected 9 user columns, found %zu\n", c.cells.size());
        std::exit(1);
    }
    std::string names, values;
    const char* texts[] = {"'Dupont-' || i", "'Amélie'", "'Lyon'", "printf('%05d', 69000 + i % 400)", "i || ' rue de la République'",
                           "'Boulangerie Martin & fils'", "'Gérant'", "'contact' || i || '@exemple.fr'", "'client fidèle'"};
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
        names += ", " + c.cells[i];
        values += ", " + std::string(texts[i]);
    }
    exec(c.call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                     ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at" + names +
                     ") SELECT printf('t%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, 1, 'x', 'x'" + values +
                     " FROM n; COMMIT;");
}

struct Timed {
    double ms;
    long peak_kib;  // the high-water mark of the resident set during the timed runs
    long rise_kib;  // the same over the resident set before them
};

// A first, untimed run fills SQLite's page cache (a fixed 64 MiB per connection), which would otherwise
// count as the export's memory.
Timed export_once(Campaign& c, const std::string& format, const std::filesystem::path& path, int runs,
                  const char* target = "all") {
    const api::Json args{{"target", {{"kind", target}}}, {"spec", {{"path", path.string()}, {"format", format}}}};
    must(api::run_operation(c.call, "export_rows", args), "export_rows");
    reset_peak();
    const long before = status_kib("VmRSS:");
    const double ms = best_ms(runs, [&] { must(api::run_operation(c.call, "export_rows", args), "export_rows"); });
    const long peak = status_kib("VmHWM:");
    return {ms, peak, peak - before};
}

double cli_ms(const std::string& command) {
    return best_ms(3, [&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

}  // namespace

int main() {
    std::filesystem::remove_all(kFolder);
    std::filesystem::create_directories(kFolder / "work");
    Campaign c;
    c.call.work_folder = kFolder / "work";
    c.call.recents_file = kFolder / "recents.json";

    fill(c, 50'000);
    const Timed small_xlsx = export_once(c, "xlsx", kFolder / "small.xlsx", 1);
    const Timed small_csv = export_once(c, "csv", kFolder / "small.csv", 1);
    must(api::run_operation(c.call, "doc_close", nullptr), "doc_close");

    fill(c, 200'000);
    const Timed xlsx = export_once(c, "xlsx", kFolder / "big.xlsx", 3);
    const Timed csv = export_once(c, "csv", kFolder / "big.csv", 3);
    // What the export spends reading the campaign: the target and its rows by slices, nothing written.
    const double reading = best_ms(3, [&] {
        auto doc = must(api::open_doc(c.call), "open");
        auto ids = must(store::resolve_target(*doc, TargetAll{}), "resolve_target");
        auto columns = must(store::list_columns(*doc), "list_columns");
        const store::ExportRowSink none = [](const store::ExportRow&) -> Result<void> { return {}; };
        for (std::size_t from = 0; from < ids.size(); from += 1000)
            must(store::read_export_rows(*doc, std::span(ids).subspan(from, std::min<std::size_t>(1000, ids.size() - from)), columns,
                                         false, none),
                 "read_export_rows");
    });
    // A view sorted on a cell: every slice of ids is out of id order and spread over the whole list.
    must(api::run_operation(c.call, "view_set", api::Json{{"spec", {{"sortBy", c.cells[0]}, {"sortAsc", false}}}}), "view_set");
    const Timed sorted = export_once(c, "csv", kFolder / "sorted.csv", 3, "view");
    must(api::run_operation(c.call, "view_set", api::Json{{"spec", api::Json::object()}}), "view_set");
    const std::string xml = sheet_xml(kFolder / "big.xlsx");
    const double floor = deflate_ms(xml);

    const auto file = kFolder / "bench.tolvix";
    must(api::run_operation(c.call, "doc_save_as", api::Json{{"path", file.string()}}), "doc_save_as");
    std::string columns = "phone";
    for (const auto& cell : c.cells) columns += ", " + cell;
    const std::string sqlite = "sqlite3 -csv '" + file.string() + "' ";
    const double startup = cli_ms(sqlite + "'SELECT 1' > /dev/null");
    const double dump = cli_ms(sqlite + "'SELECT " + columns + " FROM recipients' > '" + (kFolder / "cli.csv").string() + "'") - startup;

    std::printf("export of 200,000 rows x 10 columns\n");
    std::printf("  xlsx: %.0f ms; zlib level-6 deflate of the same %.1f MB of sheet XML: %.0f ms; ratio %.2f (goal 1.5)\n", xlsx.ms,
                static_cast<double>(xml.size()) / 1e6, floor, xlsx.ms / floor);
    std::printf("  csv:  %.0f ms; sqlite3 -csv of the same columns: %.0f ms; ratio %.2f (goal 2)\n", csv.ms, dump, csv.ms / dump);
    std::printf("  of which reading the rows from the campaign (target, then rows by slices of 1,000): %.0f ms\n", reading);
    std::printf("  the writers alone (export minus reading): xlsx %.0f ms, ratio %.2f to the deflate floor; csv %.0f ms\n",
                xlsx.ms - reading, (xlsx.ms - reading) / floor, csv.ms - reading);
    std::printf("  csv of the view sorted on a cell (ids out of order): %.0f ms, ratio %.2f\n", sorted.ms, sorted.ms / dump);
    std::printf("  peak resident memory during the export, 50,000 -> 200,000 rows: xlsx %ld -> %ld KiB, csv %ld -> %ld KiB, "
                "with SQLite's page cache of the file (up to 64 MiB) filled by a first run\n",
                small_xlsx.peak_kib, xlsx.peak_kib, small_csv.peak_kib, csv.peak_kib);
    std::printf("  the same over the resident set before the export: xlsx %ld -> %ld KiB, csv %ld -> %ld KiB (the id list "
                "alone: %zu -> %zu KiB)\n",
                small_xlsx.rise_kib, xlsx.rise_kib, small_csv.rise_kib, csv.rise_kib, std::size_t{50'000} * 8 / 1024,
                std::size_t{200'000} * 8 / 1024);
    std::printf("  files: xlsx %.1f MB, csv %.1f MB\n", static_cast<double>(std::filesystem::file_size(kFolder / "big.xlsx")) / 1e6,
                static_cast<double>(std::filesystem::file_size(kFolder / "big.csv")) / 1e6);
    must(api::run_operation(c.call, "doc_close", nullptr), "doc_close");
    if (!std::getenv("KEEP")) std::filesystem::remove_all(kFolder);
}
