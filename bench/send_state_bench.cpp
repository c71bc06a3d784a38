// A timed run of the send page's state on campaigns of 100,000 and 500,000 recipients with 20 past real
// sendings of 1,000 recipients each (some filtered), duplicates, invalid numbers and highlights: send_state
// through the operation front (best of 5), against a plain SELECT of every recipient by the sqlite3 command line
// on the same file, its start-up taken off.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "ops/front.h"

using namespace tolvix;
using bench::must;
using bench::best_ms;

namespace {

// Each size gets a throwaway campaign: run creates a document through the operation front, fills
// its tables with raw SQL through exec, then sets filters and message by operations. One DocCall
// carries the document through every step, so doc_new has to come first and doc_close last. The
// timed send_state calls run on that open document. It is then saved under a path of its own,
// because cli_ms hands a file to the sqlite3 program through the shell. A step that fails ends the
// program, so figures are printed for a campaign that was fully built.
double cli_ms(const std::filesystem::path& db, const std::string& sql) {
    // The shell sees the path in single quotes and the SQL in double quotes, so neither may
    // contain its own quote character.
    const std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\" > /dev/null";
    return best_ms(3, [&] {
        if (std::system(command.c_str()) != 0) std::exit(1);
    });
}

// The SQL may hold several statements, and callers wrap theirs in BEGIN and COMMIT so that a bulk
// insert is one transaction.
void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) {
        std::fprintf(stderr, "%s\n%s\n", done.error().c_str(), sql.c_str());
        std::exit(1);
    }
}

void run(std::int64_t rows) {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-send-state-bench";
    // The folder name is fixed, so whatever a run that exited early left behind is cleared first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    // Cell columns are named "c" plus the column's id, which is known once the document exists.
    const std::string nom = "c" + std::to_string(columns[0]["id"].get<std::int64_t>());
    const std::string prenom = "c" + std::to_string(columns[1]["id"].get<std::int64_t>());
    // SQLite counts a comparison as 0 or 1, so i = 50 gets number 49 again. Highlights run from 1
    // to 10: i = 14 gives 1 + 4 = 5, and rows not divisible by 7 get NULL.
    const std::string n = std::to_string(rows);
    // One number in 50 repeats the one before it, one in 200 is invalid, one in 7 is highlighted.
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, highlight, created_at, "
                   "updated_at, " + nom + ", " + prenom +
                   ") SELECT printf('t%020d', i), printf('06 %08d', i - (i % 50 = 0)), printf('336%08d', i - (i % 50 = 0)), "
                   "'FR', i % 200 <> 0, 1, CASE WHEN i % 7 = 0 THEN 1 + i % 10 END, 'x', 'x', 'Dupont-' || i, 'Amélie' "
                   "FROM n; COMMIT;");
    std::string sendings = "BEGIN;";
    for (int s = 1; s <= 20; ++s) {
        const std::string id = std::to_string(s);
        // Sending s takes tokens (s - 1) * 1000 + 1 to s * 1000, so sending 2 covers 1001 to 2000
        // and no recipient is in two. The token format must stay that of the recipients' insert.
        // Every twentieth row is filtered, 50 per sending.
        sendings += "INSERT INTO sendings (id, group_id, kind, campaign_name, status, requested_at, nb_requested) VALUES (" +
                    id + ", " + id + ", 'real', 'Bench', 'sent', '2025-03-04T09:00:00Z', 1000);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO "
                    "sending_recipients (sending_id, token, phone, result) SELECT " + id +
                    ", printf('t%020d', (" + id + " - 1) * 1000 + i), 'p', CASE WHEN i % 20 = 0 THEN 'filtered' ELSE "
                    "'ok' END FROM n;";
    }
    exec(call, sendings + "COMMIT;");
    must(api::run_operation(call, "filters_set", api::Json::parse(R"({"filters": {"colors": [1, 2, 3], "colorNone": true}})")),
         "filters_set");
    must(api::run_operation(call, "message_set", api::Json{{"message", {{"text", "Bonjour {{Prénom}} {{Nom}}"}}}}),
         "message_set");

    api::Json state;
    // The last answer stays in state, for the selected count printed below.
    const double ours = best_ms(5, [&] { state = must(api::run_operation(call, "send_state", nullptr), "send_state"); });

    const auto file = folder / "bench.tolvix";
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", file.string()}}), "doc_save_as");
    // SELECT 1 costs little beyond starting the shell and sqlite3, so taking it off leaves the
    // reading and printing of the rows.
    const double startup = cli_ms(file, "SELECT 1");
    const double cli = cli_ms(file, "SELECT * FROM recipients") - startup;
    std::printf("send_state, %lld recipients, 20 sendings: %.1f ms; sqlite3 SELECT * of the recipients: %.1f ms; "
                "ratio %.2f  [selected %lld]\n",
                static_cast<long long>(rows), ours, cli, ours / cli,
                static_cast<long long>(state["selection"]["selected"].get<std::int64_t>()));
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
    run(100'000);
    run(500'000);
}
