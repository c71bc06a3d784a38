// The send through the front and the router, against the fake service over real HTTPS: what the handler
// hands the send, and what the other operations answer while a reply is awaited.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "demo_account.h"
#include "fake_service.h"
#include "ops/core/progress.h"
#include "ops_fixture.h"
#include "store/columns.h"
#include "store/files.h"
#include "store/message.h"
#include "store/rows.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;

class SendCampaignOp : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        service.serve_send({});
        lists.attach(service, "1");
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        call.account = "alice@api";
        ok("doc_new");
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::set_message(***guard, Message{.text = "Bonjour {{ Prénom }}"}));
    }
    void add_rows(int n) {
        auto guard = call.doc.lock();
        auto columns = store::list_columns(***guard);
        ASSERT_TRUE(columns);
        auto first = std::ranges::find(*columns, "Prénom", &ColumnRec::label);
        ASSERT_NE(first, columns->end());
        std::vector<RowIn> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(RowIn{"+336" + std::to_string(20000000 + i), {{first->id, "Ana" + std::to_string(i)}}});
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }

    fakes::FakeService service;
    fakes::FakeBlocklists lists;
};

TEST_F(SendCampaignOp, RealSendReachesTheSelectedRowsAndAnswersSummaryStateAndResult) {
    add_rows(3);
    // Added to the account's list since the campaign was last marked: the refresh before the send leaves it out.
    lists.add("/blacklist", "0620000001");
    ok("filters_set", R"({"filters":{"allowDuplicates":true}})");
    EXPECT_EQ(err("send_campaign", R"({"mode":"real","account":"paul@api"})"),
              "Compte inconnu : connectez-vous pour consulter les listes.");
    EXPECT_EQ(service.calls("POST", "/send"), 0);
    Json out = ok("send_campaign", R"({"mode":"real","account":"alice@api"})");
    EXPECT_EQ(out["result"]["ok"], 2);
    EXPECT_EQ(out["result"]["sendingIds"], Json{"70001"});
    EXPECT_TRUE(out["info"].contains("counts")) << out["info"];
    EXPECT_EQ(out["send"]["selection"]["selected"], 0) << "everyone is sent now";
    EXPECT_EQ(out["send"]["selection"]["alreadySent"], 2);
    EXPECT_EQ(out["send"]["selection"]["blocked"], 1);
    ASSERT_EQ(service.calls("POST", "/send"), 1);
    Json body = Json::parse(service.requests().back().body);
    ASSERT_EQ(body["Recipients"].size(), 2u);
    EXPECT_EQ(body["Recipients"][0]["PhoneNumber"], "+33620000000");
    EXPECT_EQ(body["Recipients"][1]["PhoneNumber"], "+33620000002");
    EXPECT_EQ(body["Options"]["AllowDuplicates"], true);
    EXPECT_EQ(body["Recipients"][1]["MetaData"]["Prénom"], "Ana2");
    EXPECT_EQ(out["result"]["test"], false);
    // The sending's name is kept for the next batches of the campaign.
    EXPECT_FALSE(body["Options"]["CampaignName"].get<std::string>().empty());
    EXPECT_TRUE(ok("send_progress").is_null());
    EXPECT_EQ(err("send_campaign", R"({"mode":"real"})"), "Aucun destinataire à envoyer avec les filtres actuels.");
}

TEST_F(SendCampaignOp, WithoutTheServiceNothingStarts) {
    add_rows(1);
    call.api.reset();
    EXPECT_EQ(err("send_campaign", R"({"mode":"real"})"), "Accès à l'API non configuré.");
    EXPECT_EQ(err("send_campaign", R"({"scheduledAt":"x"})").rfind("Paramètres invalides : ", 0), 0u);
    EXPECT_EQ(service.calls("POST", "/send"), 0);
}

// The reply is held by the fake until the test lets it go: meanwhile the campaign is free for the others.
TEST_F(SendCampaignOp, OtherOperationsAnswerWhileAReplyIsAwaited) {
    add_rows(1500);
    auto gate = std::make_shared<fakes::Gate>();
    service.serve_send({.hold = gate});

    api::OpResult sent;
    std::atomic<bool> ended = false;
    api::DocCall worker = call;
    std::thread sender([&] {
        sent = api::run_operation(worker, "send_campaign", Json{{"mode", "real"}});
        ended = true;
    });
    // A failed assertion must not leave the sender waiting on the fake.
    struct Join {
        std::thread& t;
        std::shared_ptr<fakes::Gate> gate;
        ~Join() {
            gate->release();
            if (t.joinable()) t.join();
        }
    } join{sender, gate};
    while (service.in_flight() == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(ended) << (sent ? records::to_text(*sent) : sent.error());

    Json progress = ok("send_progress");
    EXPECT_EQ(progress["phase"], "send");
    EXPECT_EQ(progress["total"], 1500);
    EXPECT_EQ(progress["done"], 0);
    EXPECT_EQ(progress["batch"], 1);
    EXPECT_EQ(progress["batches"], 1);
    // The recipients of the request in flight already count as sent.
    EXPECT_EQ(ok("send_state")["selection"]["selected"], 500);
    EXPECT_EQ(ok("view_ids", R"({"offset":0,"limit":5})").size(), 5u);
    EXPECT_EQ(err("send_campaign", R"({"mode":"test"})"), api::kSendingRuns);
    EXPECT_EQ(err("doc_close"), api::kSendingRuns);

    gate->release();
    sender.join();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ((*sent)["result"]["ok"], 1500);
    EXPECT_EQ(service.calls("POST", "/send"), 2);
    EXPECT_TRUE(ok("send_progress").is_null());
    ok("doc_close");
}

// The local stand-in's demo account sends too: its lists filter a number, the rest is accepted.
TEST_F(SendCampaignOp, DemoStandInAcceptsASendAndFiltersItsListedNumber) {
    fakes::FakeService demo;
    fakes::FakeAccount account;
    fakes::seed_demo(demo, account);
    demo.accept_token("tok");
    call.api = tolapi::ApiContext{demo.base_url(), "tok"};
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, {RowIn{"+33600000013", {}}, RowIn{"+33600000014", {}}},
                                             std::nullopt));
    }
    Json out = ok("send_campaign", R"({"mode":"real"})");
    EXPECT_EQ(out["result"]["ok"], 1);
    EXPECT_EQ(out["result"]["filtered"], 1);
    EXPECT_EQ(out["result"]["sendingIds"].size(), 1u);

    // What it accepted for later is on its list of scheduled sendings, and can be cancelled there.
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, {RowIn{"+33600000015", {}}}, std::nullopt));
    }
    Json later = ok("send_campaign", R"({"mode":"real","scheduledAt":"2025-03-05T09:00:00+01:00"})");
    ASSERT_EQ(later["result"]["ok"], 1);
    const Json sendings = ok("send_state")["sendings"];
    auto planned = std::ranges::find_if(sendings, [](const Json& s) { return s["status"] == "scheduled"; });
    ASSERT_NE(planned, sendings.end()) << sendings.dump();
    const Json group = (*planned)["groupId"];
    Json cancelled = ok("scheduled_cancel", Json{{"group", group}}.dump());
    EXPECT_EQ(cancelled["cancelled"], 1) << cancelled.dump();
    EXPECT_EQ(cancelled["errors"], Json::array()) << cancelled.dump();
}

}  // namespace
}  // namespace tolvix
