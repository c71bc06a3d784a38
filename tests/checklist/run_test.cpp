// `checklist_run` and `steps` through the operation front, on real campaign files, against the fake service
// over real HTTPS.
#include <gtest/gtest.h>

#include <thread>

#include "checklist/builder.h"
#include "checklist/context.h"
#include "checklist/service.h"
#include "i18n/white_space.h"
#include "sending/cost.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "fake_service.h"
#include "ops_fixture.h"
#include "sending/records.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/sendings.h"
#include "tolapi/api_errors.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;
using fakes::Reply;

// Only the status is filled in; the other fields of the outcome keep their defaults. It is for
// marking a sending just inserted with `insert_sending`, through `set_sending_outcome`.
store::SendingOutcome outcome(std::string status) {
    store::SendingOutcome out;
    out.status = std::move(status);
    return out;
}

// A test starts from a new campaign holding one message, signed in to the fake service. It then
// shapes the campaign by operations (`ok`) or directly under `call.doc.lock()`, and reads back
// either the operation's JSON or the request log of `service`. Direct edits keep their guard in a
// block of its own, so it is released before the next operation runs.
class ChecklistRun : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        // The service must accept the very token the context carries on the next line. The message
        // comes last, since it needs the campaign `doc_new` opens.
        service.accept_token("tok");
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        ok("doc_new");
        // The sender differs by case from the BOUTIQUE that `answer_account` declares, and the
        // online run still has to find it "ok".
        message(R"({"text": "Bonjour {{Prénom}}", "sender": "Boutique", "strategy": "notification"})");
    }
    // The argument is spliced in as it stands, so it has to be a complete JSON object, not a bare
    // text.
    void message(const std::string& json) { ok("message_set", R"({"message": )" + json + "}"); }
    // The label has to match exactly, accents included. The document is locked here, so callers
    // fetch their ids before they take a guard of their own.
    std::int64_t column(const std::string& label) {
        auto guard = call.doc.lock();
        auto columns = store::list_columns(***guard);
        auto found = std::ranges::find(*columns, label, &ColumnRec::label);
        EXPECT_NE(found, columns->end()) << label;
        return found->id;
    }
    // Numbers run from +33620000000 plus `from`, so a second call needs a `from` past the first
    // one's rows to avoid repeats: `add_rows(2, " ")` then `add_rows(1, "Léa", 2)` ends on
    // +33620000002.
    void add_rows(int n, const std::string& first = "Ana", int from = 0) {
        const auto id = column("Prénom");
        std::vector<RowIn> rows;
        for (int i = from; i < from + n; ++i) rows.push_back(RowIn{"+336" + std::to_string(20000000 + i), {{id, first}}});
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    // Sets both GET replies, taking the place of whatever a test had registered for those paths;
    // `/cost` is left as it was. Tests rely on this to bring the account back after a failure.
    void answer_account(double credits = 100) {
        service.on("GET", "/user",
                   Reply::json(200, {{"Credits", credits},
                                     {"Rates", {{{"CountryCode", "33"}, {"Cost", 0.05}, {"Country", "France"}}}}}));
        service.on("GET", "/senders", Reply::json(200, {{"OK", {"BOUTIQUE"}}}));
    }
    // The pointer goes into `out`, which has to outlive it. A null return is a result in itself:
    // tests use it to check that a point is absent.
    static const Json* item(const Json& out, std::string_view id) {
        for (const auto& i : out["items"])
            if (i["id"] == id) return &i;
        return nullptr;
    }

    // Built anew with the fixture for each test, so call counts and the request log start empty.
    fakes::FakeService service;
};

// The gate keeps the three replies back until the test has counted the requests in flight. Once
// released, the run has to use the service's own figures: a price of 0.5 for 3 recipients gives
// 1,50.
TEST_F(ChecklistRun, OnlineAsksTheThreeRequestsAtOnceAndUsesTheirAnswers) {
    add_rows(3);
    answer_account();
    fakes::CostScript script;
    script.price = 0.5;
    service.serve_cost(script);
    auto gate = std::make_shared<fakes::Gate>();
    // Held until all three are in flight together: made one after the other, they would never be.
    service.also_serve([](const fakes::LoggedRequest&) { return std::optional<Reply>(); });
    // Registers the two GET replies again, now tied to the gate that also holds the cost reply, so
    // that one release frees the three.
    for (auto [method, path] : {std::pair{"GET", "/user"}, {"GET", "/senders"}}) {
        auto reply = method == std::string("GET") && path == std::string("/user")
                         ? Reply::json(200, {{"Credits", 100}, {"Rates", {{{"CountryCode", "33"}, {"Cost", 0.05}}}}})
                         : Reply::json(200, {{"OK", {"BOUTIQUE"}}});
        reply.hold = gate;
        service.on(method, path, reply);
    }
    // The hold is keyed by a recipient's number, here that of the first row `add_rows` made.
    script.holds["+33620000000"] = gate;
    service.serve_cost(script);

    api::OpResult result;
    // The run cannot end before the gate opens, so it needs a thread of its own, leaving this one
    // free to open it.
    std::thread runner([&] { result = run("checklist_run", R"({"scheduledAt": null})"); });
    // The wait is bounded, at 30000 turns of at least 1 ms: if the requests were made in turn, the
    // count would stay below 3 and the test would fail rather than hang.
    for (int i = 0; i < 30000 && service.in_flight() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the release, because the count falls as soon as replies leave. It is checked
    // only after the join, so no assertion can end the test while the thread is still running.
    const int together = service.in_flight();
    gate->release();
    runner.join();
    EXPECT_EQ(together, 3);
    ASSERT_TRUE(result) << result.error();
    const Json& out = *result;

    EXPECT_EQ(out["online"], true);
    EXPECT_EQ(out["at"], "2025-03-04T10:00:00Z");
    EXPECT_EQ((*item(out, "sender"))["status"], "ok");
    // 3 recipients at the scripted 0.5 make 1.5. The account's rate of 0.05 has no part in the
    // figure, which tells the service's cost from the local estimate.
    EXPECT_EQ((*item(out, "credits"))["summary"], "Coût calculé par l'API : 1,50 crédit ; solde : 100 crédits.");
    EXPECT_EQ((*item(out, "credits"))["fix"], nullptr);
    // The "cost" point is there to say that the service's cost could not be had; with a good
    // answer it is left out.
    EXPECT_EQ(item(out, "cost"), nullptr);
    const auto keys = [](const Json& o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    };
    // The whole list of keys is compared, so a key added to the result fails here as much as one
    // dropped.
    EXPECT_EQ(keys(out), (std::vector<std::string>{"at", "errors", "items", "online", "warnings"}));
    for (const auto& r : service.requests())
        if (r.path == "/cost") {
            const Json body = Json::parse(r.body);
            EXPECT_EQ(body["Options"]["CampaignName"], "Checklist");
            EXPECT_EQ(body["Recipients"].size(), 3u);
        }
    // The loop above checks nothing if no cost request was logged; this count makes sure there was
    // exactly one.
    EXPECT_EQ(service.calls("POST", "/cost"), 1);
}

// Two stages: first the three requests fail, then only `/cost` does. A server error turns the
// point concerned into "unknown" and leaves the run itself successful, unlike a 401.
TEST_F(ChecklistRun, FailingServicesGiveUnknownPointsNeverAnError) {
    add_rows(1);
    service.on("GET", "/user", Reply::json(500, {{"Message", "panne"}}));
    service.on("GET", "/senders", Reply::empty(503));
    service.on("POST", "/cost", Reply::json(500, {{"Message", "panne"}}));
    Json out = ok("checklist_run", "{}");
    EXPECT_EQ(out["online"], true);
    EXPECT_EQ((*item(out, "sender"))["status"], "unknown");
    EXPECT_TRUE((*item(out, "sender"))["summary"].get<std::string>().starts_with("Vérification impossible : "));
    EXPECT_EQ((*item(out, "credits"))["status"], "unknown");
    EXPECT_EQ(item(out, "cost"), nullptr) << "without the account, the cost is not looked at";

    // The account answers again while `/cost` still gives 500. The rates are then known, so the
    // credits point falls back to an estimate and a separate "cost" point reports the failed
    // request.
    answer_account();
    out = ok("checklist_run", "{}");
    ASSERT_TRUE(item(out, "cost"));
    EXPECT_EQ((*item(out, "cost"))["status"], "unknown");
    EXPECT_TRUE((*item(out, "credits"))["summary"].get<std::string>().starts_with("Coût estimé : "));
}

// One refusal among the three requests is enough to fail the whole run with the marker, even when
// the other two answer well.
TEST_F(ChecklistRun, ARefusedTokenOnAnyRequestGivesTheSessionMarker) {
    add_rows(1);
    for (const char* refused : {"/user", "/senders", "/cost"}) {
        // Good replies are set again on each turn to clear the 401 of the turn before; the refusal
        // has to be registered after them, or they would replace it.
        answer_account();
        service.on("POST", "/cost", Reply::json(200, {{"TotalCost", 0.05}}));
        service.on(std::string(refused) == "/cost" ? "POST" : "GET", refused, Reply::empty(401));
        EXPECT_EQ(err("checklist_run", "{}"), tolapi::AUTH_RETRY) << refused;
    }
}

TEST_F(ChecklistRun, SignedOutRunsSendNothingAndLeaveTheServicePointsUnknown) {
    add_rows(2);
    // Signed out takes two forms, no context at all and a context with an address but no token;
    // both have to behave the same.
    for (auto api : {std::optional<tolapi::ApiContext>(), std::optional<tolapi::ApiContext>({service.base_url(), std::nullopt})}) {
        call.api = api;
        // A blank time is accepted, whereas a value of the wrong type, such as a number, is
        // refused.
        Json out = ok("checklist_run", R"({"scheduledAt": "   "})");
        EXPECT_EQ(out["online"], false);
        EXPECT_EQ((*item(out, "sender"))["summary"], "Non vérifié (hors connexion).");
        EXPECT_EQ((*item(out, "credits"))["status"], "unknown");
        EXPECT_FALSE(out["items"].empty());
    }
    // Checked after the loop, so the log covers both signed-out forms.
    EXPECT_TRUE(service.requests().empty());
}

// Two reasons not to ask the cost: an empty selection, then a blank text with one valid recipient.
// The account and the senders are asked even so.
TEST_F(ChecklistRun, NoCostRequestWithoutRecipientsOrWithABlocker) {
    answer_account();
    service.serve_cost({});
    Json out = ok("checklist_run", "{}");
    EXPECT_EQ(service.calls("POST", "/cost"), 0);
    EXPECT_EQ(service.calls("GET", "/user"), 1);
    EXPECT_EQ(service.calls("GET", "/senders"), 1);
    EXPECT_EQ((*item(out, "recipients"))["status"], "error");
    // The missing recipients are the one error: the sender and the text set up by the fixture
    // raise none.
    EXPECT_EQ(out["errors"], 1);

    add_rows(1);
    message(R"({"text": "   "})");
    out = ok("checklist_run", "{}");
    // Calls add up over the test, so zero here covers both runs.
    EXPECT_EQ(service.calls("POST", "/cost"), 0);
    EXPECT_EQ((*item(out, "text"))["status"], "error");
}

// The request is made all the same, and only a refusal of its reply counts: even a reply that is no JSON is
// set aside unread.
TEST_F(ChecklistRun, Over5000RecipientsTheServicesCostIsSetAside) {
    // One row more than the 5000 a cost request carries, the smallest selection whose cost the
    // service cannot give in full.
    add_rows(5001);
    answer_account(1000);
    // Replies are tied to the number of the call: the first run gets a valid cost, the second an
    // HTML page, and both must show the estimate.
    service.on_call("POST", "/cost", 1, Reply::json(200, {{"TotalCost", 1}}));
    service.on_call("POST", "/cost", 2, Reply::text(200, "<html>portail</html>", "text/html"));
    for (int run = 0; run < 2; ++run) {
        Json out = ok("checklist_run", "{}");
        EXPECT_TRUE((*item(out, "credits"))["summary"].get<std::string>().starts_with("Coût estimé : ")) << run;
    }
    ASSERT_EQ(service.calls("POST", "/cost"), 2);
    for (const auto& r : service.requests())
        if (r.path == "/cost") { EXPECT_EQ(Json::parse(r.body)["Recipients"].size(), 5000u); }
    // The two runs above used up calls 1 and 2, so the refusal is set on the third.
    service.on_call("POST", "/cost", 3, Reply::empty(401));
    EXPECT_EQ(err("checklist_run", "{}"), tolapi::AUTH_RETRY);
}

// A token that is not UTF-8 (from a crafted file) cannot be carried: the cost is not asked, and the run goes on.
TEST_F(ChecklistRun, ABodyThatCannotBeWrittenAsksNoCost) {
    add_rows(3);
    answer_account();
    service.serve_cost({});
    {
        auto guard = call.doc.lock();
        // The byte FF never occurs in UTF-8, and SQLite's cast from a blob keeps the bytes without
        // checking them. The last of the 3 rows is still within those the cost request would
        // carry.
        ASSERT_TRUE((***guard).conn.exec(
            "UPDATE recipients SET token = CAST(x'74ff' AS TEXT) WHERE id = (SELECT MAX(id) FROM recipients)"));
    }
    Json out = ok("checklist_run", "{}");
    EXPECT_EQ(service.calls("POST", "/cost"), 0);
    EXPECT_EQ(service.calls("GET", "/user"), 1);
    EXPECT_EQ(out["online"], true);
}

// The cost request is taken from the first rows while the scan reads on, but a read failing after them still
// fails the run before the service is asked anything.
TEST_F(ChecklistRun, AReadFailingAfterTheCostRowsAsksTheServiceNothing) {
    // With 5001 rows the cost request is complete after 5000, while there is still something left
    // to read.
    add_rows(5001);
    answer_account();
    service.on("POST", "/cost", Reply::json(200, {{"TotalCost", 1}}));
    {
        auto guard = call.doc.lock();
        // The row has to exist for the view below to fail on it, and it has to be written first:
        // once `settings` is a view, SQLite no longer takes writes to it.
        ASSERT_TRUE(store::set_setting(***guard, "batches",
                                       records::Json::parse(R"({"enabled": true, "size": 10, "intervalMinutes": 5})")));
        // The batches are read once the recipients are: only that row fails, when it is read.
        ASSERT_TRUE((***guard).conn.exec(
            "ALTER TABLE settings RENAME TO settings_kept;"
            "CREATE TEMP VIEW settings AS SELECT key, CASE WHEN key = 'batches' THEN json('x') ELSE value END AS value "
            "FROM settings_kept"));
    }
    EXPECT_FALSE(err("checklist_run", "{}").empty());
    // The replies were ready, so an empty log shows that the reading has to succeed in full before
    // the first request leaves.
    EXPECT_TRUE(service.requests().empty());
}

// The list reads only the columns the message names, but the cost request carries the first rows whole, as a
// real sending's body would: every column's value, the token and the number, in selection order.
TEST_F(ChecklistRun, TheCostRequestCarriesTheFirstSelectedRowsWhole) {
    ok("column_add", R"({"label": "Ville"})");
    ok("column_add", R"({"label": "Code"})");
    const auto prenom = column("Prénom"), ville = column("Ville"), code = column("Code");
    {
        std::vector<RowIn> rows;
        // Values follow from `i`, so a row can be recognised in the body: Code is 7 times `i`, and
        // Ville is "Lyon" for odd `i` and empty otherwise. Row 1 has an invalid number, which
        // leaves 5002 rows selected.
        for (int i = 0; i < 5003; ++i)
            rows.push_back(RowIn{i == 1 ? "123" : "+336" + std::to_string(20000000 + i),
                                 {{prenom, "P" + std::to_string(i)}, {ville, i % 2 ? "Lyon" : ""}, {code, std::to_string(i * 7)}}});
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    // One function tested on the scanned cells, one by its query (a rule on the number): both are handed over
    // from inside the scan.
    ok("functions_set", R"({"functions": [{"name": "Accueil", "any": false, "ifTrue": "ici", "ifFalse": "là", "rules": [)"
                        R"({"field": "c)" + std::to_string(ville) + R"(", "op": "equals", "value": "Lyon"}]},)"
                        R"({"name": "Zone", "any": false, "ifTrue": "sept", "ifFalse": "autre", "rules": [)"
                        R"({"field": "phone", "op": "ends", "value": "7"}]}]})");
    const std::string text = "Bonjour {{Prénom}}, {{Accueil}} {{Zone}}";
    message(R"({"text": ")" + text + R"(", "sender": "Boutique", "strategy": "commercial"})");
    // The expected body is put together by the functions a sending uses: select the rows, compute
    // the function values, then write the fields. Comparing whole bodies catches a missing column
    // as well as a wrong order.
    Json expected;
    {
        auto guard = call.doc.lock();
        auto& doc = ***guard;
        auto selected = sending::select_recipients(doc, Filters{});
        ASSERT_TRUE(selected);
        // Cuts the 5002 selected rows down to those the cost request carries.
        selected->selected.resize(checklist::kCostRecipients);
        auto values = functions::compute_for_rows(doc, text, std::nullopt);
        ASSERT_TRUE(values);
        expected = sending::request_fields(doc, selected->selected, "Checklist", false, "2025-03-05T09:00:00+01:00",
                                           *values).value();
    }
    answer_account();
    service.on("POST", "/cost", Reply::json(200, {{"TotalCost", 1}}));
    // The time has to be the one given to `request_fields` above, since the two bodies are
    // compared whole.
    ok("checklist_run", R"({"scheduledAt": "2025-03-05T09:00:00+01:00"})");
    ASSERT_EQ(service.calls("POST", "/cost"), 1);
    for (const auto& r : service.requests())
        if (r.path == "/cost") {
            const Json body = Json::parse(r.body);
            EXPECT_EQ(body, expected);
            ASSERT_EQ(body["Recipients"].size(), checklist::kCostRecipients);
            // With row 1 left out, position 1 holds row 2, whose Code is 2 × 7 = 14.
            EXPECT_EQ(body["Recipients"][1]["MetaData"]["Code"], "14") << "the invalid second row is left out";
            // Position 6 holds row 7: its number +33620000007 ends in 7, which gives "sept", and 7
            // is odd, so its Ville is "Lyon" and Accueil gives "ici".
            EXPECT_EQ(body["Recipients"][6]["MetaData"]["Zone"], "sept");
            EXPECT_EQ(body["Recipients"][6]["MetaData"]["Accueil"], "ici");
        }
}

// A 200 whose body is `null` counts as an answer declaring no sender, so the point is an "error";
// a failed request would leave it "unknown".
TEST_F(ChecklistRun, NullSendersReadAsAnEmptyList) {
    add_rows(1);
    answer_account();
    service.on("GET", "/senders", Reply::text(200, "null", "application/json"));
    Json out = ok("checklist_run", "{}");
    EXPECT_EQ((*item(out, "sender"))["status"], "error");
    EXPECT_TRUE((*item(out, "sender"))["summary"].get<std::string>().find("n'est pas déclaré") != std::string::npos);
}

// The run is signed out so that some points are "unknown"; the totals must leave those out.
TEST_F(ChecklistRun, CountsOnlyErrorsAndWarnings) {
    add_rows(1);
    call.api.reset();
    Json out = ok("checklist_run", "{}");
    std::map<std::string, int> by;
    for (const auto& i : out["items"]) ++by[i["status"].get<std::string>()];
    // A status that did not occur reads as 0 from the map, so the comparison holds for a list
    // without errors too.
    EXPECT_EQ(out["errors"], by["error"]);
    EXPECT_EQ(out["warnings"], by["warn"]);
    EXPECT_GT(by["unknown"] + by["info"], 0);
    const Json& first = out["items"][0];
    EXPECT_EQ(first["fix"], "send");
    // A point with nothing to show still has the key, with a JSON null.
    EXPECT_EQ(first["show"], nullptr);
}

TEST_F(ChecklistRun, BadArgumentsAndNoCampaign) {
    // Tested while a campaign is open, so that the missing campaign cannot be what fails the call.
    EXPECT_TRUE(err("checklist_run", R"({"scheduledAt": 3})").starts_with("Paramètres invalides : "));
    ok("doc_close");
    EXPECT_EQ(err("checklist_run", "{}"), "Aucune campagne ouverte.");
    EXPECT_EQ(err("steps", "null"), "Aucune campagne ouverte.");
}

// The text names Prénom twice, once without accent and once with spaces, yet the two blank rows
// count once: {"Prénom", 2}, under the column's own label.
TEST_F(ChecklistRun, ContextCountsEmptyFieldsOncePerColumnAndReadsTheLastTest) {
    add_rows(2, " ");
    add_rows(1, "Léa", 2);
    message(R"({"text": "{{prenom}} {{ Prénom }} {{Inconnu}}"})");
    {
        auto guard = call.doc.lock();
        auto& doc = ***guard;
        auto test = sending::insert_sending(doc, std::nullopt, "test", "T", "2025-03-04T09:00:00Z", std::nullopt, 1, 1,
                                            1, R"({"text": "ancien"})");
        ASSERT_TRUE(store::set_sending_outcome(doc, *test, outcome("sent")));
        // Inserted after the "sent" test, but a test that ended in error is passed over, so the
        // last text stays "ancien".
        auto failed = sending::insert_sending(doc, std::nullopt, "test", "T", "2025-03-04T09:00:00Z", std::nullopt, 1,
                                              1, 1, R"({"text": "échoué"})");
        ASSERT_TRUE(store::set_sending_outcome(doc, *failed, outcome("error")));
        auto ctx = checklist::load_context(doc);
        ASSERT_TRUE(ctx) << ctx.error();
        EXPECT_EQ(ctx->empty_fields, (std::vector<checklist::EmptyField>{{"Prénom", 2}}));
        EXPECT_EQ(ctx->unknown_fields, (std::vector<std::string>{"Inconnu"}));
        EXPECT_EQ(ctx->last_test_text, "ancien");
        EXPECT_EQ(ctx->parts.size(), 3u);
        EXPECT_EQ(ctx->batches.size, 1000);

        // A setting that is not an object gives the default batches instead of failing the load.
        ASSERT_TRUE(store::set_setting(doc, "batches", "pas un objet"));
        // A "scheduled" test does count as the last one. Its content is not JSON, so there is no
        // last text: the load neither fails nor goes back to "ancien".
        auto broken = sending::insert_sending(doc, std::nullopt, "test", "T", "2025-03-04T09:00:00Z", std::nullopt, 1,
                                              1, 1, "pas du JSON");
        ASSERT_TRUE(store::set_sending_outcome(doc, *broken, outcome("scheduled")));
        ctx = checklist::load_context(doc);
        ASSERT_TRUE(ctx) << ctx.error();
        EXPECT_EQ(ctx->last_test_text, std::nullopt);
        EXPECT_EQ(ctx->batches, (Batches{false, 1000, 60}));
    }
}

// The recipients' facts are read in ranges of ids beside the selection's own scan, or after it within a
// transaction: either way they are those of the selected rows, in selection order, as one reading of the
// selection gives them, across gaps in the ids and rows left out between the ranges.
TEST_F(ChecklistRun, ContextIsTheSelectionsOwnAcrossRangesOfRows) {
    ok("column_add", R"({"label": "Ville"})");
    const auto prenom = column("Prénom"), ville = column("Ville");
    {
        std::vector<RowIn> rows;
        for (int i = 0; i < 9000; ++i) {
            // Invalid numbers and repeated ones are left out of the selection.
            const std::string phone = i % 97 == 5 ? "12" : "+336" + std::to_string(20000000 + (i % 251 == 9 ? i - 1 : i));
            // Prénom is blank on one row in 13 and otherwise varies in length. Ville is "Lyon"
            // unless `i` is a multiple of 3, then empty when odd (3) and "Paris" when even (6).
            rows.push_back(RowIn{phone, {{prenom, i % 13 == 0 ? " " : "Prénom" + std::string(i % 7, 'x')},
                                         {ville, i % 3 ? "Lyon" : i % 2 ? "" : "Paris"}}});
        }
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
        // Removes the first ids and a stretch of up to 1201 in the middle, so that a range of ids
        // may hold few rows or none.
        ASSERT_TRUE((***guard).conn.exec("DELETE FROM recipients WHERE id <= 40 OR id BETWEEN 3000 AND 4200"));
    }
    ok("functions_set", R"({"functions": [{"name": "Accueil", "any": false, "ifTrue": "ici", "ifFalse": "là-bas, loin", "rules": [)"
                        R"({"field": "c)" + std::to_string(ville) + R"(", "op": "equals", "value": "Lyon"}]},)"
                        R"({"name": "Zone", "any": false, "ifTrue": "sept", "ifFalse": "autre", "rules": [)"
                        R"({"field": "phone", "op": "ends", "value": "7"}]}]})");
    const std::string text = "Bonjour {{Prénom}} de {{Ville}}, {{Accueil}} {{Zone}}";
    message(R"({"text": ")" + text + R"("})");

    auto guard = call.doc.lock();
    auto& doc = ***guard;
    auto selected = sending::select_recipients(doc, Filters{});
    ASSERT_TRUE(selected);
    // More than one cost request's worth has to be selected; the copy of the first rows further
    // down also depends on it.
    ASSERT_GT(selected->selected.size(), checklist::kCostRecipients);
    auto parts = sending::message_parts(doc, selected->selected);
    ASSERT_TRUE(parts);
    auto columns = store::list_columns(doc);
    ASSERT_TRUE(columns);
    std::int64_t blank[2] = {0, 0};
    for (const auto& r : selected->selected)
        for (int c = 0; c < 2; ++c) {
            // Cells stand in the order of `list_columns`, not by column id, so the position has to
            // be looked up. A cell of spaces alone counts as blank.
            const auto at = std::ranges::find(*columns, c ? ville : prenom, &ColumnRec::id) - columns->begin();
            blank[c] += i18n::trim_white_space(r.cells[static_cast<std::size_t>(at)]).empty();
        }
    auto values = functions::compute_for_rows(doc, text, std::nullopt);
    ASSERT_TRUE(values);
    const std::string at = "2025-03-05T09:00:00+01:00";
    const std::vector<sending::SelectedRecipient> first(selected->selected.begin(),
                                                        selected->selected.begin() + checklist::kCostRecipients);
    const std::string body = sending::request_fields(doc, first, "Checklist", false, at, *values).value().dump();

    for (bool in_transaction : {false, true}) {
        if (in_transaction) { ASSERT_TRUE(doc.conn.exec("BEGIN")); }
        // `load_context` fills in the text; starting empty on each turn, it cannot pass with the
        // body of the turn before.
        checklist::CostBody cost{at, std::nullopt};
        auto ctx = checklist::load_context(doc, &cost);
        // Rolled back before the assertions, since a failing one leaves the test and would leave
        // the transaction open.
        if (in_transaction) { ASSERT_TRUE(doc.conn.exec("ROLLBACK")); }
        ASSERT_TRUE(ctx) << ctx.error();
        EXPECT_EQ(ctx->selection, selected->counts) << in_transaction;
        // Compared as a plain truth value, so a mismatch names the case without printing thousands
        // of parts.
        EXPECT_TRUE(ctx->parts == *parts) << in_transaction;
        EXPECT_EQ(ctx->empty_fields, (std::vector<checklist::EmptyField>{{"Prénom", blank[0]}, {"Ville", blank[1]}}));
        // The first selected rows whole, each function's value among them, as a sending's own body.
        ASSERT_TRUE(cost.text) << in_transaction;
        EXPECT_TRUE(*cost.text == body) << in_transaction;
    }
}

// First a campaign with no sending, where the times are null, then seven sendings that differ in
// kind, status and time, placed around the fixed clock.
TEST_F(ChecklistRun, StepsGiveTheOfflinePointsAndTheLiveRealSendingsTimes) {
    add_rows(2);
    Json out = ok("steps", "null");
    EXPECT_EQ(out["selected"], 2);
    EXPECT_EQ(out["total"], 2);
    EXPECT_EQ(out["upcoming"], 0);
    EXPECT_EQ(out["nextScheduled"], nullptr);
    EXPECT_EQ(out["lastSent"], nullptr);
    std::vector<std::string> ids;
    for (const auto& p : out["points"]) ids.push_back(p["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"test"})) << "the unchecked sender is no step";
    EXPECT_EQ(out["points"][0]["step"], "send");

    {
        auto guard = call.doc.lock();
        auto& doc = ***guard;
        struct Row {
            const char* kind;
            const char* status;
            const char* requested;
            std::optional<std::string> scheduled;
        };
        // now is 2025-03-04T10:00:00Z
        for (const Row& r : std::vector<Row>{{"real", "sent", "2025-03-01T09:00:00+01:00", std::nullopt},
                                             {"real", "scheduled", "2025-03-01T09:00:00Z", "2025-03-05T09:00:00+01:00"},
                                             {"real", "scheduled", "2025-03-01T09:00:00Z", "2025-03-04T12:00:00+01:00"},
                                             {"real", "scheduled", "2025-03-01T09:00:00Z", "2025-03-04T10:00:00Z"},
                                             {"real", "cancelled", "2025-03-01T09:00:00Z", "2025-03-04T10:30:00Z"},
                                             {"test", "sent", "2025-03-04T09:59:00Z", std::nullopt},
                                             {"real", "sent", "illisible", "aussi illisible"}}) {
            auto id = sending::insert_sending(doc, std::nullopt, r.kind, "S", r.requested, r.scheduled, 1, 1, 1, "{}");
            ASSERT_TRUE(id);
            ASSERT_TRUE(store::set_sending_outcome(doc, *id, outcome(r.status)));
        }
    }
    out = ok("steps", "null");
    // Two are still to come: 2025-03-05T09:00+01:00 and 2025-03-04T12:00+01:00, which is 11:00Z.
    // The cancelled one at 10:30Z would have been a third, and the nearest; the unreadable times
    // are passed over without an error.
    EXPECT_EQ(out["upcoming"], 2);
    // The nearest is found by instant, but given back as it was stored, with its own offset.
    EXPECT_EQ(out["nextScheduled"], "2025-03-04T12:00:00+01:00");
    EXPECT_EQ(out["lastSent"], "2025-03-04T10:00:00+00:00") << "a time equal to now counts as sent";
}

// The step badges and the check list offline read a lighter context than the whole check list; what they show
// must not differ. The rows
// left out (invalid, blocked, repeated, filtered) have blank cells that a count over every row would take in, and
// the text names its columns out of their order, so that a count put on the wrong column shows.
TEST_F(ChecklistRun, StepsShowTheWholeCheckListsOfflinePoints) {
    ok("column_add", R"({"label": "Ville"})");
    const auto prenom = column("Prénom"), ville = column("Ville");
    // By default five are selected: Ana, the blank name, Léa, Max and Zoé. The invalid number, the
    // one blocked below and the repeat of the first are left out, and the three have both cells
    // blank.
    const std::vector<std::tuple<std::string, std::string, std::string>> people{
        {"+33620000001", "Ana", "Lyon"}, {"+33620000002", " ", "Lyon"},  {"+33620000003", "Léa", ""},
        {"123", "", ""},                 {"+33620000005", "", ""},       {"+33620000001", "", ""},
        {"01 45 00 00 00", "Max", ""},   {"+262 692 12 34 56", "Zoé", "Paris"}};
    {
        std::vector<RowIn> rows;
        for (const auto& [phone, first, town] : people) rows.push_back(RowIn{phone, {{prenom, first}, {ville, town}}});
        auto guard = call.doc.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
        // `msisdn` holds the number without its plus sign.
        ASSERT_TRUE((***guard).conn.exec("UPDATE recipients SET block_reason = 'blacklist' WHERE msisdn = '33620000005'"));
    }
    // Function and filter rules name a column by "c" followed by its id.
    const std::string c_ville = "c" + std::to_string(ville);
    ok("functions_set", R"({"functions": [{"name": "Accueil", "any": false, "ifTrue": "ici", "ifFalse": "là", "rules": [)"
                        R"({"field": ")" + c_ville + R"(", "op": "equals", "value": "Lyon"}]}]})");
    struct Case {
        std::string text;
        std::string filters;
        std::vector<checklist::EmptyField> empty;
    };
    // In the first case Léa and Max lack a Ville and one row lacks a Prénom. With repeats allowed
    // and a limit of 4, the rows are 1, 2, 3 and the repeat, giving 2 and 2. Filtered on Lyon, two
    // rows remain and Ville, blank in neither, is not listed. The colour filter selects nobody,
    // and an empty text names no column.
    const std::vector<Case> cases{
        {"{{Ville}}, {{ prénom }} : {{Accueil}} {{Prénom}}", "{}", {{"Ville", 2}, {"Prénom", 1}}},
        {"{{Ville}}, {{Prénom}}", R"({"allowDuplicates": true, "limit": 4})", {{"Ville", 2}, {"Prénom", 2}}},
        {"{{Ville}} {{Prénom}}", R"({"rules": [{"field": ")" + c_ville + R"(", "op": "equals", "value": "Lyon"}]})",
         {{"Prénom", 1}}},
        {"{{Prénom}} {{Inconnu}}", R"({"colors": [3]})", {}},
        {"", "{}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.filters);
        ok("message_set", Json{{"message", {{"text", c.text}, {"sender", "Boutique"}, {"strategy", "commercial"}}}}.dump());
        // Set on each turn, with "{}" where a case has none, so that the filters of the case
        // before do not carry over.
        ok("filters_set", R"({"filters": )" + c.filters + "}");
        const Json out = ok("steps", "null");
        // The JSON is turned back into the checklist's own types, null becoming an empty optional,
        // so that a difference in any field shows.
        std::vector<CheckStep> shown;
        for (const auto& p : out["points"])
            shown.push_back({p["step"], p["id"], p["status"], p["summary"],
                             p["fix"].is_null() ? std::nullopt : std::optional<std::string>(p["fix"]),
                             p["show"].is_null() ? std::nullopt : std::optional<std::string>(p["show"])});
        // Signs out so that the check list is the offline one. Nothing signs in again, so `steps`
        // runs signed out from the second case on.
        call.api.reset();
        const Json offline = ok("checklist_run", "{}");
        std::vector<CheckItem> listed;
        for (const auto& i : offline["items"])
            listed.push_back({i["id"], i["group"], i["label"], i["status"], i["summary"], i["details"],
                              i["fix"].is_null() ? std::nullopt : std::optional<std::string>(i["fix"]),
                              i["show"].is_null() ? std::nullopt : std::optional<std::string>(i["show"])});
        auto guard = call.doc.lock();
        auto whole = checklist::load_context(***guard);
        auto light = checklist::load_step_context(***guard);
        ASSERT_TRUE(whole && light);
        EXPECT_EQ(shown, checklist::run(*whole, std::chrono::floor<std::chrono::seconds>(now)));
        // Empty service checks and no time stand for what the operation had: no connection and no
        // `scheduledAt`.
        EXPECT_EQ(listed, checklist::build(*whole, checklist::ServiceChecks{}, std::nullopt,
                                           std::chrono::floor<std::chrono::seconds>(now)));
        EXPECT_EQ(light->empty_fields, c.empty);
        EXPECT_EQ(light->empty_fields, whole->empty_fields);
        EXPECT_EQ(light->selection, whole->selection);
        // The context counts from the cells the message names alone; the counts must be those of whole rows.
        auto selected = sending::select_recipients(***guard, whole->filters);
        ASSERT_TRUE(selected);
        EXPECT_EQ(whole->parts, sending::message_parts(***guard, selected->selected).value());
        EXPECT_EQ(out["selected"], whole->selection.selected);
        EXPECT_EQ(out["total"], whole->state_counts.total);
    }
}

}  // namespace
}  // namespace tolvix
