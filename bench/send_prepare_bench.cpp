// A timed run of a real send as the page asks for it: send_campaign with the settings' automatic save on, on a
// saved campaign of 100,000 then 1,000,000 recipients with eight filled columns and a message naming all of
// them (or as many as the second argument says, from two), posted to completion to the fake service over HTTPS
// on loopback. With --testhost, every call goes through the test host's channel as the page makes it, the host
// signed in to a fake account server beside the fake service and the campaign opened from its file; without,
// through the operation front in this process.
// The fake runs in a child process, so that its log of every body weighs on neither the times nor the memory
// measured here. Medians of 3, each against its baseline measured in the same run:
// - the first post (the fake's receipt of the first request, on the same monotonic clock) against send_state
//   on the same campaign, which reads the selection as the send does, plus a save of that campaign: before its
//   first post the send writes its pending sendings into the file, a write over the whole file;
// - the whole send against a client that reads the same rows from the saved file, builds the same bodies and
//   posts them one after another on one kept connection to the same fake (a fresh one for each run);
// - send_state again once the send is done (every recipient then has a past sending), and the memory it adds;
// - the peak resident memory of the process that sends (the high-water mark reset before it), beside what it
//   held before the send.
//   send_prepare_bench [--testhost PATH] [RECIPIENTS [NAMED]]
#include <malloc.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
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
#include "fake_account.h"
#include "fake_service.h"
#include "ops/front.h"
#include "store/sqlite/sqlite.h"
#include "test_env.h"
#include "test_host.h"
#include "tolapi/api.h"
#include "tolapi/http.h"
#include "test_ca.h"

using namespace tolvix;
using bench::must;
using bench::median;
using bench::load;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kExtraColumns = 6;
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

constexpr const char* kClientId = "tolvix-bench";
std::string gTesthost;  // empty: through the operation front

// The child: on each 'n' a fresh fake service and account server (so that no log outlives its run), their
// addresses answered as one line.
[[noreturn]] void serve_fakes(int commands, int answers, Shared* shared) {
    std::unique_ptr<fakes::FakeService> service;
    std::unique_ptr<fakes::FakeAccount> account;
    std::jthread watch;
    char c;
    while (::read(commands, &c, 1) == 1 && c == 'n') {
        watch = {};
        account.reset();
        service.reset();
        service = std::make_unique<fakes::FakeService>();
        service->accept_token("bench");
        service->serve_send({});
        account = std::make_unique<fakes::FakeAccount>(kClientId, true, fakes::accepted_by(*service));
        shared->first_post_ns = 0;
        watch = std::jthread([s = service.get(), shared](std::stop_token stop) {
            while (!stop.stop_requested() && s->calls("POST", "/send") == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!stop.stop_requested()) shared->first_post_ns = now_ns();
        });
        const std::string line = service->base_url() + " " + account->issuer() + "\n";
        if (::write(answers, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    watch = {};
    account.reset();
    service.reset();
    ::_exit(0);  // the parent's folders are its own to remove
}

struct Peers {
    std::string service, issuer;
};

struct Child {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
    Shared* shared = nullptr;

    Peers fresh_peers() {
        if (::write(commands, "n", 1) != 1) std::exit(1);
        std::string line;
        char c;
        while (::read(answers, &c, 1) == 1 && c != '\n') line += c;
        const auto space = line.find(' ');
        return {line.substr(0, space), line.substr(space + 1)};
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

long status_kib(const char* key, const std::string& process = "self") {
    std::ifstream in("/proc/" + process + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
    return -1;
}
void reset_peak(const std::string& process = "self") { std::ofstream("/proc/" + process + "/clear_refs") << "5"; }

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        bench::die("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// One GET as the user's browser makes it: the redirect it answers, not followed.
std::string redirect_of(const std::string& url) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, fakes::test_ca().caFile.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    if (curl_easy_perform(c) != CURLE_OK) bench::die("GET " + url);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    std::string out = location ? location : "";
    curl_easy_cleanup(c);
    return out;
}

// The page's sign-in, with the user's part in the browser played here.
void sign_in(const bench::TestHost& host, const Peers& peers) {
    const json config = {{"issuerUrl", peers.issuer}, {"clientId", kClientId}, {"redirectPort", free_port()},
                         {"apiUrl", peers.service}};
    json answer;
    std::thread login([&] { answer = host.request("ipc/auth_login", json{{"config", config}}); });
    json urls = json::array();
    for (int i = 0; i < 2000 && urls.empty(); ++i) {
        urls = host.request("control/opened", std::nullopt)["urls"];
        if (urls.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (urls.empty()) bench::die("the sign-in page never opened");
    const std::string back = redirect_of(urls.back().get<std::string>());
    if (back.empty()) bench::die("the account server did not send the browser back");
    redirect_of(back);
    login.join();
    if (answer["ok"] != true) bench::die("sign-in: " + answer.dump());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void exec(api::DocCall& call, const std::string& sql) {
    auto doc = must(api::open_doc(call), "open");
    if (auto done = doc->conn.exec(sql); !done) {
        std::fprintf(stderr, "%s\n%s\n", done.error().c_str(), sql.c_str());
        std::exit(1);
    }
}

// The floor of the work: the rows read from the saved file in their order, each thousand built into the
// send's body and posted, one after another, on one kept connection.
void client_alone(const std::filesystem::path& file, const std::vector<std::string>& cells,
                  const std::vector<std::string>& labels, const std::string& text, const tolapi::ApiContext& context,
                  const std::string& name) {
    auto conn = must(sqlite::Connection::open(file.string(), SQLITE_OPEN_READONLY), "open the saved file");
    std::string sql = "SELECT token, msisdn";
    for (const auto& c : cells) sql += ", " + c;
    auto stmt = must(conn.prepare(sql + " FROM recipients ORDER BY id"), "select");
    tolapi::KeptConnection kept;
    const json message = {{"AllowReply", false}, {"Text", text}};
    const json options = {{"AllowDuplicates", false}, {"CampaignName", name}, {"Encoding", "auto"},
                          {"Strategy", "commercial"}, {"Vocalization", true}};
    for (bool more = must(stmt.step(), "step"); more;) {
        json recipients = json::array();
        for (int n = 0; n < 1000 && more; ++n, more = must(stmt.step(), "step")) {
            json meta = json::object();
            for (std::size_t c = 0; c < labels.size(); ++c) meta[labels[c]] = stmt.text(2 + static_cast<int>(c));
            recipients.push_back({{"MetaData", std::move(meta)}, {"PhoneNumber", "+" + stmt.text(1)}, {"Token", stmt.text(0)}});
        }
        const json body = {{"Message", message}, {"Options", options}, {"Recipients", std::move(recipients)}};
        auto reply = tolapi::post_send(context, "/send", body, &kept);
        if (!reply || !reply->contains("SendingId")) std::fprintf(stderr, "baseline post failed\n"), std::exit(1);
    }
}

void run(Child& child, std::int64_t count, int named) {
    // A folder of its own, so that two runs side by side share nothing.
    std::string made = (std::filesystem::temp_directory_path() / "tolvix-send-bench-XXXXXX").string();
    if (!::mkdtemp(made.data())) bench::die("no temporary folder");
    const std::filesystem::path folder = made;
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    for (int c = 1; c <= kExtraColumns; ++c)
        must(api::run_operation(call, "column_add", api::Json{{"label", "Champ " + std::to_string(c)}}), "column_add");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    std::string names, values;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        names += ", c" + std::to_string(columns[c]["id"].get<std::int64_t>());
        values += c == 0 ? ", 'Dupont-' || i" : c == 1 ? ", 'Amélie'" : ", 'valeur " + std::to_string(c) + " ' || (i % 997)";
    }
    // The send carries every column in its bodies, named or not, so the floor does too.
    std::vector<std::string> cells, labels;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        cells.push_back("c" + std::to_string(columns[c]["id"].get<std::int64_t>()));
        labels.push_back(columns[c]["label"].get<std::string>());
    }
    const std::string text = message_text(named);
    exec(call, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at" +
                   names + ") SELECT printf('t%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, 1, 'x', 'x'" +
                   values + " FROM n; COMMIT;");
    must(api::run_operation(call, "message_set", api::Json{{"message", {{"text", text}}}}), "message_set");
    const auto file = folder / "bench.tolvix", pristine = folder / "pristine.tolvix";
    must(api::run_operation(call, "doc_save_as", api::Json{{"path", file.string()}}), "doc_save_as");
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::copy_file(file, pristine);

    std::vector<double> firsts, states, saves, sends, alone, peaks, befores, states_after, state_peaks;
    for (int run = 0; run < 3; ++run) {
        // Everyone unsent again: the send starts from the saved campaign just opened.
        std::filesystem::remove(file);
        std::filesystem::copy_file(pristine, file);
        const Peers peers = child.fresh_peers();
        std::unique_ptr<bench::TestHost> host;
        std::string process = "self";
        // One operation as the page calls it, through the host or the front.
        auto op = [&](const char* name, const json& args) -> json {
            if (host) return host->call(name, args);
            return must(api::run_operation(call, name, args), name);
        };
        if (!gTesthost.empty()) {
            host = std::make_unique<bench::TestHost>(
                gTesthost, std::vector<std::string>{"--issuer-url", peers.issuer, "--client-id", kClientId, "--service-url",
                                                    peers.service, "--ca-file", fakes::test_ca().caFile.string(),
                                                    "--memory-credentials"});
            sign_in(*host, peers);
            process = std::to_string(host->pid());
        } else {
            call.api = tolapi::ApiContext{peers.service, "bench"};
        }
        op("doc_open", json{{"path", file.string()}});
        auto start = Clock::now();
        auto state = op("send_state", json::object());
        states.push_back(ms(Clock::now() - start));
        if (state["selection"]["selected"] != count) std::fprintf(stderr, "selection %s\n", state.dump().c_str()), std::exit(1);
        start = Clock::now();
        op("doc_save", json::object());
        saves.push_back(ms(Clock::now() - start));

        // What the opening and the earlier runs freed goes back first, so that "before" is what the campaign holds.
        if (!host) ::malloc_trim(0);
        befores.push_back(static_cast<double>(status_kib("VmRSS:", process)) / 1024);
        reset_peak(process);
        const std::int64_t t0 = now_ns();
        start = Clock::now();
        auto sent = op("send_campaign", json{{"mode", "real"}});
        sends.push_back(ms(Clock::now() - start));
        peaks.push_back(static_cast<double>(status_kib("VmHWM:", process)) / 1024);
        firsts.push_back(static_cast<double>(child.shared->first_post_ns.load() - t0) / 1e6);
        if (sent["result"]["ok"] != count || !sent["result"]["error"].is_null() || !sent["result"]["saveError"].is_null())
            std::fprintf(stderr, "send %s\n", sent["result"].dump().c_str()), std::exit(1);
        // The page's count once every recipient has a past sending, and what it adds to the memory held.
        if (!host) ::malloc_trim(0);
        const double held = static_cast<double>(status_kib("VmRSS:", process)) / 1024;
        reset_peak(process);
        start = Clock::now();
        auto after = op("send_state", json::object());
        states_after.push_back(ms(Clock::now() - start));
        state_peaks.push_back(static_cast<double>(status_kib("VmHWM:", process)) / 1024 - held);
        if (after["selection"]["alreadySent"] != count) std::fprintf(stderr, "after %s\n", after.dump().c_str()), std::exit(1);
        const std::string name = after["sendings"][0]["campaignName"];
        op("doc_close", json::object());
        host.reset();

        // The baseline right after, against the same fake, so that both meet the same load.
        start = Clock::now();
        client_alone(pristine, cells, labels, text, tolapi::ApiContext{peers.service, "bench"}, name);
        alone.push_back(ms(Clock::now() - start));
    }
    const double first = median(firsts), state = median(states), save = median(saves), send = median(sends),
                 floor = median(alone);
    std::printf("%lld recipients, %zu columns (%d named), %s, load %s\n", static_cast<long long>(count),
                columns.size(), named, gTesthost.empty() ? "through the operation front" : "through the test host",
                load().c_str());
    std::printf("  first post %.0f ms; send_state %.0f ms + a save %.0f ms; ratio %.2f (goal <= 2)\n", first, state,
                save, first / (state + save));
    std::printf("  whole send %.0f ms; the rows read, built and posted on one kept connection %.0f ms; ratio %.2f "
                "(goal <= 3, aim 2)\n",
                send, floor, send / floor);
    std::printf("  each run: whole send / its baseline");
    for (std::size_t r = 0; r < sends.size(); ++r) std::printf(" %.0f/%.0f ms = %.2f", sends[r], alone[r], sends[r] / alone[r]);
    std::printf("\n");
    std::printf("  peak resident memory during the send %.0f MB (%.0f MB before it; goal < 300 MB)\n", median(peaks),
                median(befores));
    std::printf("  send_state after the send %.0f ms, its peak %.0f MB above what the process held\n",
                median(states_after), median(state_peaks));
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    fakes::TestEnv::get().reset();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--testhost") {
        gTesthost = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // The test authority is made before the fork, so that the child's servers and this process's clients share it.
    (void)fakes::test_ca();
    Child child = start_child();
    std::vector<std::int64_t> sizes{100'000, 1'000'000};
    if (!args.empty()) sizes = {std::atoll(args[0].c_str())};
    const int named = args.size() > 1 ? std::clamp(std::atoi(args[1].c_str()), 2, 2 + kExtraColumns) : 2 + kExtraColumns;
    for (auto n : sizes) run(child, n, named);
    child.stop();
}
