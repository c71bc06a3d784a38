// A timed run of the pre-send check list on campaigns of 100,000 and 1,000,000 recipients whose message uses three
// merge fields and one personalisation function: checklist_run offline through the operation front, the page's
// wait before a send, and steps, which the page asks after every change, each against send_state on the same
// campaign in the same run.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "ops/front.h"

using namespace tolvix;
using bench::best_ms;
using bench::must;

namespace {

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) {
        std::fprintf(stderr, "%s\n%s\n", done.error().c_str(), sql.c_str());
        std::exit(1);
    }
}

void run(std::int64_t rows, int repeats) {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-checklist-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;  // no service context: the offline run, as the page's step and the first send check make it
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    must(api::run_operation(call, "column_add", api::Json{{"label", "Ville"}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    std::string cells[3];
    for (int i = 0; i < 3; ++i) cells[i] = "c" + std::to_string(columns[i]["id"].get<std::int64_t>());
    const std::string n = std::to_string(rows);
    // One number in 50 repeats the one before it, one in 200 is invalid, one town in 10 is blank.
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, " +
                   cells[0] + ", " + cells[1] + ", " + cells[2] +
                   ") SELECT printf('t%020d', i), printf('06 %08d', i - (i % 50 = 0)), printf('336%08d', i - (i % 50 = 0)), "
                   "'FR', i % 200 <> 0, 1, 'x', 'x', 'Dupont-' || i, 'Amélie', CASE WHEN i % 10 = 0 THEN '' ELSE 'Lyon' END "
                   "FROM n; COMMIT;");
    must(api::run_operation(call, "functions_set",
                            api::Json{{"functions",
                                       {{{"name", "Accueil"},
                                         {"rules", {{{"field", cells[2]}, {"op", "equals"}, {"value", "Lyon"}}}},
                                         {"any", false},
                                         {"ifTrue", "à deux pas de chez vous"},
                                         {"ifFalse", "près de chez vous"}}}}}),
         "functions_set");
    must(api::run_operation(call, "message_set",
                            api::Json{{"message",
                                       {{"text", "Bonjour {{Prénom}} {{Nom}} de {{Ville}} : notre magasin, {{Accueil}}, "
                                                 "vous attend. https://exemple.fr/soldes"},
                                        {"sender", "Boutique"},
                                        {"strategy", "commercial"}}}}),
         "message_set");

    api::Json list, state, steps;
    const double ours =
        best_ms(repeats, [&] { list = must(api::run_operation(call, "checklist_run", nullptr), "checklist_run"); });
    const double base = best_ms(repeats, [&] { state = must(api::run_operation(call, "send_state", nullptr), "send_state"); });
    const double step = best_ms(repeats, [&] { steps = must(api::run_operation(call, "steps", nullptr), "steps"); });
    std::printf("checklist_run offline, %lld recipients, 3 fields and 1 function: %.1f ms; send_state: %.1f ms; "
                "ratio %.2f  [%zu points, %lld errors, selected %lld]\n",
                static_cast<long long>(rows), ours, base, ours / base, list["items"].size(),
                static_cast<long long>(list["errors"].get<std::int64_t>()),
                static_cast<long long>(state["selection"]["selected"].get<std::int64_t>()));
    std::printf("steps, %lld recipients: %.1f ms; ratio to send_state %.2f  [%zu points]\n",
                static_cast<long long>(rows), step, step / base, steps["points"].size());
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
    run(100'000, 5);
    run(1'000'000, 3);
}
