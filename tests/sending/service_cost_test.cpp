// The service's cost calculation: the bodies posted on at most four threads, the stop at the first failure
// with the lowest-numbered failure as the answer, and the replies added up for the page.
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
#include "sending/service_cost.h"
#include "tolapi/api.h"
#include "test_env.h"

namespace tolvix {
namespace {

using nlohmann::json;

json body_for(int n) { return {{"Recipients", json::array({{{"PhoneNumber", "+3361000000" + std::to_string(n)}}})}}; }
std::vector<json> bodies(int count) {
    std::vector<json> out;
    for (int i = 0; i < count; ++i) out.push_back(body_for(i));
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

TEST(PostParallel, PostsEachBodyOnceAndAnswersInBodyOrder) {
    for (int count : {0, 1, 3, 10, 23}) {
        std::mutex mutex;
        std::multiset<int> posted;
        std::set<std::thread::id> threads;
        auto replies = sending::post_parallel(bodies(count), [&](const json& body) -> Result<json> {
            const int n = body["Recipients"][0]["PhoneNumber"].get<std::string>().back() - '0';
            {
                std::lock_guard lock(mutex);
                posted.insert(n);
                threads.insert(std::this_thread::get_id());
            }
            // Later bodies answer first.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (10 - n % 10)));
            return json{{"body", body}};
        });
        ASSERT_TRUE(replies) << replies.error();
        ASSERT_EQ(replies->size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ((*replies)[i]["body"], body_for(i)) << count;
        EXPECT_EQ(posted.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < std::min(count, 10); ++i) EXPECT_EQ(posted.count(i), (count + 9 - i) / 10) << count;
        EXPECT_LE(threads.size(), std::min<std::size_t>(count, 4)) << count;
    }
}

TEST(PostParallel, AFaultOfTheProgramInAWorkerInterruptsTheCheck) {
    auto replies = sending::post_parallel(bodies(6), [](const json& body) -> Result<json> {
        if (body == body_for(3)) throw std::runtime_error("bug");
        return json::object();
    });
    ASSERT_FALSE(replies);
    EXPECT_EQ(replies.error(), "vérification interrompue");
}

class CostRequests : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
    }
    std::string phone(int n) { return numbers.emplace_back(body_for(n)["Recipients"][0]["PhoneNumber"]); }
    int cost_calls() { return service.calls("POST", "/cost"); }
    std::set<std::string> posted() {
        std::set<std::string> out;
        for (const auto& r : service.requests()) {
            if (r.path != "/cost") continue;
            EXPECT_TRUE(out.insert(json::parse(r.body)["Recipients"][0]["PhoneNumber"]).second) << "posted twice";
        }
        return out;
    }

    fakes::FakeService service;
    tolapi::ApiContext context{service.base_url(), "tok"};
    std::vector<std::string> numbers;
};

TEST_F(CostRequests, NoBodyPostsNothingAndRepliesComeBackInBodyOrder) {
    fakes::CostScript script;
    script.price = 0.5;
    // The first body is answered last.
    auto first = std::make_shared<fakes::Gate>();
    script.holds[phone(0)] = first;
    service.serve_cost(script);
    auto none = sending::cost_requests_parallel(context, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(cost_calls(), 0);

    auto call = std::async(std::launch::async, [&] { return sending::cost_requests_parallel(context, bodies(3)); });
    wait_until([&] { return cost_calls() == 3 && service.in_flight() == 1; });
    first->release();
    auto replies = call.get();
    ASSERT_TRUE(replies) << replies.error();
    ASSERT_EQ(replies->size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*replies)[i]["OK"][0]["PhoneNumber"], body_for(i)["Recipients"][0]["PhoneNumber"]);
}

TEST_F(CostRequests, TenBodiesWithFailuresAtTwoAndFive) {
    // Bodies are numbered from 1 here, as the user counts requests: indices 1 and 4 fail.
    fakes::CostScript script;
    std::map<int, std::shared_ptr<fakes::Gate>> gates;
    for (int i = 0; i < 10; ++i) script.holds[phone(i)] = gates[i] = std::make_shared<fakes::Gate>();
    script.replies[phone(1)] = fakes::Reply::json(400, {{"Message", "Deuxième refusée."}});
    script.replies[phone(4)] = fakes::Reply::json(400, {{"Message", "Cinquième refusée."}});
    service.serve_cost(script);

    auto call = std::async(std::launch::async, [&] { return sending::cost_requests_parallel(context, bodies(10)); });
    // Four workers, each held on its first body: a fifth request cannot be on its way.
    wait_until([&] { return service.in_flight() == 4; });
    EXPECT_EQ(cost_calls(), 4);
    // The three good ones answer; their workers take the fifth, sixth and seventh bodies.
    for (int i : {0, 2, 3}) gates[i]->release();
    wait_until([&] { return cost_calls() == 7 && service.in_flight() == 4; });
    // The fifth fails while the second is still awaited: the later failure in body order came first in time.
    gates[4]->release();
    wait_until([&] { return service.in_flight() == 3; });
    for (auto& [i, gate] : gates) gate->release();
    auto replies = call.get();

    ASSERT_FALSE(replies);
    EXPECT_NE(replies.error().find("Deuxième refusée."), std::string::npos) << replies.error();
    EXPECT_EQ(service.max_in_flight(), 4);
    // Each body at most once; the first seven were all posted, and the failure stopped the claiming: the
    // three workers still busy may each have claimed one more body before they saw the stop.
    const auto sent = posted();
    EXPECT_GE(sent.size(), 7u);
    EXPECT_LE(sent.size(), 10u);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(sent.contains(numbers[i])) << i;
}

TEST_F(CostRequests, AFailureStopsTheRequestsNotYetClaimed) {
    // How many bodies the other workers claim before they see the stop depends on the threads; without the
    // stop every one of the 400 would go.
    fakes::CostScript script;
    script.replies[phone(0)] = fakes::Reply::json(503, {{"Message", "Indisponible."}});
    service.serve_cost(script);
    std::vector<json> many(400, body_for(1));
    many[0] = body_for(0);
    auto replies = sending::cost_requests_parallel(context, many);
    ASSERT_FALSE(replies);
    EXPECT_LT(cost_calls(), 400);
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
    for (const auto& c : cases) EXPECT_EQ(sending::combine_cost_replies(c.replies), c.expected) << json(c.replies);
}

}  // namespace
}  // namespace tolvix
