// A timed run: the cost estimate of a campaign of 100,000 recipients whose message has two merge fields (the
// selection under the filters and every recipient's message rendered and counted), and the whole operation
// against a local stand-in of the service, against a plain loop over the SMS analysis of the same final texts
// already rendered in memory. Best of 5 each.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"
#include "fake_service.h"
#include "message/sending_message/sending.h"
#include "message/smstext_length/smstext.h"
#include "ops/front.h"
#include "sending/cost.h"
#include "sending/selection.h"
#include "store/message.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;
using nlohmann::json;

namespace {

// Shared by the SQL that fills the campaign, the check on the estimate and the loop that builds
// the baseline texts, so that all three cover the same recipients.
constexpr int kRows = 100'000;

}  // namespace

// The campaign is built once and each timing reads it unchanged. The estimate's steps are timed
// first by direct calls, then the selection alone, then the operation through the front, and last
// the analysis of ready-made texts, which is the divisor of both printed ratios.
int main() {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-cost-bench";
    // A run that stops early leaves its folder behind, so the next one starts by clearing it.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    fakes::FakeService service(false);
    service.accept_token("bench");
    // Every number made below starts with 336, so both the 33 and the 336 entries are prefixes of
    // it, while 32 matches none.
    service.on("GET", "/user",
               fakes::Reply::json(200, {{"Credits", 5000},
                                        {"Rates", json::array({{{"CountryCode", "33"}, {"Country", "France"}, {"Cost", 0.045}},
                                                               {{"CountryCode", "336"}, {"Country", "France"}, {"Cost", 0.04}},
                                                               {{"CountryCode", "32"}, {"Country", "Belgique"}, {"Cost", 0.07}}})}}));
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    call.api = tolapi::ApiContext{service.base_url(), "bench"};
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    // A column's name in the recipients table is "c" followed by its id, so id 1 gives c1. The ids
    // are read from the document rather than assumed.
    const std::string nom = "c" + std::to_string(columns[0]["id"].get<std::int64_t>());
    const std::string prenom = "c" + std::to_string(columns[1]["id"].get<std::int64_t>());
    {
        // The block destroys the handle before the next operation runs on the same campaign.
        auto doc = must(api::open_doc(call), "open");
        // i runs from 1 to kRows inclusive, in one transaction. Row 7 gets phone "06 00000007",
        // msisdn 33600000007, name Dupont-7 and, as 7 % 3 is 1, Zoë. No number repeats and each is
        // marked valid.
        auto done = doc->conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                   std::to_string(kRows) +
                                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, "
                                   "created_at, updated_at, " + nom + ", " + prenom +
                                   ") SELECT printf('t%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, "
                                   "1, 'x', 'x', 'Dupont-' || i, CASE i % 3 WHEN 0 THEN 'Amélie' WHEN 1 THEN 'Zoë' "
                                   "ELSE 'Jean-Édouard' END FROM n; COMMIT;");
        if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
    }
    // The baseline texts further down repeat this wording with the fields filled in; a change here
    // must be made there too.
    const std::string text = "Bonjour {{Prénom}} {{Nom}}, nos soldes commencent demain : -30 % sur tout le magasin.";
    must(api::run_operation(call, "message_set",
                            json{{"message", {{"text", text}, {"sender", "BOUTIQUE"}, {"strategy", "commercial"}}}}),
         "message_set");

    // What the handler does under the lock, after the price list came.
    std::vector<sending::Rate> rates = sending::parse_rates(must(tolapi::get(*call.api, "/user"), "/user"));
    CostEstimate estimate;
    // Each run opens the document and reads the filters again, so both are part of the time.
    const double locked = best_ms(5, [&] {
        auto doc = must(api::open_doc(call), "open");
        auto filters = must(store::get_filters(*doc), "filters");
        auto selection = must(sending::select_recipients(*doc, filters), "selection");
        estimate = must(sending::cost_estimate(*doc, selection.selected, rates), "estimate");
    });
    // A selection that dropped rows would look faster than it is, so the figures count only if
    // every recipient was estimated.
    if (estimate.recipients != kRows) return std::fprintf(stderr, "the estimate missed recipients\n"), 1;
    // Subtracting this from the time above leaves roughly the share of rendering and counting.
    const double selecting = best_ms(5, [&] {
        auto doc = must(api::open_doc(call), "open");
        auto filters = must(store::get_filters(*doc), "filters");
        (void)must(sending::select_recipients(*doc, filters), "selection");
    });
    json whole;
    const double op = best_ms(5, [&] { whole = must(api::run_operation(call, "cost_estimate", nullptr), "cost_estimate"); });

    // The baseline: the same final texts, rendered once beforehand, each analysed.
    std::vector<std::string> texts;
    texts.reserve(kRows);
    // Indexed by i % 3 in the order of the SQL CASE: 0 Amélie, 1 Zoë, 2 Jean-Édouard.
    const char* firsts[] = {"Amélie", "Zoë", "Jean-Édouard"};
    // Starts at 1 as the SQL does, so i = 100,000 gives Zoë Dupont-100000 in both. The STOP line
    // is added by hand because the message text set above does not contain it.
    for (int i = 1; i <= kRows; ++i)
        texts.push_back("Bonjour " + std::string(firsts[i % 3]) + " Dupont-" + std::to_string(i) +
                        ", nos soldes commencent demain : -30 % sur tout le magasin.\nSTOP au " +
                        std::string(sending::stop_short_number()));
    std::uint64_t parts = 0;
    const double plain = best_ms(5, [&] {
        // Reset on each run, so the printed total is that of one pass and not of five.
        parts = 0;
        for (const auto& t : texts) parts += smstext::analyze(t, smstext::Mode::automatic).parts;
    });
    std::printf("cost estimate, %d recipients, two merge fields: selection and counting %.1f ms (the selection alone "
                "%.1f ms), the whole operation with the price list from a local stand-in %.1f ms; a plain loop over the SMS analysis of the same "
                "texts %.1f ms; ratio %.2f (operation %.2f)  [%lld SMS, %llu]\n",
                kRows, locked, selecting, op, plain, locked / plain, op / plain,
                static_cast<long long>(whole["estimate"]["sms"].get<std::int64_t>()),
                static_cast<unsigned long long>(parts));
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}
