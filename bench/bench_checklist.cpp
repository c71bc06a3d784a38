// A timed run of the pre-send check list on campaigns of 100,000 and 1,000,000 recipients with four columns, a
// message that names three of them and one personalisation function: checklist_run offline (the page's wait
// when the check list opens and before a send) and steps (asked after every change), each against send_state
// on the same campaign in the same run. Every call goes through the test host's channel as the page makes it;
// the three operations take turns, and each figure is the median of its runs. The test host has no session,
// so checklist_run signed in (the recipients' parts, the cost request of the first 5,000 and the three requests
// to a fake service that answers at once) is timed in-process against send_state in-process.
//   bench_checklist [--testhost PATH]
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_run.h"
#include "shop_message.h"
#include "fake_service.h"
#include "test_env.h"
#include "test_host.h"
#include "ops/front.h"

extern char** environ;

using namespace tolvix;
using bench::must;
using bench::median;
using bench::load;

namespace {

std::string gTesthost = "build/bin/tolvix-testhost";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_checklist: %s\n", what.c_str());
    std::exit(1);
}

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) die(done.error() + "\n" + sql);
}

// The campaign file, made in-process and saved where the host opens it.
void make_campaign(const std::filesystem::path& folder, const std::filesystem::path& file, std::int64_t rows) {
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    must(api::run_operation(call, "column_add", api::Json{{"label", "Ville"}}), "column_add");
    must(api::run_operation(call, "column_add", api::Json{{"label", "Code client"}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    std::string cells[4];
    for (int i = 0; i < 4; ++i) cells[i] = "c" + std::to_string(columns[i]["id"].get<std::int64_t>());
    const std::string n = std::to_string(rows);
    // One number in 50 repeats the one before it, one in 200 is invalid, one town in 10 is blank; the customer
    // code is named by nothing.
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, " +
                   cells[0] + ", " + cells[1] + ", " + cells[2] + ", " + cells[3] +
                   ") SELECT printf('t%020d', i), printf('06 %08d', i - (i % 50 = 0)), printf('336%08d', i - (i % 50 = 0)), "
                   "'FR', i % 200 <> 0, 1, 'x', 'x', 'Dupont-' || i, 'Amélie', CASE WHEN i % 10 = 0 THEN '' ELSE 'Lyon' END, "
                   "printf('CL-%09d', i) FROM n; COMMIT;");
    bench::set_shop_message(call, cells[2]);
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", file.string()}}), "doc_save_as");
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
}

template <class F>
double ms(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run(std::int64_t rows, int repeats) {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-checklist-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    const auto file = folder / "bench.tolvix";
    make_campaign(folder, file, rows);

    bench::TestHost host(gTesthost);
    host.call("doc_open", api::Json{{"path", file.string()}});
    const api::Json list_args = {{"scheduledAt", nullptr}}, none = api::Json::object();
    api::Json list = host.call("checklist_run", list_args), state = host.call("send_state", none),
              steps = host.call("steps", none);  // once each before timing: the file in the page cache
    std::vector<double> ours, base, step;
    for (int i = 0; i < repeats; ++i) {
        ours.push_back(ms([&] { list = host.call("checklist_run", list_args); }));
        base.push_back(ms([&] { state = host.call("send_state", none); }));
        step.push_back(ms([&] { steps = host.call("steps", none); }));
    }
    const double o = median(ours), b = median(base), s = median(step);
    std::printf("checklist_run offline, %lld recipients, 3 fields and 1 function: %.1f ms; send_state: %.1f ms; "
                "ratio %.2f  [%zu points, %lld errors, selected %lld; load %s]\n",
                static_cast<long long>(rows), o, b, o / b, list["items"].size(),
                static_cast<long long>(list["errors"].get<std::int64_t>()),
                static_cast<long long>(state["selection"]["selected"].get<std::int64_t>()), load().c_str());
    std::printf("steps, %lld recipients: %.1f ms; ratio to send_state %.2f  [%zu points]\n",
                static_cast<long long>(rows), s, s / b, steps["points"].size());
    std::fflush(stdout);
    host.call("doc_close", none);

    fakes::FakeService service;
    service.accept_token("bench");
    service.on("GET", "/user",
               fakes::Reply::json(200, {{"Credits", 1e9}, {"Rates", {{{"CountryCode", "33"}, {"Cost", 0.05}}}}}));
    service.on("GET", "/senders", fakes::Reply::json(200, {{"OK", {"BOUTIQUE"}}}));
    service.serve_cost({});
    api::DocCall call;
    call.work_folder = folder / "work-online";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_open", api::Json{{"path", file.string()}}), "doc_open");
    call.api = tolapi::ApiContext{service.base_url(), "bench"};
    api::Json online = must(api::run_operation(call, "checklist_run", list_args), "checklist_run");
    std::vector<double> signed_in, alone;
    for (int i = 0; i < repeats; ++i) {
        signed_in.push_back(ms([&] { online = must(api::run_operation(call, "checklist_run", list_args), "checklist_run"); }));
        alone.push_back(ms([&] { must(api::run_operation(call, "send_state", none), "send_state"); }));
    }
    if (online["online"] != true || service.calls("POST", "/cost") < repeats) die("the signed-in run asked nothing");
    const double on = median(signed_in), st = median(alone);
    std::printf("checklist_run signed in, in-process, %lld recipients: %.1f ms; send_state in-process: %.1f ms; "
                "ratio %.2f  [%zu points, %lld errors; load %s]\n",
                static_cast<long long>(rows), on, st, on / st, online["items"].size(),
                static_cast<long long>(online["errors"].get<std::int64_t>()), load().c_str());
    std::fflush(stdout);
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--testhost") gTesthost = argv[i + 1];
    fakes::TestEnv::get().reset();
    run(100'000, 5);
    run(1'000'000, 3);
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tolvix-checklist-bench");
}
