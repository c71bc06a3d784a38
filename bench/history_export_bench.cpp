// Timed runs of the sending history export (`sendings` of 1,000 statuses over 80 days, in pages of 1,000; 1,000
// sendings by default) served by the local stand-in over plain HTTP, with its peak resident memory, against its
// floor: the recipient export of as many rows to xlsx (the phone and eight user columns, nine cells as the
// history has) plus the download alone of the same pages through the same client, one after another as the
// cursor asks; the export and the download take turns after one download to warm up. Medians of `runs` (3 by
// default), peaks the highest. Usage: history_export_bench [sendings] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <algorithm>
#include <vector>

#include "account/history.h"
#include "account/history_export.h"
#include "account_records.h"
#include "bench_run.h"
#include "fake_service.h"
#include "ops/core/time_forms.h"
#include "ops/front.h"
#include "tolapi/api.h"
#include "tolapi/http.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

const auto kFolder = std::filesystem::temp_directory_path() / "tolvix-history-bench";
// Statuses in each sending: the default 1,000 sendings make 1,000,000 statuses, and as many rows
// in the recipient export.
constexpr int kPer = 1000;

// In KiB: std::stol skips the blanks after the key and stops before the unit. The result is -1
// when the file or the line is not there.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}
// Writing 5 brings the kernel's high-water mark down to the present resident set; without it, a
// run would report the peak of a bigger one before it. The temporary stream closes at the end of
// the statement, so the write is out before the run starts.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Timed {
    double ms;
    double peakMiB;  // above the resident memory before the run
};

// The median time of `runs` and the highest peak.
template <class F>
Timed timed(int runs, F&& f) {
    std::vector<double> times;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        // Read before the reset and the run, so that memory already held is not counted: 200,000
        // KiB before and a mark of 251,200 KiB give 50 MiB.
        const long before = resident_kib();
        reset_peak();
        times.push_back(best_ms(1, f));
        peak = std::max(peak, (peak_kib() - before) / 1024.0);
    }
    std::ranges::sort(times);
    // Needs at least one run, which main ensures. An even count takes the upper of the two middle
    // times: the third of four.
    return {times[times.size() / 2], peak};
}

// Joins runs timed one by one. Time and peak are picked apart and may come from different runs:
// 900 ms with 60 MiB, 700 ms with 80 and 800 ms with 50 give 800 ms with 80 MiB. The vector is
// taken by value because it is sorted here.
Timed median(std::vector<Timed> runs) {
    double peak = 0;
    for (const Timed& t : runs) peak = std::max(peak, t.peakMiB);
    std::ranges::sort(runs, {}, &Timed::ms);
    return {runs[runs.size() / 2].ms, peak};
}

// The requests the export makes when every period reads, bodies counted and dropped.
std::uint64_t download_alone(const tolapi::ApiContext& api, std::int64_t days) {
    const auto window = account::history_window(days, std::chrono::system_clock::now());
    std::uint64_t bytes = 0;
    auto count = [&](std::string_view body) {
        bytes += body.size();
        return true;
    };
    // This body is not added to `bytes`, so the size printed at the end covers the /status and
    // /replies bodies only.
    must(tolapi::get(api, "/history", {{"start", api::form_u(window.start)}, {"end", api::form_u(window.end)}}), "/history");
    for (const account::Span& period : account::detail_periods(window.start, window.end)) {
        const std::string start = api::form_u(period.start), end = api::form_u(period.end);
        std::optional<std::string> after;
        for (int page = 0; page < account::kPagesPerPeriod; ++page) {
            // Built anew for each page, so that it holds one cursor at most; the first page of a
            // period has none.
            tolapi::Query query{{"start", start}, {"end", end}};
            if (after) query.emplace_back("after", *after);
            // The cursor of the next page comes with this one, so the pages of a period cannot be
            // asked for side by side. A missing or empty cursor ends the period, and
            // kPagesPerPeriod bounds it in any case.
            after = must(tolapi::get_streamed_with_header(api, "/status", query, "X-Next-After", count, tolapi::kApiReplyBytes),
                         "/status");
            if (!after || after->empty()) break;
        }
        must(tolapi::get_streamed_with_header(api, "/replies", {{"start", start}, {"end", end}}, {}, count, tolapi::kApiReplyBytes),
             "/replies");
    }
    return bytes;
}

// Makes the campaign for the recipient export. The rows go in by SQL and not by an import, with
// the number fields already set, as only the export after it is timed.
void fill(api::DocCall& call, std::int64_t rows) {
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    for (const char* label : {"Campagne", "Origine", "Expéditeur", "Message", "Statut", "Mis à jour", "Réponses", "Note"})
        must(api::run_operation(call, "column_add", api::Json{{"label", label}}), "column_add");
    std::string names, values;
    const char* texts[] = {"'Campagne ' || (i / 1000)", "'Logiciel'", "'BOULANGERIE'",
                           "'Nos horaires changent : ouvert le dimanche matin dès 8 h. STOP 36111'", "'Remis'",
                           "'04/03/2025 10:01'", "''", "'01/03/2025 10:00'"};
    int n = 0;
    for (const auto& column : must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"]) {
        names += ", c" + std::to_string(column["id"].get<std::int64_t>());
        values += ", " + std::string(texts[n++]);
    }
    auto doc = must(api::open_doc(call), "open");
    // One INSERT in one transaction, fed by a recursive count from 1 to `rows`. Row 42 gets the
    // token t and 42 padded to twenty digits, the phone +33 6 00000042 and the msisdn 33600000042,
    // so tokens and numbers differ from row to row.
    auto done = doc->conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(rows) +
                               ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, "
                               "updated_at" + names + ") SELECT printf('t%020d', i), printf('+33 6 %08d', i), "
                               "printf('336%08d', i), 'FR', 1, 1, 'x', 'x'" + values + " FROM n; COMMIT;");
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1: the spacing of the sendings divides
    // by this count, and the medians need at least one run.
    const int sendings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Widened before the multiplication: 3,000,000 sendings would give 3,000,000,000 statuses, too
    // many for a 32-bit int.
    const long long statuses = static_cast<long long>(sendings) * kPer;
    std::filesystem::remove_all(kFolder);
    std::filesystem::create_directories(kFolder / "work");
    api::DocCall call;
    call.work_folder = kFolder / "work";
    call.recents_file = kFolder / "recents.json";

    fakes::FakeService service(false);
    service.accept_token("bench");
    // Static, so that the records outlive `service`, which is destroyed when main returns.
    static fakes::FakeAccountRecords records;
    const auto now = std::chrono::system_clock::now();
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The sendings start 80 days back and are spaced evenly: 6,912,000 s over 1,000 sendings is
    // one every 6,912 s. The export and the download both ask for 90 days, which leaves ten days
    // of margin at the old end.
    records.add_bulk(800000, sendings, kPer, nowSeconds - 80 * 86400, 80 * 86400 / sendings);
    records.set_page_size(1000);
    records.attach(service);
    call.api = tolapi::ApiContext{service.base_url(), "bench"};

    const api::Json history{{"days", 90}, {"spec", {{"path", (kFolder / "history.xlsx").string()}, {"format", "xlsx"}}}};
    api::Json out;
    std::uint64_t bytes = 0;
    // Taken in turns after one download untimed, so that neither meets the stand-in or the heap colder.
    download_alone(*call.api, 90);
    std::vector<Timed> exports, downloads;
    for (int run = 0; run < runs; ++run) {
        exports.push_back(timed(1, [&] { out = must(api::run_operation(call, "api_history_export", history), "api_history_export"); }));
        // An export that left out statuses would take less time and make the ratio look better
        // than it is, so a wrong row count ends the run.
        if (out["rows"] != statuses) {
            std::fprintf(stderr, "the history export wrote %s rows\n", out["rows"].dump().c_str());
            return 1;
        }
        // `bytes` is replaced at each run, not summed: the size printed is that of one download.
        downloads.push_back(timed(1, [&] { bytes = download_alone(*call.api, 90); }));
    }
    const Timed exported = median(exports), downloaded = median(downloads);

    // Filled only now, so that the history exports and downloads run without this campaign open.
    fill(call, statuses);
    const api::Json rows{{"target", {{"kind", "all"}}}, {"spec", {{"path", (kFolder / "recipients.xlsx").string()}, {"format", "xlsx"}}}};
    const Timed recipients = timed(runs, [&] { must(api::run_operation(call, "export_rows", rows), "export_rows"); });
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");

    std::printf("history export, %lld statuses in %lld pages: %.0f ms, peak %.0f MiB above the resident memory before\n",
                statuses, statuses / 1000, exported.ms, exported.peakMiB);
    std::printf("the pages' download alone (%.0f MiB of JSON): %.0f ms, peak %.0f MiB\n", bytes / 1048576.0, downloaded.ms,
                downloaded.peakMiB);
    std::printf("recipient export to xlsx, same rows x 9 cells: %.0f ms, peak %.0f MiB\n", recipients.ms, recipients.peakMiB);
    // At 1.00x the export costs as much as its two parts one after the other: 9,000 ms against
    // 4,000 + 3,500 ms prints 1.20x.
    std::printf("ratio to the floor (recipient xlsx export + download alone): %.2fx\n",
                exported.ms / (recipients.ms + downloaded.ms));
    std::filesystem::remove_all(kFolder);
    return 0;
}
