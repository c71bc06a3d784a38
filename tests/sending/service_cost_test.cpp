// The service's cost calculation: the requests claimed in order by at most four threads, each body built from
// the next recipients of the selection by the worker that claims it, the stop at the first failure with the
// lowest-numbered failure as the answer, and the replies added up for the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "fake_service.h"
#include "sending/selection.h"
#include "sending/service_cost.h"
#include "tolapi/api.h"
#include "test_env.h"

namespace tolvix {
namespace {

using nlohmann::json;

// The number of recipient k of a selection.
std::string number(std::size_t k) { return "3361" + std::to_string(10000000 + k); }

// One recipient whose number tells which request claimed it.
sending::PackedRecipients one_for(std::size_t i) {
    sending::PackedRecipients out(0);
    out.add(static_cast<std::int64_t>(i + 1), "t" + std::to_string(i), number(i), "FR", {});
    return out;
}

// Waits on a state of the fake; the deadline only ends a test that would otherwise hang.
void wait_until(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the state never came";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(PostClaimed, ClaimsInOrderPostsWhatEachClaimReadAndAnswersInRequestOrder) {
    for (std::size_t count : {0, 1, 3, 10, 23}) {
        std::mutex mutex;
        std::vector<std::size_t> claimed;
        std::multiset<std::size_t> posted;
        std::set<std::thread::id> threads;
        auto claim = [&](std::size_t i) -> Result<sending::PackedRecipients> {
            claimed.push_back(i);  // under the claims' own lock
            return one_for(i);
        };
        auto post = [&](std::size_t i, const sending::PackedRecipients& run) -> Result<json> {
            EXPECT_EQ(run.msisdn(0), number(i)) << "a worker posts what its own claim read";
            {
                std::lock_guard lock(mutex);
                posted.insert(i);
                threads.insert(std::this_thread::get_id());
            }
            // Later requests answer first.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (10 - i % 10)));
            return json{{"n", i}, {"OK", json::array({1, 2})}, {"Invalid", json::array({3})}};
        };
        auto replies = sending::post_claimed(count, claim, post);
        ASSERT_TRUE(replies) << replies.error();
        ASSERT_EQ(replies->size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ((*replies)[i].reply, (json{{"n", i}})) << count;
            EXPECT_EQ((*replies)[i].ok, 2);
            EXPECT_EQ((*replies)[i].invalid, 1);
        }
        std::vector<std::size_t> in_order(count);
        for (std::size_t i = 0; i < count; ++i) in_order[i] = i;
        EXPECT_EQ(claimed, in_order);
        EXPECT_EQ(posted, std::multiset<std::size_t>(in_order.begin(), in_order.end()));
        EXPECT_LE(threads.size(), std::min<std::size_t>(count, 4)) << count;
    }
}

// A selection that cannot be read further fails its request as a refused post would, and nothing is claimed
// after it; a fault of the program interrupts the check.
TEST(PostClaimed, AFailedClaimOrAFaultOfTheProgramEndsTheClaiming) {
    std::atomic<std::size_t> claims = 0;
    auto claim = [&](std::size_t i) -> Result<sending::PackedRecipients> {
        ++claims;
        if (i == 5) return fail(std::string("Dossier de travail inaccessible : disque plein"));
        return one_for(i);
    };
    auto post = [](std::size_t, const sending::PackedRecipients&) -> Result<json> { return json::object(); };
    auto replies = sending::post_claimed(40, claim, post);
    ASSERT_FALSE(replies);
    EXPECT_EQ(replies.error(), "Dossier de travail inaccessible : disque plein");
    EXPECT_EQ(claims.load(), 6u);

    auto broken = sending::post_claimed(6, claim, [](std::size_t i, const sending::PackedRecipients&) -> Result<json> {
        if (i == 3) throw std::runtime_error("bug");
        return json::object();
    });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "vérification interrompue");
}

// post_cost_requests over real HTTPS: the bodies of a selection held in memory, 1,000 recipients each.
class CostRequests : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
    }
    sending::CostRequests requests(std::size_t recipients) {
        sending::PackedRecipients pack(0);
        for (std::size_t k = 0; k < recipients; ++k)
            pack.add(static_cast<std::int64_t>(k + 1), "t" + std::to_string(k), number(k), "FR", {});
        sending::CostRequests out;
        out.recipients = sending::held_recipients(std::move(pack));
        out.parts.message = {{"AllowReply", false}, {"Text", "Bonjour"}};
        out.parts.options = {{"AllowDuplicates", false}, {"CampaignName", "Coût"}};
        return out;
    }
    // The number that the fake knows request i (from 0) by.
    std::string phone(std::size_t i) { return "+" + number(i * sending::kRequestSize); }
    int cost_calls() { return service.calls("POST", "/cost"); }
    // The requests posted by the first number of each, none twice, each carrying its own stretch of the
    // selection in order.
    std::set<std::size_t> posted() {
        std::set<std::size_t> out;
        for (const auto& r : service.requests()) {
            if (r.path != "/cost") continue;
            const json recipients = json::parse(r.body)["Recipients"];
            const std::string first = recipients[0]["PhoneNumber"];
            const std::size_t i = (std::stoull(first.substr(5)) - 10000000) / sending::kRequestSize;
            EXPECT_TRUE(out.insert(i).second) << "posted twice: " << i;
            for (std::size_t k = 0; k < recipients.size(); ++k)
                EXPECT_EQ(recipients[k]["PhoneNumber"], "+" + number(i * sending::kRequestSize + k));
        }
        return out;
    }

    fakes::FakeService service;
    tolapi::ApiContext context{service.base_url(), "tok"};
};

TEST_F(CostRequests, NoRequestPostsNothingAndRepliesComeBackInRequestOrder) {
    fakes::CostScript script;
    script.price = 0.5;
    // The first request is answered last.
    auto first = std::make_shared<fakes::Gate>();
    script.holds[phone(0)] = first;
    service.serve_cost(script);
    sending::CostRequests empty;
    auto none = sending::post_cost_requests(context, empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(cost_calls(), 0);

    auto three = requests(2500);
    auto call = std::async(std::launch::async, [&] { return sending::post_cost_requests(context, three); });
    wait_until([&] { return cost_calls() == 3 && service.in_flight() == 1; });
    first->release();
    auto replies = call.get();
    ASSERT_TRUE(replies) << replies.error();
    ASSERT_EQ(replies->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*replies)[i].ok, i < 2 ? 1000 : 500);
        EXPECT_FALSE((*replies)[i].reply.contains("OK")) << "the lists are counted, not kept";
    }
    EXPECT_EQ(posted(), (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(three.recipients, nullptr) << "the selection goes once read";
}

TEST_F(CostRequests, TenRequestsWithFailuresAtTwoAndFive) {
    // Requests are numbered from 1 here, as the user counts them: indices 1 and 4 fail.
    fakes::CostScript script;
    std::map<std::size_t, std::shared_ptr<fakes::Gate>> gates;
    for (std::size_t i = 0; i < 10; ++i) script.holds[phone(i)] = gates[i] = std::make_shared<fakes::Gate>();
    script.replies[phone(1)] = fakes::Reply::json(400, {{"Message", "Deuxième refusée."}});
    script.replies[phone(4)] = fakes::Reply::json(400, {{"Message", "Cinquième refusée."}});
    service.serve_cost(script);

    auto ten = requests(10 * sending::kRequestSize);
    auto call = std::async(std::launch::async, [&] { return sending::post_cost_requests(context, ten); });
    // Four workers, each held on its first request: a fifth cannot be on its way.
    wait_until([&] { return service.in_flight() == 4; });
    EXPECT_EQ(cost_calls(), 4);
    // The three good ones answer; their workers take the fifth, sixth and seventh requests.
    for (std::size_t i : {0, 2, 3}) gates[i]->release();
    wait_until([&] { return cost_calls() == 7 && service.in_flight() == 4; });
    // The fifth fails while the second is still awaited: the later failure in request order came first in time.
    gates[4]->release();
    wait_until([&] { return service.in_flight() == 3; });
    for (auto& [i, gate] : gates) gate->release();
    auto replies = call.get();

    ASSERT_FALSE(replies);
    EXPECT_NE(replies.error().find("Deuxième refusée."), std::string::npos) << replies.error();
    EXPECT_EQ(service.max_in_flight(), 4);
    // Each request at most once, with its own recipients; the first seven were all posted, and the failure
    // stopped the claiming: the three workers still busy may each have claimed one more before they saw it.
    const auto sent = posted();
    EXPECT_GE(sent.size(), 7u);
    EXPECT_LE(sent.size(), 10u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(sent.contains(i)) << i;
}

TEST_F(CostRequests, AFailureStopsTheRequestsNotYetClaimed) {
    // How many requests the other workers claim before they see the stop depends on the threads; without the
    // stop every one of the 200 would go.
    fakes::CostScript script;
    script.replies[phone(0)] = fakes::Reply::json(503, {{"Message", "Indisponible."}});
    service.serve_cost(script);
    auto many = requests(200 * sending::kRequestSize);
    auto replies = sending::post_cost_requests(context, many);
    ASSERT_FALSE(replies);
    EXPECT_LT(cost_calls(), 200);
    EXPECT_LE(service.max_in_flight(), 4);
}

// The fake answers a cost body with the numbers it carries, and refuses what is not a body of recipients,
// as a JSON parser reads it: the benchmarks and the tests above lean on both.
TEST_F(CostRequests, TheFakeReadsTheNumbersOfABodyAndRefusesTheRest) {
    service.serve_cost({});
    const struct Case {
        std::string body;
        std::optional<std::vector<std::string>> numbers;  // none: refused
    } cases[] = {
        {R"( {"Recipients": [{"PhoneNumber": "+33611"}, {"Token": "t", "PhoneNumber": "+33612"}]} )", {{"+33611", "+33612"}}},
        {R"({"Recipients": [], "Recipients": [{"PhoneNumber": "+3361\u0032", "PhoneNumber": "+33613"}]})", {{"+33613"}}},
        {R"({"Recipi\u0065nts": [{"MetaData": {"PhoneNumber": 5, "x": [1, -2.5e+3, true, null]}, "PhoneNumber": "+3\"1"}]})", {{"+3\"1"}}},
        {R"({"Recipients": [{}], "Options": {"Recipients": 1}})", {{""}}},
        {R"({"Recipients": [{"PhoneNumber": "Élise 日本"}]})", {{"Élise 日本"}}},
        {R"({"Recipients": [{"PhoneNumber": 33611}]})", std::nullopt},
        {R"({"Recipients": ["+33611"]})", std::nullopt},
        {R"({"Recipients": {"PhoneNumber": "+33611"}})", std::nullopt},
        {R"([{"Recipients": []}])", std::nullopt},
        {R"({"Recipients": [{"PhoneNumber": "+33611"}]} x)", std::nullopt},
        {R"({"Recipients": [{"PhoneNumber": "+33611"},]})", std::nullopt},
        {R"({"Recipients": [{"PhoneNumber": "+33611"}], "n": 01})", std::nullopt},
        {R"({"Recipients": [{"PhoneNumber": "+336\x"}]})", std::nullopt},
        {"{\"Recipients\": [{\"PhoneNumber\": \"+336\xff\"}]}", std::nullopt},
        {"{\"Recipients\": [{\"PhoneNumber\": \"+336\n\"}]}", std::nullopt},
        {R"({"Recipients": [{"PhoneNumber": "+33611"}])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = tolapi::post_json_text(context, "/cost", c.body);
        if (!c.numbers) {
            EXPECT_FALSE(reply) << c.body;
            continue;
        }
        ASSERT_TRUE(reply) << c.body << ": " << reply.error();
        std::vector<std::string> numbers;
        for (const auto& ok : (*reply)["OK"]) numbers.push_back(ok["PhoneNumber"]);
        EXPECT_EQ(numbers, *c.numbers) << c.body;
    }
}

TEST(CostReplies, AddUpTotalsListsAndTheCreditCheck) {
    struct Case {
        std::vector<json> replies;
        json expected;
    } cases[] = {
        {{{{"TotalCost", 12.5}, {"OK", json::array({1, 2, 3})}, {"Credits", 10}}, {{"TotalCost", " 7.5 "}}},
         {{"totalCost", 20.0}, {"ok", 3}, {"filtered", 0}, {"invalid", 0}, {"insufficientCredits", true}, {"credits", 10}}},
        // Counted in millionths: a total equal to the balance is not short of it.
        {{{{"TotalCost", 20.0000000001}, {"Credits", "20.0"}, {"Filtered", json::array({1})}, {"Invalid", "x"}}},
         {{"totalCost", 20.0}, {"ok", 0}, {"filtered", 1}, {"invalid", 0}, {"insufficientCredits", false},
          {"credits", "20.0"}}},
        // Added up exactly, where 0.7 + 0.1 + 0.005 is 0.8049999999999999 in binary.
        {{{{"TotalCost", 0.7}, {"Credits", 0.805}}, {{"TotalCost", 0.1}}, {{"TotalCost", "0.005"}}},
         {{"totalCost", 0.805}, {"ok", 0}, {"filtered", 0}, {"invalid", 0}, {"insufficientCredits", false},
          {"credits", 0.805}}},
        // Credits only in the second reply: none, and the first boolean flag answers.
        {{{{"TotalCost", "beaucoup"}, {"InsufficientCredits", "oui"}},
          {{"TotalCost", 3}, {"Credits", 1}, {"InsufficientCredits", false}},
          {{"InsufficientCredits", true}}},
         {{"totalCost", 3.0}, {"ok", 0}, {"filtered", 0}, {"invalid", 0}, {"insufficientCredits", false}, {"credits", nullptr}}},
        {{{{"Credits", "plein"}}, json("pas un objet")},
         {{"totalCost", 0.0}, {"ok", 0}, {"filtered", 0}, {"invalid", 0}, {"insufficientCredits", nullptr},
          {"credits", "plein"}}},
    };
    for (const auto& c : cases) {
        std::vector<sending::CostReply> kept;
        for (const auto& r : c.replies) kept.push_back(sending::cost_reply(r));
        EXPECT_EQ(sending::combine_cost_replies(kept), c.expected) << json(c.replies);
    }
}

}  // namespace
}  // namespace tolvix
