// A timed run of the service's cost calculation before a real send (api_cost) on a campaign of 1,000,000
// recipients (or as many as the first argument says) with eight filled columns, a message naming three of them
// and one personalisation function, against the pre-send check list signed in (checklist_run, which the page
// runs just before it) on the same campaign in the same run: the peak memory each adds to what the process held
// (the high-water mark reset before each), and their times. Both go through the operation front in-process, to
// a fake service in a child process, so that its log of every body weighs on neither the times nor the memory.
// Medians of 3; the goal is api_cost's peak growth no more than the check list's.
//   api_cost_bench [recipients]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_run.h"
#include "shop_message.h"
#include "fake_service.h"
#include "ops/front.h"
#include "test_env.h"

using namespace tolvix;
using bench::must;
using bench::median;
using bench::load;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kColumns = 8;

// The child: one fake serving the account, the senders and "/cost" until the parent closes the pipe.
[[noreturn]] void serve_fake(int commands, int answers) {
    auto service = std::make_unique<fakes::FakeService>();
    service->accept_token("bench");
    service->on("GET", "/user", fakes::Reply::json(200, {{"Credits", 1e9}, {"Rates", {{{"CountryCode", "33"}, {"Cost", 0.05}}}}}));
    service->on("GET", "/senders", fakes::Reply::json(200, {{"OK", {"BOUTIQUE"}}}));
    service->serve_cost({});
    const std::string line = std::to_string(service->port()) + "\n";
    if (::write(answers, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        while (::read(commands, &c, 1) == 1) {
        }
    }
    service.reset();
    ::_exit(0);
}

struct Child {
    pid_t pid = -1;
    int commands = -1;
    std::string url;

    void stop() {
        ::close(commands);
        ::waitpid(pid, nullptr, 0);
    }
};

Child start_child() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::exit(1);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        serve_fake(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    child.commands = down[1];
    std::string line;
    char c;
    while (::read(up[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(up[0]);
    child.url = "https://127.0.0.1:" + line;
    return child;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) bench::die(done.error() + "\n" + sql);
}

struct Measure {
    double ms = 0;
    double growth_mb = 0;  // the peak above what the process held before
};

template <class F>
Measure measure(F&& f) {
    ::malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak();
    const auto start = Clock::now();
    f();
    Measure out;
    out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    out.growth_mb = static_cast<double>(status_kib("VmHWM:") - before) / 1024;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    fakes::TestEnv::get().reset();
    Child child = start_child();

    const auto folder = std::filesystem::temp_directory_path() / "tolvix-api-cost-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    for (const char* label : {"Ville", "Code client", "Adresse", "Code postal", "Fidélité", "Note"})
        must(api::run_operation(call, "column_add", api::Json{{"label", label}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    if (columns.size() != kColumns) bench::die("expected eight columns");
    std::string names;
    for (const auto& c : columns) names += ", c" + std::to_string(c["id"].get<std::int64_t>());
    // One number in 50 repeats the one before it, one in 200 is invalid, one town in 10 is blank.
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at" +
                   names +
                   ") SELECT printf('t%020d', i), printf('06 %08d', i - (i % 50 = 0)), printf('336%08d', i - (i % 50 = 0)), "
                   "'FR', i % 200 <> 0, 1, 'x', 'x', 'Dupont-' || i, 'Amélie', "
                   "CASE WHEN i % 10 = 0 THEN '' ELSE 'Lyon' END, printf('CL-%09d', i), i || ' rue de la République', "
                   "printf('69%03d', i % 1000), CASE i % 3 WHEN 0 THEN 'or' WHEN 1 THEN 'argent' ELSE 'bronze' END, "
                   "'client depuis ' || (2000 + i % 25) FROM n; COMMIT;");
    const std::string ville = "c" + std::to_string(columns[2]["id"].get<std::int64_t>());
    bench::set_shop_message(call, ville);
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", (folder / "bench.tolvix").string()}}), "doc_save_as");
    call.api = tolapi::ApiContext{child.url, "bench"};

    const api::Json args = {{"scheduledAt", nullptr}};
    api::Json list, cost;
    // Once each before timing: the campaign in the page cache.
    list = must(api::run_operation(call, "checklist_run", args), "checklist_run");
    cost = must(api::run_operation(call, "api_cost", args), "api_cost");
    std::vector<Measure> lists, costs;
    for (int run = 0; run < 3; ++run) {
        lists.push_back(measure([&] { list = must(api::run_operation(call, "checklist_run", args), "checklist_run"); }));
        costs.push_back(measure([&] { cost = must(api::run_operation(call, "api_cost", args), "api_cost"); }));
    }
    if (list["online"] != true) bench::die("the check list did not ask the service");
    const auto pick = [](const std::vector<Measure>& m, double Measure::*field) {
        std::vector<double> v;
        for (const auto& x : m) v.push_back(x.*field);
        return median(v);
    };
    const double list_mb = pick(lists, &Measure::growth_mb), cost_mb = pick(costs, &Measure::growth_mb);
    const double list_ms = pick(lists, &Measure::ms), cost_ms = pick(costs, &Measure::ms);
    std::printf("%lld recipients, %d columns, 3 fields and 1 function, load %s\n", static_cast<long long>(count), kColumns,
                load().c_str());
    std::printf("  api_cost: %.0f ms, peak %.0f MB above what the process held  [ok %lld, %lld requests]\n", cost_ms,
                cost_mb, static_cast<long long>(cost["ok"].get<std::int64_t>()),
                static_cast<long long>((cost["ok"].get<std::int64_t>() + 999) / 1000));
    std::printf("  checklist_run signed in: %.0f ms, peak %.0f MB above what the process held\n", list_ms, list_mb);
    std::printf("  peak growth ratio api_cost / checklist_run %.2f (goal <= 1); time ratio %.2f\n", cost_mb / list_mb,
                cost_ms / list_ms);
    std::printf("  runs: api_cost");
    for (const auto& m : costs) std::printf(" %.0f ms/%.0f MB", m.ms, m.growth_mb);
    std::printf("; checklist_run");
    for (const auto& m : lists) std::printf(" %.0f ms/%.0f MB", m.ms, m.growth_mb);
    std::printf("\n");
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    child.stop();
    std::filesystem::remove_all(folder);
}
