// The two cost operations through the front and the router, against the fake service over real HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "demo_account.h"
#include "fake_service.h"
#include "ops_fixture.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/rows.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;

// Checks the two ways to price a campaign: api_cost posts the selected recipients to the service's
// "/cost" in requests of up to 1,000 and adds up the replies, while cost_estimate computes the
// price from the list that "/user" returns. Each test writes its message and rows straight into
// the store, scripts the fake service, runs the operation, then checks the answer or the recorded
// requests. The store is written under the document lock, in a scope that ends before an operation
// runs.
class CostOps : public test::OpsFixture {
protected:
    // The campaign must be created before set_text, which writes into the open document. The token
    // accepted by the service has to match the one in call.api.
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        ok("doc_new");
        set_text("Bonjour {{ Prénom }}");
    }
    // Needs an open campaign, since the guard is dereferenced down to the document. Without a
    // sender argument the message is stored with none.
    void set_text(const std::string& text, std::optional<std::string> sender = std::nullopt) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::set_message(***guard, Message{.sender = sender, .text = text}));
    }
    // Numbers count up from +33620000000, so they are distinct within one call, but a second call
    // would start from the same ones. The text in first fills the message's field, which lets a
    // test choose the length of each SMS.
    void add_rows(int n, const std::string& first = "Ana") {
        auto guard = call.doc.lock();
        auto columns = store::list_columns(***guard);
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(columns);
        auto column = std::ranges::find(*columns, "Prénom", &ColumnRec::label);
        ASSERT_NE(column, columns->end());
        std::vector<RowIn> rows;
        for (int i = 0; i < n; ++i) rows.push_back(RowIn{"+336" + std::to_string(20000000 + i), {{column->id, first}}});
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    std::vector<Json> cost_bodies() {
        std::vector<Json> out;
        for (const auto& r : service.requests())
            if (r.path == "/cost") out.push_back(Json::parse(r.body));
        return out;
    }

    // GoogleTest builds a new fixture for each test, so requests and scripted replies do not carry
    // over.
    fakes::FakeService service;
};

TEST_F(CostOps, ApiCostPostsThreeBodiesFor2500RecipientsAndAddsUpTheReplies) {
    add_rows(2500);
    fakes::CostScript script;
    // 2,500 recipients at 0.04 come to 100, twice the 50 credits, hence the insufficientCredits
    // flag below.
    script.price = 0.04;
    script.credits = 50;
    service.serve_cost(script);
    ok("filters_set", R"({"filters":{"allowDuplicates":true}})");
    Json out = ok("api_cost", "{}");
    auto bodies = cost_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& b : bodies) {
        sizes.push_back(b["Recipients"].size());
        EXPECT_EQ(b["Options"]["CampaignName"], "Coût");
        EXPECT_EQ(b["Options"]["AllowDuplicates"], true) << "never a test, so the filters decide";
        EXPECT_FALSE(b["Options"].contains("ScheduledDateTime"));
    }
    // Requests overlap in time, so the 500 may not be recorded last; sorting makes the comparison
    // independent of arrival.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 1000, 1000}));
    EXPECT_NEAR(out["totalCost"].get<double>(), 100.0, 1e-9);
    EXPECT_EQ(out["ok"], 2500);
    EXPECT_EQ(out["filtered"], 0);
    EXPECT_EQ(out["credits"], 50);
    EXPECT_EQ(out["insufficientCredits"], true);
    EXPECT_LE(service.max_in_flight(), 3);
}

// The selection read as it streams: each request carries the next 1,000 selected recipients in selection
// order (the invalid rows left out), none is posted twice, and whatever the order in time the answer is the
// failure of the first request that failed, after the requests in flight were answered.
TEST_F(CostOps, ApiCostRequestsFollowTheSelectionAndTheFirstFailureAnswers) {
    std::vector<std::string> selected;
    {
        auto guard = call.doc.lock();
        std::vector<RowIn> rows;
        for (int i = 0; i < 5600; ++i) {
            // Leaves out 7, 57, 107 and so on up to 5557: 112 invalid rows out of 5,600, which
            // keeps 5,488.
            if (i % 50 == 7) {
                rows.push_back(RowIn{"0000" + std::to_string(i), {}});
                continue;
            }
            rows.push_back(RowIn{"+336" + std::to_string(20000000 + i), {}});
            selected.push_back(rows.back().phone);
        }
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    // That makes six requests, five of 1,000 and one of 488. The third starts at selected[2000],
    // which is +33620002041 because of the invalid rows skipped before it.
    ASSERT_EQ(selected.size(), 5488u);
    // The number that the fake knows request r (from 1) by.
    const auto first_of = [&](std::size_t r) { return selected[(r - 1) * 1000]; };
    const struct Case {
        const char* what;
        std::vector<std::size_t> failing;
        std::string answer;
    } cases[] = {
        {"the third fails while the first is held", {3}, "Requête 3 refusée."},
        {"the first fails after the third", {1, 3}, "Requête 1 refusée."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new service for each case, so that its counts and recorded requests belong to that
        // case alone; call.api must then point to it.
        fakes::FakeService fresh;
        fresh.accept_token("tok");
        call.api = tolapi::ApiContext{fresh.base_url(), "tok"};
        // The first and the third are held: the third answers first, then the first.
        fakes::CostScript script;
        auto first = std::make_shared<fakes::Gate>(), third = std::make_shared<fakes::Gate>();
        script.holds[first_of(1)] = first;
        script.holds[first_of(3)] = third;
        for (std::size_t r : c.failing)
            script.replies[first_of(r)] = fakes::Reply::json(400, {{"Message", "Requête " + std::to_string(r) + " refusée."}});
        fresh.serve_cost(script);
        // Runs on another thread because the operation cannot finish while the gates are shut, and
        // this thread has to open them.
        auto answer = std::async(std::launch::async, [&] { return api::run_operation(call, "api_cost", Json::object()); });
        // Declared after answer, so destroyed before it. The future from std::async waits for its
        // task when destroyed; if an ASSERT left the test early with the gates still shut, that
        // wait would never end.
        struct Release {
            std::shared_ptr<fakes::Gate> first, third;
            ~Release() {
                third->release();
                first->release();
            }
        } release{first, third};
        // A timeout leaves only the lambda, not the test, which goes on to release the gates.
        const auto wait_until = [&](const std::function<bool()>& holds) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!holds()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the state never came";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        // Makes sure that the first four requests have been claimed before any failure is
        // answered, which the last loop relies on.
        wait_until([&] { return fresh.calls("POST", "/cost") >= 4; });
        third->release();
        // The third is answered and every other claimed request too: the first alone is awaited.
        wait_until([&] { return fresh.in_flight() == 1; });
        // Released last, so the third failure is already known. In the first case request 1
        // succeeds and the third failure is the answer; in the second, request 1 fails later but
        // still wins.
        first->release();
        auto out = answer.get();
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().find(c.answer), std::string::npos) << out.error();

        std::set<std::size_t> posted;
        for (const auto& r : fresh.requests()) {
            if (r.path != "/cost") continue;
            const Json recipients = Json::parse(r.body)["Recipients"];
            auto at = std::ranges::find(selected, recipients[0]["PhoneNumber"].get<std::string>());
            ASSERT_NE(at, selected.end());
            // The position of the first recipient gives the request number: 2000 is a multiple of
            // 1,000 and stands for request 3.
            const auto from = static_cast<std::size_t>(at - selected.begin());
            EXPECT_EQ(from % 1000, 0u);
            EXPECT_TRUE(posted.insert(from / 1000 + 1).second) << "posted twice";
            ASSERT_EQ(recipients.size(), std::min<std::size_t>(1000, selected.size() - from));
            for (std::size_t k = 0; k < recipients.size(); ++k)
                EXPECT_EQ(recipients[k]["PhoneNumber"], selected[from + k]) << from + k;
        }
        // Requests 5 and 6 are not required, since a failure may stop the work before they are
        // posted.
        for (std::size_t r = 1; r <= 4; ++r) EXPECT_TRUE(posted.contains(r)) << r;
    }
}

TEST_F(CostOps, ApiCostCarriesAScheduledTimeOnlyWhenItIsNotBlank) {
    add_rows(2);
    service.serve_cost({});
    ok("api_cost", R"({"scheduledAt": "   "})");
    ok("api_cost", R"({"scheduledAt": "2025-03-07T09:30:00+01:00"})");
    auto bodies = cost_bodies();
    // The two operations ran one after the other with one request each, so here the order of the
    // bodies is certain.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(bodies[0]["Options"].contains("ScheduledDateTime"));
    EXPECT_EQ(bodies[1]["Options"]["ScheduledDateTime"], "2025-03-07T09:30:00+01:00");
    EXPECT_EQ(err("api_cost", R"({"scheduledAt": 5})").rfind("Paramètres invalides : ", 0), 0u);
}

TEST_F(CostOps, ApiCostRefusesBeforeAnyRequest) {
    EXPECT_EQ(err("api_cost", "{}"), "Aucun destinataire retenu avec les filtres actuels.");
    add_rows(1);
    // An empty text and a sender the rules refuse: both blockers, joined by one space.
    set_text("", "A");
    Json blockers = ok("send_state")["blockers"];
    // At least two blockers are needed for the joining to be tested at all.
    ASSERT_GE(blockers.size(), 2u);
    std::string joined;
    for (const auto& b : blockers) joined += (joined.empty() ? "" : " ") + b.get<std::string>();
    EXPECT_EQ(err("api_cost", "{}"), joined);
    set_text("Bonjour");
    call.api.reset();
    EXPECT_EQ(err("api_cost", "{}"), "Accès à l'API non configuré.");
    // Covers the three refusals above: no recipient, blocked message and no API access.
    EXPECT_EQ(service.calls("POST", "/cost"), 0);
    ok("doc_close");
    // Access is given back so that the closed campaign is the only reason left to refuse.
    call.api = tolapi::ApiContext{service.base_url(), "tok"};
    EXPECT_EQ(err("api_cost", "{}"), "Aucune campagne ouverte.");
}

TEST_F(CostOps, ApiCostAnswersTheServicesFailure) {
    add_rows(3);
    service.on("POST", "/cost", fakes::Reply::json(400, {{"Message", "Compte suspendu."}}));
    EXPECT_NE(err("api_cost", "{}").find("Compte suspendu."), std::string::npos);
}

// The stand-in's "/cost" prices each recipient's own message, fields and STOP mention included, by its SMS at the
// price of its destination, as the desktop's estimate does from the same price list.
TEST_F(CostOps, TheStandInsCostAgreesWithTheEstimateFromItsPriceList) {
    const Json rates = fakes::demo_rates();
    fakes::CostScript script;
    script.rates = rates;
    service.serve_cost(script);
    service.on("GET", "/user", fakes::Reply::json(200, {{"Credits", 100}, {"Rates", rates}}));
    // The text before the name is 141 characters. "Maximilien" brings it to 151, still within one
    // SMS of 160, so its second SMS comes from the STOP mention. The Japanese name forces Unicode,
    // where 143 characters already exceed two parts of 67.
    set_text(std::string(140, 'x') + " {{ Prénom }}", "BOUTIQUE");
    {
        auto guard = call.doc.lock();
        auto columns = store::list_columns(***guard);
        ASSERT_TRUE(columns);
        const auto first = std::ranges::find(*columns, "Prénom", &ColumnRec::label)->id;
        std::vector<RowIn> rows;
        // One SMS each at 0.045, two SMS, one Belgian SMS at 0.072 and three Unicode SMS.
        for (const char* phone : {"+33620000001", "+33620000002", "+33620000003"}) rows.push_back(RowIn{phone, {{first, "Ana"}}});
        rows.push_back(RowIn{"+33620000004", {{first, "Maximilien"}}});
        rows.push_back(RowIn{"+32470123456", {{first, "Zoé"}}});
        rows.push_back(RowIn{"+33620000005", {{first, "日本"}}});
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    const Json estimate = ok("cost_estimate")["estimate"];
    // 3 + 2 + 1 + 3 SMS. Eight at 0.045 make 0.36, and the Belgian one at 0.072 brings the total
    // to 0.432.
    EXPECT_EQ(estimate["sms"], 9);
    const Json asked = ok("api_cost", "{}");
    EXPECT_EQ(asked["ok"], 6);
    // Compares the printed numbers, so even a rounding difference in the last digit between the
    // two sums would show.
    EXPECT_EQ(asked["totalCost"].dump(), estimate["cost"].dump());
    EXPECT_EQ(asked["totalCost"].dump(), "0.432");
}

TEST_F(CostOps, CostEstimatePricesTheSelectionFromTheAccountsPriceList) {
    add_rows(3, std::string(160, 'x'));  // two parts each
    // The cost is text with a decimal comma and must still be read as 0.05: six SMS give 0.3. The
    // credits are handed on as the text received.
    service.on("GET", "/user",
               fakes::Reply::json(200, {{"Credits", "12,5"},
                                        {"Rates", Json::array({{{"CountryCode", "+33"}, {"Country", "France"}, {"Cost", "0,05"}}})}}));
    Json out = ok("cost_estimate");
    EXPECT_EQ(out["estimate"]["recipients"], 3);
    EXPECT_EQ(out["estimate"]["sms"], 6);
    EXPECT_DOUBLE_EQ(out["estimate"]["cost"].get<double>(), 0.3);
    EXPECT_EQ(out["estimate"]["byDestination"][0]["country"], "France");
    EXPECT_EQ(out["credits"], "12,5");
    EXPECT_TRUE(out["creditsValidBefore"].is_null());

    // A reply with neither credits nor rates is no error: credits become null and all three
    // recipients count as not covered.
    service.on("GET", "/user", fakes::Reply::json(200, {{"Email", "x@y.fr"}}));
    out = ok("cost_estimate");
    EXPECT_TRUE(out["credits"].is_null());
    EXPECT_EQ(out["estimate"]["notCovered"], 3);

    service.on("GET", "/user", fakes::Reply::json(503, {{"Message", "Maintenance."}}));
    EXPECT_FALSE(err("cost_estimate").empty());
    call.api.reset();
    EXPECT_EQ(err("cost_estimate"), "Accès à l'API non configuré.");
}

}  // namespace
}  // namespace tolvix
