// A timed run: the preparation of a real send to 100,000 recipients with two columns and a merge field (the
// selection, the batch plan, the sendings rows and the 100 request bodies) up to its first post, against
// nlohmann building the same 100 bodies from recipients already in memory. Best of 3 each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "ops/front.h"
#include "ops/send_campaign.h"

using namespace tolvix;
using bench::must;
using bench::best_ms;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kRows = 100'000;

// The same bodies, built directly: what the preparation costs beyond the JSON itself.
std::size_t direct_bodies() {
    std::size_t size = 0;
    for (int r = 0; r < kRows / 1000; ++r) {
        json recipients = json::array();
        for (int i = r * 1000 + 1; i <= (r + 1) * 1000; ++i) {
            char token[32], phone[32];
            std::snprintf(token, sizeof token, "t%020d", i);
            std::snprintf(phone, sizeof phone, "+336%08d", i);
            recipients.push_back({{"MetaData", {{"Nom", "Dupont-" + std::to_string(i)}, {"Prénom", "Amélie"}}},
                                  {"PhoneNumber", phone},
                                  {"Token", token}});
        }
        json body = {{"Message", {{"AllowReply", false}, {"Text", "Bonjour {{Prénom}} {{Nom}}"}}},
                     {"Options",
                      {{"AllowDuplicates", false}, {"CampaignName", "Bench - 04.03.2025 10h00"}, {"Encoding", "auto"},
                       {"Strategy", "commercial"}, {"Vocalization", true}}},
                     {"Recipients", std::move(recipients)}};
        size += body.size();
    }
    return size;
}

}  // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / "tolvix-send-prepare-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "work");
    api::DocCall call;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    must(api::run_operation(call, "doc_new", nullptr), "doc_new");
    auto columns = must(api::run_operation(call, "doc_info", nullptr), "doc_info")["columns"];
    const std::string nom = "c" + std::to_string(columns[0]["id"].get<std::int64_t>());
    const std::string prenom = "c" + std::to_string(columns[1]["id"].get<std::int64_t>());
    {
        auto doc = must(api::open_doc(call), "open");
        auto done = doc->conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                   std::to_string(kRows) +
                                   ") INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, "
                                   "created_at, updated_at, " + nom + ", " + prenom +
                                   ") SELECT printf('t%020d', i), printf('06 %08d', i), printf('336%08d', i), 'FR', 1, "
                                   "1, 'x', 'x', 'Dupont-' || i, 'Amélie' FROM n; COMMIT;");
        if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
    }
    must(api::run_operation(call, "message_set", api::Json{{"message", {{"text", "Bonjour {{Prénom}} {{Nom}}"}}}}),
         "message_set");

    // The first post ends the send: nothing leaves, and the finish takes the rows back out.
    Clock::time_point first_post;
    std::size_t posts = 0;
    sending::SendWorld world;
    world.post = [&](const json&) -> std::expected<json, tolapi::SendFailure> {
        if (posts++ == 0) first_post = Clock::now();
        return std::unexpected(tolapi::SendFailure{"arrêt du banc", false});
    };
    world.now = [] { return std::chrono::system_clock::now(); };
    world.sleep = [](std::chrono::milliseconds) {};
    world.autoSave = false;
    const auto prep = api::send_preparation(call.now);
    double ours = 1e18;
    for (int run = 0; run < 3; ++run) {
        posts = 0;
        const auto start = Clock::now();
        auto out = sending::send_campaign(call.doc, world, prep, "real", std::nullopt);
        if (out || posts != 1) return std::fprintf(stderr, "the send did not stop at its first post\n"), 1;
        ours = std::min(ours, std::chrono::duration<double, std::milli>(first_post - start).count());
    }
    std::size_t sink = 0;
    const double direct = best_ms(3, [&] { sink += direct_bodies(); });
    std::printf("send preparation, %d recipients, 100 bodies, up to the first post: %.1f ms; nlohmann building the "
                "same bodies in memory: %.1f ms; ratio %.2f  [%zu]\n",
                kRows, ours, direct, ours / direct, sink);
    must(api::run_operation(call, "doc_close", nullptr), "doc_close");
    std::filesystem::remove_all(folder);
}
