// A timed run of the message library on one core. The analysis of 1 KB mixed texts against a bare UTF-8
// code-point count of the same bytes; then a message with three fields and one function rendered and analysed
// for 100,000 recipients held in memory, against plain concatenation of the same values; then the same through
// the preview's own path on a real campaign of 100,000 rows: the function's ids by one query, then
// sending::render_recipient (merge map, functions, rendering, STOP mention, analysis) for every row.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_run.h"
#include "message/functions_merge/fields.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/render.h"
#include "message/smstext_length/smstext.h"
#include "ops/core/summary.h"
#include "ops/front.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/view.h"
#include "text/smstext_fold/fold.h"

using namespace tolvix;
using bench::must;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Mostly GSM prose, with accents the alphabet lacks, a few euro signs and emoji in some texts.
std::vector<std::string> mixed_texts(std::size_t count) {
    const std::vector<std::string> words = {"Bonjour", "votre", "commande", "est", "prête", "à", "retirer", "dès",
                                            "demain", "Été", "promo", "-20%", "sur", "tout", "le", "magasin,"};
    const std::vector<std::string> rare = {"€", "[1]", "Âge", "œuvre", "«", "»", "😀", "…", "Noël"};
    // The fixed seed gives the same texts on every run, so timings from different builds can be
    // compared.
    std::mt19937 random(42);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        // Texts 0, 3, 6 and so on use only the common words; in the others about one word in
        // twelve comes from the rare list.
        const bool plain = i % 3 == 0;
        // The size is in bytes and is tested before a word is added, so a text ends between 1024
        // and 1032 bytes: at most 1023, plus an eight-byte word and its space. The throughput
        // therefore uses the summed real sizes.
        while (text.size() < 1024) {
            if (!plain && random() % 12 == 0) text += rare[random() % rare.size()];
            else text += words[random() % words.size()];
            text += ' ';
        }
        out.push_back(std::move(text));
    }
    return out;
}

// Counts the bytes that do not have the form 10xxxxxx, since UTF-8 continuation bytes do. For "é",
// C3 A9, C3 masked with C0 gives C0 and counts, A9 gives 80 and does not, so the result is 1. The
// input is not validated.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void analysis() {
    const auto texts = mixed_texts(2000);
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    constexpr int kRounds = 20;
    // Both loops add into this and its last digit is printed, so the compiler cannot drop the work
    // as unused.
    std::uint64_t sink = 0;
    auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (const auto& t : texts) sink += smstext::analyze(t, smstext::Mode::automatic).parts;
    const double ours = seconds_since(start);
    start = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (const auto& t : texts) sink += code_points(t);
    const double base = seconds_since(start);
    const double n = static_cast<double>(texts.size()) * kRounds;
    // The ratio divides times, not speeds: 5.0 means the analysis takes five times as long as the
    // count.
    std::printf("analysis, 1 KB mixed texts: %.0f MB/s, %.0f texts/s (code-point count: %.0f MB/s; ratio %.1f)  [%llu]\n",
                bytes * kRounds / ours / 1e6, n / ours, bytes * kRounds / base / 1e6, ours / base,
                static_cast<unsigned long long>(sink % 10));
}

void rendering() {
    constexpr std::size_t kRows = 100'000;
    const std::string message =
        "Bonjour {{Prénom}} {{ Nom }}, {{Statut}} : votre code {{url:Code}} vous attend. STOP 36180";
    std::vector<ColumnRec> columns;
    for (std::string label : {"Prénom", "Nom", "Code"}) {
        ColumnRec c;
        c.id = static_cast<std::int64_t>(columns.size() + 1);
        // The keys are folded here and the field names are folded again at lookup, so both sides
        // must keep using the same fold or the fields would no longer be found.
        c.mergeKey = smstext::fold(label);
        c.label = label;
        columns.push_back(c);
    }
    // The rule names its column as "c" plus the id, so c2 is Nom, the second label in the loop
    // above. No query runs here: the matching rows are filled in by hand below.
    MergeFunction statut{"Statut", {{"c2", "equals", "x"}}, false, "cher client {{Nom}}", "cher prospect", {}};
    // Cells 0 to 2 follow the order of columns, because the merge loop pairs them by index; cell 3
    // is the phone. The code value contains a space and a slash to give the url: field something
    // to encode.
    const std::vector<std::vector<std::string>> rows = [&] {
        std::vector<std::vector<std::string>> out;
        const char* firsts[] = {"Jean", "Zoé", "Amélie", "Loïc", "Bob"};
        for (std::size_t i = 0; i < kRows; ++i)
            out.push_back({firsts[i % 5], "Dupont-" + std::to_string(i), "A B/" + std::to_string(i * 7919 % 100000),
                           "06" + std::to_string(10000000 + i)});
        return out;
    }();

    // What compute_for_rows gives once for the sending: here every other row satisfies the function.
    functions::FunctionValues values = functions::plan(message, columns, {statut});
    // The ids are the zero-based loop indices later passed to eval_functions, so rows 0, 2, 4 and
    // so on take the first text. The concatenation below tests the same parity and has to change
    // with this line.
    for (std::size_t i = 0; i < kRows; i += 2) values.functions.at(0).matching.insert(static_cast<std::int64_t>(i));
    const functions::SendTime at{std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
                                 std::chrono::minutes(60)};

    auto start = Clock::now();
    // The message is searched for fields once, inside the timed part, and the result serves every
    // row.
    const auto fields = functions::find_fields(message);
    std::uint64_t parts = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
        // Columns and phone go in before the functions are evaluated, because a function's text
        // can contain fields itself, as {{Nom}} does here. Function values then use
        // insert_or_assign, so on an equal key the function replaces the column, where emplace
        // would keep the column.
        functions::MergeMap merge;
        for (std::size_t c = 0; c < columns.size(); ++c) merge.emplace(columns[c].mergeKey, rows[i][c]);
        merge.emplace("phone", rows[i][3]);
        for (auto& [name, value] : functions::eval_functions(values, static_cast<std::int64_t>(i), merge, at))
            merge.insert_or_assign(smstext::fold(name), std::move(value));
        const std::string text = functions::replace_fields(message, fields, [&](std::string_view f) {
            // An absent key returns nullopt, which stays distinct from a column that exists but is
            // empty.
            auto hit = merge.find(smstext::fold(f));
            return hit == merge.end() ? std::nullopt : std::optional<std::string>(hit->second);
        });
        parts += smstext::analyze(text, smstext::Mode::automatic).parts;
    }
    const double ours = seconds_since(start);

    start = Clock::now();
    std::uint64_t bytes = 0;
    // Builds the same sentence without lookups or analysis. It still calls percent_encode, so the
    // encoding cost is on both sides of the ratio.
    for (std::size_t i = 0; i < kRows; ++i) {
        std::string text = "Bonjour " + rows[i][0] + " " + rows[i][1] + ", " +
                           (i % 2 == 0 ? "cher client " + rows[i][1] : std::string("cher prospect")) +
                           " : votre code " + functions::percent_encode(rows[i][2]) + " vous attend. STOP 36180";
        bytes += text.size();
    }
    const double base = seconds_since(start);
    // The time per row is the total in microseconds over 100,000 rows, so 200 ms prints as 2.00
    // us/row. The bracketed figures keep both results in use.
    std::printf("render + analyse, 3 fields and 1 function, %zu rows: %.0f ms (%.2f us/row; concatenation %.0f ms; "
                "ratio %.1f)  [%llu %llu]\n",
                kRows, ours * 1e3, ours * 1e6 / kRows, base * 1e3, ours / base,
                static_cast<unsigned long long>(parts), static_cast<unsigned long long>(bytes % 10));
}

// Sets up a campaign on disk through the application's operations, then times the function query
// and the rendering. The order matters: column ids must exist before the insert and the function
// rule can name them.
void campaign_rendering() {
    constexpr std::int64_t kRows = 100'000;
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-message-bench";
    // The folder name is fixed, so whatever an interrupted run left behind has to go before a new
    // document is created.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    must(api::run_operation(call, "column_add", api::Json{{"label", "Code"}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    // The positions assume that a new document starts with exactly two columns, Nom then Prénom,
    // which makes the added Code the third.
    const std::string nom = "c" + std::to_string(columns[0]["id"].get<std::int64_t>());
    const std::string prenom = "c" + std::to_string(columns[1]["id"].get<std::int64_t>());
    const std::string code = "c" + std::to_string(columns[2]["id"].get<std::int64_t>());
    {
        auto doc = must(api::open_doc(call), "open");
        const std::string n = std::to_string(kRows);
        // One statement generates rows 1 to 100,000 inside one transaction. Row 1 gets phone "06
        // 00000001", name "Dupont-1" and code "A B/7919"; row 2 gets the name "x", which is what
        // the function's rule looks for, so half of the rows match.
        const std::string insert =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
            ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, " +
            nom + ", " + prenom + ", " + code +
            ") SELECT printf('b%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, 1, 'x', 'x', "
            "CASE WHEN i % 2 = 0 THEN 'x' ELSE 'Dupont-' || i END, 'Amélie', 'A B/' || (i * 7919 % 100000) FROM n";
        if (!doc->conn.exec("BEGIN") || !doc->conn.exec(insert) || !doc->conn.exec("COMMIT")) std::exit(1);
    }
    must(api::run_operation(call, "view_set", api::Json::parse(R"({"spec": {"search": "", "state": null,
        "highlight": null, "sortBy": null, "sortAsc": true, "finder": null}})")), "view_set");
    must(api::run_operation(call, "functions_set", api::Json{{"functions", {{{"name", "Statut"},
        {"rules", {{{"field", nom}, {"op", "equals"}, {"value", "x"}}}}, {"ifTrue", "cher client {{Nom}}"},
        {"ifFalse", "cher prospect"}}}}}), "functions_set");
    // Unlike the text in rendering(), this one carries no STOP mention, since the rendering path
    // adds it.
    must(api::run_operation(call, "message_set", api::Json{{"message", {{"sender", "Boutique"},
        {"text", "Bonjour {{Prénom}} {{ Nom }}, {{Statut}} : votre code {{url:Code}} vous attend."}}}}),
         "message_set");

    // Held in an optional so that it can be released before the end of the function; the reference
    // doc must not be used after that reset.
    std::optional<api::OpenDoc> held(must(api::open_doc(call), "open"));
    api::OpenDoc& doc = *held;
    auto read_start = Clock::now();
    // The rows are loaded in full before the main clock starts, and their reading time is printed
    // separately.
    const auto rows = must(store::rows_by_ids(*doc, doc->view_row_ids), "rows");
    const double read = seconds_since(read_start);
    const Message message = must(store::get_message(*doc), "message");
    std::vector<std::string> labels;
    for (const auto& column : must(store::list_columns(*doc), "columns")) labels.push_back(column.label);
    const auto at = sending::local_send_time(std::chrono::system_clock::now());

    auto start = Clock::now();
    // Runs once for the whole campaign, not per recipient. The clock is not restarted after it, so
    // the total covers the query, the plan and every row.
    auto values = must(functions::compute_for_rows(*doc, message.text, std::nullopt), "compute_for_rows");
    const double query = seconds_since(start);
    const auto plan = sending::plan_render(message, labels, std::move(values));
    std::uint64_t parts = 0, unknown = 0;
    for (const auto& row : rows) {
        const auto rendered = sending::render_recipient(plan, row, at);
        parts += rendered.analysis.parts;
        unknown += rendered.unknown.size();
    }
    const double total = seconds_since(start);
    // The time per row leaves out the query but includes building the plan: a total of 500 ms with
    // a 100 ms query gives 4.00 us/row.
    std::printf("campaign of %zu rows, function ids by one query then render + STOP + analyse each: %.0f ms "
                "(query %.0f ms, %.2f us/row; reading the rows apart: %.0f ms)  [%llu %llu]\n",
                rows.size(), total * 1e3, query * 1e3, (total - query) * 1e6 / static_cast<double>(rows.size()),
                read * 1e3, static_cast<unsigned long long>(parts), static_cast<unsigned long long>(unknown));
    held.reset();  // doc_close takes the lock itself
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
    analysis();
    rendering();
    campaign_rendering();
}
