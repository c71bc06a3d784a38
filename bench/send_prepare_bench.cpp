// A timed run of a real send as the page asks for it: send_campaign through the operation front with the
// settings' automatic save on, on a saved campaign of 100,000 then 1,000,000 recipients with twelve filled
// columns (or as many as the third argument says, at least two) and a message naming two of them (or as many as
// the second argument says, up to all of them), every column carried, posted to completion to the fake service
// over HTTPS on loopback.
// The fake runs in a child process, so that its log of every body weighs on neither the times nor the memory
// measured here. Medians of 3, each against its baseline measured in the same run:
// - the first post (the fake's receipt of the first request, on the same monotonic clock) against send_state
//   on the same campaign, which reads the selection as the send does;
// - the whole send against the same bodies built from rows already in memory and posted one after another with
//   the same client to the same fake;
// - send_state again once the send is done (every recipient then has a past sending), and the memory it adds;
// - the process's peak resident memory during the send (the high-water mark reset before it), beside what it
//   held before the send.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "fake_service.h"
#include "ops/front.h"
#include "test_env.h"
#include "tolapi/api.h"

using namespace tolvix;
using bench::must;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

int gColumns = 12;
constexpr const char* kText = "Bonjour {{Prénom}} {{Nom}}, nos soldes commencent demain : -30 % sur tout le magasin.";

// The message naming the first `named` columns: Nom and Prénom, then "Champ 1" onwards.
std::string message_text(int named) {
    std::string text = kText;
    for (int c = 1; c <= named - 2; ++c) text += " {{Champ " + std::to_string(c) + "}}";
    return text;
}

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// What the child tells the parent without a message: when the current fake saw its first "/send".
struct Shared {
    std::atomic<std::int64_t> first_post_ns{0};
};

// The child: on each 'n' a fresh fake (so that no log outlives its run), its port answered as one line.
[[noreturn]] void serve_fakes(int commands, int answers, Shared* shared) {
    std::unique_ptr<fakes::FakeService> service;
    std::jthread watch;
    char c;
    while (::read(commands, &c, 1) == 1 && c == 'n') {
        watch = {};
        service.reset();
        service = std::make_unique<fakes::FakeService>();
        service->accept_token("bench");
        service->serve_send({});
        shared->first_post_ns = 0;
        watch = std::jthread([s = service.get(), shared](std::stop_token stop) {
            while (!stop.stop_requested() && s->calls("POST", "/send") == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!stop.stop_requested()) shared->first_post_ns = now_ns();
        });
        const std::string line = std::to_string(service->port()) + "\n";
        if (::write(answers, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    watch = {};
    service.reset();
    ::_exit(0);  // the parent's folders are its own to remove
}

struct Child {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
    Shared* shared = nullptr;

    std::string fresh_service() {
        if (::write(commands, "n", 1) != 1) std::exit(1);
        std::string line;
        char c;
        while (::read(answers, &c, 1) == 1 && c != '\n') line += c;
        return "https://127.0.0.1:" + line;
    }
    void stop() {
        ::close(commands);
        ::waitpid(pid, nullptr, 0);
    }
};

Child start_child() {
    Child child;
    child.shared = new (::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) Shared;
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::exit(1);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        serve_fakes(down[0], up[1], child.shared);
    }
    ::close(down[0]);
    ::close(up[1]);
    child.commands = down[1];
    child.answers = up[0];
    return child;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) {
        std::fprintf(stderr, "%s\n%s\n", done.error().c_str(), sql.c_str());
        std::exit(1);
    }
}

// One recipient of the baseline, read beforehand: what its body carries, the cells of every column.
struct Row {
    std::string token, msisdn;
    std::vector<std::string> cells;
};

std::vector<Row> read_rows(api::DocCall& call, const std::vector<std::string>& cells) {
    auto doc = must(api::open_doc(call), "open");
    std::string sql = "SELECT token, msisdn";
    for (const auto& c : cells) sql += ", " + c;
    auto stmt = must(doc->conn.prepare(sql + " FROM recipients ORDER BY id"), "select");
    std::vector<Row> rows;
    while (must(stmt.step(), "step")) {
        Row row{stmt.text(0), stmt.text(1), {}};
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) row.cells.push_back(stmt.text(2 + c));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The floor of the work: the same bodies from memory, posted one after another with the send's own client.
void bodies_alone(const std::vector<Row>& rows, const std::vector<std::string>& labels, const std::string& text,
                  const tolapi::ApiContext& context, const std::string& name) {
    for (std::size_t from = 0; from < rows.size(); from += 1000) {
        json recipients = json::array();
        for (std::size_t i = from; i < std::min(rows.size(), from + 1000); ++i) {
            json meta = json::object();
            for (std::size_t c = 0; c < labels.size(); ++c) meta[labels[c]] = rows[i].cells[c];
            recipients.push_back(
                {{"MetaData", std::move(meta)}, {"PhoneNumber", "+" + rows[i].msisdn}, {"Token", rows[i].token}});
        }
        json body = {{"Message", {{"AllowReply", false}, {"Text", text}}},
                     {"Options",
                      {{"AllowDuplicates", false}, {"CampaignName", name}, {"Encoding", "auto"},
                       {"Strategy", "commercial"}, {"Vocalization", true}}},
                     {"Recipients", std::move(recipients)}};
        auto reply = tolapi::post_send(context, "/send", body);
        if (!reply || !reply->contains("SendingId")) std::fprintf(stderr, "baseline post failed\n"), std::exit(1);
    }
}

void run(Child& child, std::int64_t count, int named) {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-send-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    for (int c = 1; c <= gColumns - 2; ++c)
        must(api::run_operation(call, "column_add", api::Json{{"label", "Champ " + std::to_string(c)}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    std::string names, values;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        names += ", c" + std::to_string(columns[c]["id"].get<std::int64_t>());
        values += c == 0 ? ", 'Dupont-' || i" : c == 1 ? ", 'Amélie'" : ", 'valeur " + std::to_string(c) + " ' || (i % 997)";
    }
    std::vector<std::string> cells, labels;
    for (const auto& column : columns) {
        cells.push_back("c" + std::to_string(column["id"].get<std::int64_t>()));
        labels.push_back(column["label"].get<std::string>());
    }
    const std::string text = message_text(named);
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at" +
                   names + ") SELECT printf('t%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, 1, 'x', 'x'" +
                   values + " FROM n; COMMIT;");
    must(api::run_operation(call, "message_set", api::Json{{"message", {{"text", text}}}}), "message_set");
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", (folder / "bench.tolvix").string()}}), "doc_save_as");

    std::vector<double> firsts, states, sends, alone, peaks, befores, states_after, state_peaks;
    std::string name;
    for (int run = 0; run < 3; ++run) {
        // Everyone unsent again, and the file saved: the send starts from a saved campaign, as after an opening.
        exec(call, "DELETE FROM sendings; UPDATE recipients SET sent_marked_at = NULL WHERE sent_marked_at IS NOT NULL;");
        must(api::run_operation(call, "doc_save", api::Json::object()), "doc_save");
        auto start = Clock::now();
        auto state = must(api::run_operation(call, "send_state", nullptr), "send_state");
        states.push_back(ms(Clock::now() - start));
        if (state["selection"]["selected"] != count) std::fprintf(stderr, "selection %s\n", state.dump().c_str()), std::exit(1);

        call.api = tolapi::ApiContext{child.fresh_service(), "bench"};
        // What the setup and the earlier runs freed goes back first, so that "before" is what the campaign holds.
        ::malloc_trim(0);
        befores.push_back(static_cast<double>(status_kib("VmRSS:")) / 1024);
        reset_peak();
        const std::int64_t t0 = now_ns();
        start = Clock::now();
        auto sent = must(api::run_operation(call, "send_campaign", api::Json{{"mode", "real"}}), "send_campaign");
        sends.push_back(ms(Clock::now() - start));
        peaks.push_back(static_cast<double>(status_kib("VmHWM:")) / 1024);
        firsts.push_back(static_cast<double>(child.shared->first_post_ns.load() - t0) / 1e6);
        if (sent["result"]["ok"] != count || !sent["result"]["error"].is_null() || !sent["result"]["saveError"].is_null())
            std::fprintf(stderr, "send %s\n", sent["result"].dump().c_str()), std::exit(1);
        // The page's count once every recipient has a past sending, and what it adds to the memory held.
        ::malloc_trim(0);
        const double held = static_cast<double>(status_kib("VmRSS:")) / 1024;
        reset_peak();
        start = Clock::now();
        auto after = must(api::run_operation(call, "send_state", nullptr), "send_state");
        states_after.push_back(ms(Clock::now() - start));
        state_peaks.push_back(static_cast<double>(status_kib("VmHWM:")) / 1024 - held);
        if (after["selection"]["alreadySent"] != count) std::fprintf(stderr, "after %s\n", after.dump().c_str()), std::exit(1);
        name = after["sendings"][0]["campaignName"];
    }
    const auto rows = read_rows(call, cells);
    for (int run = 0; run < 3; ++run) {
        const tolapi::ApiContext context{child.fresh_service(), "bench"};
        const auto start = Clock::now();
        bodies_alone(rows, labels, text, context, name);
        alone.push_back(ms(Clock::now() - start));
    }
    const double first = median(firsts), state = median(states), send = median(sends), floor = median(alone);
    std::printf("%lld recipients, %zu columns (%d named), load %s\n", static_cast<long long>(count), columns.size(),
                named, load().c_str());
    std::printf("  first post %.0f ms; send_state %.0f ms; ratio %.2f (goal <= 2)\n", first, state, first / state);
    std::printf("  whole send %.0f ms; the same bodies built and posted alone %.0f ms; ratio %.2f (goal <= 3)\n", send,
                floor, send / floor);
    std::printf("  peak resident memory during the send %.0f MB (%.0f MB before it; goal < 300 MB)\n", median(peaks),
                median(befores));
    std::printf("  send_state after the send %.0f ms, its peak %.0f MB above what the process held\n",
                median(states_after), median(state_peaks));
    std::fflush(stdout);
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    fakes::TestEnv::get().reset();
    Child child = start_child();
    std::vector<std::int64_t> sizes{100'000, 1'000'000};
    if (argc > 1) sizes = {std::atoll(argv[1])};
    if (argc > 3) gColumns = std::max(std::atoi(argv[3]), 2);
    const int named = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, gColumns) : 2;
    for (auto n : sizes) run(child, n, named);
    child.stop();
}
