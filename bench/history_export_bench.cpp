// A timed run of the sending history export of 1,000,000 statuses (1,000 sendings of 1,000 over 80 days, in
// pages of 1,000) served by the local stand-in over plain HTTP, with its peak resident memory, against the
// recipient export of as many rows to xlsx (the phone and eight user columns, nine cells as the history has).
// The history holds its whole table before writing; the recipient export streams.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "account_records.h"
#include "bench_run.h"
#include "fake_service.h"
#include "ops/front.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

const auto kFolder = std::filesystem::temp_directory_path() / "tolvix-history-bench";
constexpr int kSendings = 1000, kPer = 1000;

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
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

int main() {
    std::filesystem::remove_all(kFolder);
    std::filesystem::create_directories(kFolder / "work");
    api::DocCall call;
    call.work_folder = kFolder / "work";
    call.recents_file = kFolder / "recents.json";

    fakes::FakeService service(false);
    service.accept_token("bench");
    static fakes::FakeAccountRecords records;
    const auto now = std::chrono::system_clock::now();
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    records.add_bulk(800000, kSendings, kPer, nowSeconds - 80 * 86400, 80 * 86400 / kSendings);
    records.set_page_size(1000);
    records.attach(service);
    call.api = tolapi::ApiContext{service.base_url(), "bench"};

    const api::Json history{{"days", 90}, {"spec", {{"path", (kFolder / "history.xlsx").string()}, {"format", "xlsx"}}}};
    const long before = resident_kib();
    reset_peak();
    api::Json out;
    const double historyMs = best_ms(1, [&] { out = must(api::run_operation(call, "api_history_export", history), "api_history_export"); });
    const long historyPeak = peak_kib();
    if (out["rows"] != kSendings * kPer) {
        std::fprintf(stderr, "the history export wrote %s rows\n", out["rows"].dump().c_str());
        return 1;
    }
    fill(call, static_cast<std::int64_t>(kSendings) * kPer);
    const api::Json rows{{"target", {{"kind", "all"}}}, {"spec", {{"path", (kFolder / "recipients.xlsx").string()}, {"format", "xlsx"}}}};
    const long beforeRecipients = resident_kib();
    reset_peak();
    const double recipientsMs = best_ms(1, [&] { must(api::run_operation(call, "export_rows", rows), "export_rows"); });
    const long recipientsPeak = peak_kib();
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");

    std::printf("history export, %d statuses in %d pages: %.0f ms, peak %.0f MiB above the %.0f MiB resident before\n",
                kSendings * kPer, kSendings * kPer / 1000, historyMs, (historyPeak - before) / 1024.0, before / 1024.0);
    std::printf("recipient export to xlsx, same rows x 9 cells: %.0f ms, peak %.0f MiB above the %.0f MiB resident before\n",
                recipientsMs, (recipientsPeak - beforeRecipients) / 1024.0, beforeRecipients / 1024.0);
    std::printf("ratio of the times: %.2fx\n", historyMs / recipientsMs);
    std::filesystem::remove_all(kFolder);
    return 0;
}
