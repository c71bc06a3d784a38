// The send through the front and the router, against the fake service over real HTTPS: what the handler
// hands the send, and what the other operations answer while a reply is awaited.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/options/options.h"
#include "core/options/options_testing.h"
#include "demo_account.h"
#include "fake_service.h"
#include "ops/core/progress.h"
#include "ops_fixture.h"
#include "store/columns.h"
#include "store/files/files.h"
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

// A send writes only its own records, which no step holds: the history stays, after a real send as after a
// test send, and undoing a step afterwards never opens a recipient the send reached to the next one.
TEST_F(SendCampaignOp, ASendKeepsTheUndoHistoryAndAnUndoKeepsItsRecipientsSent) {
    add_rows(3);
    ok("test_numbers_set", R"({"phones":["06 12 34 56 78"]})");
    ok("rows_delete", R"({"target": {"kind": "ids", "ids": [1]}})");
    EXPECT_EQ(ok("row_add")["info"]["undo"], "l'ajout d'un destinataire");
    Json tested = ok("send_campaign", R"({"mode":"test"})");
    EXPECT_EQ(tested["info"]["undo"], "l'ajout d'un destinataire");

    Json sent = ok("send_campaign", R"({"mode":"real"})");
    ASSERT_EQ(sent["result"]["ok"], 2);
    EXPECT_EQ(sent["info"]["undo"], "l'ajout d'un destinataire");
    ok("undo");
    Json undone = ok("undo");
    EXPECT_EQ(undone["info"]["counts"]["total"], 3) << "the deleted recipient is back";
    EXPECT_EQ(ok("send_state")["selection"]["selected"], 1) << "only the recipient the send never saw";
    auto guard = call.doc.lock();
    auto marked = (***guard).conn.prepare("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL");
    ASSERT_TRUE(marked && *marked->step());
    EXPECT_EQ(marked->integer(0), 0) << "the recorded replies hold the recipients, with no mark";
}

// Every recipient of a send carries every user column, named by the message or not, beside the message's
// extra fields, and the cost calculation describes it exactly as the send does.
TEST_F(SendCampaignOp, SendAndCostCarryEveryColumnInTheirMetaData) {
    const Json durand = {{"Nom", "Durand"}, {"Prénom", "Élise"}, {"Ville", "Lyon"}, {"Code", ""}};
    const Json martin = {{"Nom", "Martin"}, {"Prénom", "Zoé"}, {"Ville", "Saint-Étienne"}, {"Code", "C-2"}};
    const auto with = [](Json base, const Json& more) {
        base.update(more);
        return base;
    };
    const struct Case {
        const char* text;
        bool function;  // "Accueil": "ici" in Lyon, "là" elsewhere
        Json first, second;
    } cases[] = {
        {"Bonjour", false, durand, martin},
        {"Bonjour {{ Prénom }}", false, durand, martin},
        {"Bonjour de {{url:Ville}}", false, with(durand, {{"url:Ville", "Lyon"}}),
         with(martin, {{"url:Ville", "Saint-%C3%89tienne"}})},
        {"Bonjour {{Accueil}}", true, with(durand, {{"Accueil", "ici"}}), with(martin, {{"Accueil", "là"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ok("doc_close");
        ok("doc_new");
        ok("column_add", R"({"label":"Ville"})");
        ok("column_add", R"({"label":"Code"})");
        Json columns = ok("doc_info")["columns"];
        ASSERT_EQ(columns.size(), 4u);
        std::vector<std::int64_t> ids;
        for (const auto& column : columns) ids.push_back(column["id"].get<std::int64_t>());
        {
            auto guard = call.doc.lock();
            ASSERT_TRUE(store::set_message(***guard, Message{.text = c.text}));
            std::vector<RowIn> rows;
            for (const auto* row : {&durand, &martin}) {
                RowIn in{rows.empty() ? "0620000001" : "0620000002", {}};
                for (std::size_t k = 0; k < ids.size(); ++k)
                    in.values.emplace_back(ids[k], (*row)[columns[k]["label"].get<std::string>()].get<std::string>());
                rows.push_back(std::move(in));
            }
            ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
        }
        if (c.function)
            ok("functions_set", Json{{"functions",
                                      {{{"name", "Accueil"},
                                        {"rules", {{{"field", "c" + std::to_string(ids[2])}, {"op", "equals"}, {"value", "Lyon"}}}},
                                        {"any", false},
                                        {"ifTrue", "ici"},
                                        {"ifFalse", "là"}}}}}
                                     .dump());
        service.serve_cost({});
        ok("api_cost");
        ok("send_campaign", R"({"mode":"real"})");
        Json cost, send;
        for (const auto& r : service.requests()) {
            if (r.path == "/cost") cost = Json::parse(r.body);
            if (r.path == "/send") send = Json::parse(r.body);
        }
        for (const Json* body : {&send, &cost}) {
            ASSERT_EQ((*body)["Recipients"].size(), 2u) << *body;
            EXPECT_EQ((*body)["Recipients"][0]["MetaData"], c.first);
            EXPECT_EQ((*body)["Recipients"][1]["MetaData"], c.second);
        }
    }
}

// With nobody selected, a test send still describes its recipient with every user column, each empty.
TEST_F(SendCampaignOp, TestSendToNobodySelectedCarriesEveryColumnEmpty) {
    ok("column_add", R"({"label":"Ville"})");
    ok("test_numbers_set", R"({"phones":["06 12 34 56 78", "06 12 34 56 79"]})");
    ASSERT_EQ(ok("send_state")["selection"]["selected"], 0);
    ok("send_campaign", R"({"mode":"test"})");
    ASSERT_EQ(service.calls("POST", "/send"), 1);
    Json body = Json::parse(service.requests().back().body);
    ASSERT_EQ(body["Recipients"].size(), 2u);
    for (const auto& r : body["Recipients"]) EXPECT_EQ(r["MetaData"], (Json{{"Nom", ""}, {"Prénom", ""}, {"Ville", ""}}));
}

// The local stand-in's demo account sends too: its lists filter a number, the rest is accepted.
TEST_F(SendCampaignOp, DemoStandInAcceptsASendAndFiltersItsListedNumber) {
    fakes::FakeService demo;
    fakes::seed_demo(demo);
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

// The demo stand-in charges a send what its price list and its "/cost" said: a message that the GSM set's "ç"
// keeps in one SMS (two in Unicode), at each destination's price, and a number no rate covers refused by both.
TEST_F(SendCampaignOp, DemoStandInChargesWhatItsPriceListAndItsCostSaid) {
    fakes::FakeService demo;
    fakes::seed_demo(demo);
    demo.accept_token("tok");
    call.api = tolapi::ApiContext{demo.base_url(), "tok"};
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::set_message(***guard, Message{.text = "Bonjour François, votre commande de galettes vous "
                                                                 "attend à la boutique dès 7 h demain matin. Bonne journée !"}));
        ASSERT_TRUE(store::insert_recipients(
            ***guard, {RowIn{"+33698765432", {}}, RowIn{"+32470123456", {}}, RowIn{"+819012345678", {}}}, std::nullopt));
    }
    const Json estimate = ok("cost_estimate")["estimate"];
    EXPECT_EQ(estimate["sms"], 2);
    EXPECT_EQ(estimate["notCovered"], 1);
    const Json asked = ok("api_cost", "{}");
    EXPECT_EQ(asked["invalid"], 1);
    const Json sent = ok("send_campaign", R"({"mode":"real"})")["result"];
    EXPECT_EQ(sent["ok"], 2);
    EXPECT_EQ(sent["invalid"], 1);
    // 0.045 for France and 0.072 for Belgium, one SMS each.
    EXPECT_EQ(estimate["cost"].dump(), "0.117");
    EXPECT_EQ(asked["totalCost"].dump(), "0.117");
    EXPECT_EQ(sent["cost"].dump(), "0.117");
}

// Two copies of one campaign, each in its own process's state: A sends and saves; B, opened before A's send,
// saves its stale copy. B's save asks before replacing the file, and whatever the answer, no recipient A
// reached is posted again, from B or from the file opened anew.
class Copies : public SendCampaignOp {
protected:
    void TearDown() override {
        SendCampaignOp::TearDown();
        options::testing::reset();
    }
    void auto_save_off() {
        options::testing::reset();
        auto record = options::current();
        record.autoSaveOnSend = false;
        std::filesystem::create_directories(dir.path() / "config");
        std::ofstream(dir.path() / "config" / "options.json", std::ios::binary | std::ios::trunc)
            << options::to_file_text(record);
        options::load(dir.path() / "config", dir.path() / "logs");
        ASSERT_FALSE(options::current().autoSaveOnSend);
    }
    api::DocCall other(const std::string& name) {
        api::DocCall copy = call;
        copy.doc = store::DocState();
        copy.work_folder = dir.path() / name / "work";
        std::filesystem::create_directories(copy.work_folder);
        return copy;
    }
    api::OpResult on(api::DocCall& host, const std::string& name, Json args = Json::object()) {
        return api::run_operation(host, name, std::move(args));
    }
    // Every number posted so far, in order.
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (const auto& r : service.requests()) {
            if (r.method != "POST" || r.path != "/send") continue;
            const Json body = Json::parse(r.body);
            for (const auto& recipient : body["Recipients"]) out.push_back(recipient["PhoneNumber"]);
        }
        return out;
    }
};

class TwoCopies : public Copies, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoCopies, AStaleCopysSaveAsksAndNoRecipientIsPostedTwice) {
    const bool replace = GetParam();
    const std::string file = (dir.path() / "partagee.tolvix").string();
    add_rows(3);
    ok("doc_save", Json{{"path", file}}.dump());
    api::DocCall b = other("b");
    ASSERT_TRUE(on(b, "doc_open", Json{{"path", file}}));

    // Round 1: A sends to the three and saves.
    auto first = run("send_campaign", R"({"mode":"real"})");
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ((*first)["result"]["ok"], 3) << *first;
    ok("doc_save");
    ASSERT_EQ(posted().size(), 3u);

    // Round 2: B adds a row and saves its copy, which never saw A's send.
    {
        auto guard = b.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, {RowIn{"+33620000099", {}}}, std::nullopt));
    }
    auto asked = on(b, "doc_save");
    ASSERT_FALSE(asked) << "the stale copy replaced the file without a question";
    EXPECT_EQ(asked.error(), "CAMPAIGN_CHANGED:«\u00A0partagee.tolvix\u00A0» a été modifié depuis son ouverture ou son dernier "
                             "enregistrement ici, par une autre copie de la campagne ou un autre programme.");
    if (replace) {
        auto saved = on(b, "doc_save", Json{{"replace", true}});
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_FALSE((*saved)["dirty"]);
    }

    // Round 3: B is told of what the save's question took in before anything leaves; then it sends, and the
    // file opened anew sends: only B's new row is ever posted.
    auto told = on(b, "send_campaign", Json{{"mode", "real"}});
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error(), "Une autre copie de la campagne a envoyé depuis son ouverture ici : 3 destinataires, repris de son "
                            "fichier, comptent désormais comme déjà envoyés et ne recevront pas le SMS deux fois. Rien "
                            "n'est parti : vérifiez la sélection, puis relancez l'envoi.");
    auto sent = on(b, "send_campaign", Json{{"mode", "real"}});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(posted(), (std::vector<std::string>{"+33620000000", "+33620000001", "+33620000002", "+33620000099"}));
    // B's sending reaches the file whatever the answer; the rest of B's copy only through a save the user agreed to.
    EXPECT_EQ((*sent)["result"]["saveError"].is_null(), replace) << (*sent)["result"];
    ok("doc_close");
    api::DocCall c = other("c");
    ASSERT_TRUE(on(c, "doc_open", Json{{"path", file}}));
    auto again = on(c, "send_campaign", Json{{"mode", "real"}});
    ASSERT_FALSE(again) << "the file lost a sending: " << (again ? again->dump() : "");
    EXPECT_EQ(again.error(), "Aucun destinataire à envoyer avec les filtres actuels.");
    EXPECT_EQ(posted().size(), 4u) << "a recipient was posted again";
    on(b, "doc_close");
    on(c, "doc_close");
}

INSTANTIATE_TEST_SUITE_P(Answers, TwoCopies, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Replaced" : "Kept"; });

// B sends to the twenty while A holds the campaign as it read it: whatever A did meanwhile, whatever B answers
// "Remplacer le fichier ?", and with the automatic save on or off, A is told before anything leaves, posts
// nobody again, and the file ends with B's sending.
struct Order {
    const char* name;
    bool a_saves_first;  // A edits and saves before B's send: B's copy is stale when it sends
    bool b_replaces;     // B's answer to the question its stale copy's save asks
    bool auto_save;
    enum Learns { by_sending, by_send_page, by_check_list } a_learns;  // where A is first told
};

class EveryOrder : public Copies, public ::testing::WithParamInterface<Order> {};

TEST_P(EveryOrder, ACopyTakesInWhatAnotherSentAndTheFileKeepsEverySending) {
    const Order& order = GetParam();
    if (!order.auto_save) auto_save_off();
    const std::string file = (dir.path() / "partagee.tolvix").string();
    add_rows(20);
    ok("doc_save", Json{{"path", file}}.dump());
    api::DocCall b = other("b");
    ASSERT_TRUE(on(b, "doc_open", Json{{"path", file}}));
    if (order.a_saves_first) {
        {
            auto guard = call.doc.lock();
            ASSERT_TRUE(store::set_message(***guard, Message{.text = "Bonjour {{ Prénom }}, à demain"}));
        }
        ok("doc_save");
    }

    auto sent = on(b, "send_campaign", Json{{"mode", "real"}});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ((*sent)["result"]["ok"], 20);
    const bool stale = order.a_saves_first;
    EXPECT_EQ((*sent)["result"]["saveError"].is_null(), !order.auto_save || !stale) << (*sent)["result"];
    if (!order.auto_save || stale) {
        auto saved = on(b, "doc_save");
        ASSERT_EQ(saved.has_value(), !stale) << (saved ? saved->dump() : saved.error());
        if (stale) {
            const std::string changed = "CAMPAIGN_CHANGED:«\u00A0partagee.tolvix\u00A0» a été modifié depuis son ouverture ou son "
                                        "dernier enregistrement ici, par une autre copie de la campagne ou un autre programme.";
            // The send wrote B's sending into the file, with or without the automatic save.
            EXPECT_EQ(saved.error(), changed + " Les envois faits depuis cette copie y sont déjà enregistrés.");
            if (order.b_replaces) { ASSERT_TRUE(on(b, "doc_save", Json{{"replace", true}})); }
        }
    }
    ASSERT_EQ(posted().size(), 20u);

    const std::string told = "Une autre copie de la campagne a envoyé depuis son ouverture ici : 20 destinataires, repris "
                             "de son fichier, comptent désormais comme déjà envoyés et ne recevront pas le SMS deux fois.";
    switch (order.a_learns) {
    case Order::by_send_page: {
        Json state = ok("send_state");
        EXPECT_EQ(state["takenIn"], told);
        EXPECT_EQ(state["selection"]["selected"], 0);
        EXPECT_TRUE(ok("send_state")["takenIn"].is_null()) << "told once";
        break;
    }
    case Order::by_check_list: {
        // Offline, the list is the campaign's own points.
        const auto service = std::exchange(call.api, std::nullopt);
        Json list = ok("checklist_run");
        call.api = service;
        ASSERT_FALSE(list["items"].empty());
        EXPECT_EQ(list["items"][0]["id"], "takenIn");
        EXPECT_EQ(list["items"][0]["status"], "warn");
        EXPECT_EQ(list["items"][0]["summary"], told);
        EXPECT_TRUE(ok("send_state")["takenIn"].is_null()) << "told once";
        break;
    }
    case Order::by_sending:
        EXPECT_EQ(ok("steps")["selected"], 0) << "the step badges count what the other copy sent";
        EXPECT_EQ(err("send_campaign", R"({"mode":"real"})"),
                  told + " Rien n'est parti : vérifiez la sélection, puis relancez l'envoi.");
        break;
    }
    EXPECT_EQ(err("send_campaign", R"({"mode":"real"})"), "Aucun destinataire à envoyer avec les filtres actuels.");
    EXPECT_EQ(ok("send_state")["selection"]["alreadySent"], 20);

    // The file holds B's sending: a copy opened from it sends to nobody again either.
    api::DocCall c = other("c");
    ASSERT_TRUE(on(c, "doc_open", Json{{"path", file}}));
    auto again = on(c, "send_campaign", Json{{"mode", "real"}});
    ASSERT_FALSE(again) << "the file lost a sending";
    EXPECT_EQ(again.error(), "Aucun destinataire à envoyer avec les filtres actuels.");
    auto numbers = posted();
    std::ranges::sort(numbers);
    EXPECT_EQ(std::ranges::unique(numbers).size(), 0u) << "a recipient was posted twice";
    EXPECT_EQ(numbers.size(), 20u);
    on(b, "doc_close");
    on(c, "doc_close");
}

INSTANTIATE_TEST_SUITE_P(Orders, EveryOrder,
                         ::testing::Values(Order{"AUnchanged", false, false, true, Order::by_sending},
                                           Order{"AUnchangedReadsTheSendPage", false, false, true, Order::by_send_page},
                                           Order{"BStaleKeepsTheFile", true, false, true, Order::by_check_list},
                                           Order{"BStaleReplacesTheFile", true, true, true, Order::by_send_page},
                                           Order{"NoAutoSaveAUnchanged", false, false, false, Order::by_sending},
                                           Order{"NoAutoSaveBStaleKeepsTheFile", true, false, false, Order::by_send_page},
                                           Order{"NoAutoSaveBStaleReplacesTheFile", true, true, false, Order::by_check_list}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvix
