// The result refresh against the fake service over real HTTPS: what a status or reply element becomes, which
// sendings are asked about, and what a failing, refused or held answer does to the refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "i18n/i18n.h"
#include "results_fixture.h"
#include "tolapi/api_errors.h"

namespace tolvix {
namespace {

using api::Json;
using fakes::Reply;

// Checks how the service's answers about sent messages turn into stored statuses and replies. The
// first test gives single elements to status_state. The others record sendings in a new campaign,
// then either hand answers straight to the store functions or run results_refresh against scripted
// replies, and read the outcome through SQL, the operation's own result, the log or the list of
// requests. doc() takes the campaign's lock and keeps it until unlock(), so a test that has called
// doc() must release it before it runs an operation.
TEST(StatusState, TheNamedStateWinsElseTheCodeElseUnknown) {
    struct Case {
        const char* element;
        const char* state;
    };
    // A state counts only when it is a string the code knows, letter case included: "Delivered" is
    // passed over and code 30 gives "failed". The code must be a JSON integer, so 10.0 and "10"
    // give "unknown" although 10 means delivered. The last number, 2^64 - 1, does not fit a signed
    // 64-bit integer and must not wrap into a known code.
    for (const Case& c : {Case{R"({"StatusState": "delivered", "StatusCode": 30})", "delivered"},
                          Case{R"({"StatusState": "Delivered", "StatusCode": 30})", "failed"},
                          Case{R"({"StatusState": 3, "StatusCode": 10})", "delivered"},
                          Case{R"({"StatusCode": 0})", "pending"}, Case{R"({"StatusCode": 20})", "pending"},
                          Case{R"({"StatusCode": 40})", "pending"}, Case{R"({"StatusCode": 10})", "delivered"},
                          Case{R"({"StatusCode": 30})", "failed"}, Case{R"({"StatusCode": 5})", "unknown"},
                          Case{R"({"StatusCode": 41})", "unknown"}, Case{R"({"StatusCode": -1})", "unknown"},
                          Case{R"({"StatusCode": 10.0})", "unknown"}, Case{R"({"StatusCode": "10"})", "unknown"},
                          Case{R"({"StatusCode": 18446744073709551615})", "unknown"}, Case{"{}", "unknown"}})
        EXPECT_EQ(results::status_state(Json::parse(c.element)), c.state) << c.element;
}

// Adds readers for what a refresh leaves behind. The two that query the campaign take the lock
// through doc() and release it before returning, so they can be mixed freely with operations.
class Refresh : public test::ResultsFixture {
protected:
    void TearDown() override {
        // The language is set by a free function and not held by the fixture. TearDown runs even
        // when a test stops at an ASSERT, so the English setting does not leak into later tests,
        // which expect French messages.
        i18n::set_english(false);
        ResultsFixture::TearDown();
    }
    // The stored status rows of a sending, by token: state, code, label, sent_at, updated_at.
    std::map<std::string, std::vector<std::string>> stored(std::int64_t sending) {
        // COALESCE writes a missing value as the text NULL, which keeps it apart from an empty
        // string in the comparisons.
        auto stmt = doc().conn.prepare(
            "SELECT token, state, COALESCE(code, 'NULL'), COALESCE(label, 'NULL'), COALESCE(sent_at, 'NULL'), "
            "COALESCE(updated_at, 'NULL') FROM statuses WHERE sending_id = ?1");
        EXPECT_TRUE(stmt);
        (void)stmt->bind_int(1, sending);
        std::map<std::string, std::vector<std::string>> out;
        while (*stmt->step())
            out[stmt->text(0)] = {stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4), stmt->text(5)};
        unlock();
        return out;
    }
    std::string statuses_at(std::int64_t sending) {
        auto stmt = doc().conn.prepare("SELECT COALESCE(statuses_at, 'NULL') FROM sendings WHERE id = ?1");
        (void)stmt->bind_int(1, sending);
        (void)stmt->step();
        // The text is copied into a string while the lock is still held.
        std::string at = stmt->text(0);
        unlock();
        return at;
    }
    // Gives the first query value of each /status request, in the order received, so it relies on
    // the sending's id being the first parameter. The list covers the whole test, not just the
    // last refresh.
    std::vector<std::string> asked_sendings() {
        std::vector<std::string> ids;
        for (const auto& r : service.requests())
            if (r.path == "/status") ids.push_back(r.query.at(0).second);
        return ids;
    }
};

TEST_F(Refresh, ElementsOfTheWrongShapeOrForOtherTokensAreSkipped) {
    auto t = add_rows({"Ana", "Bruno", "Chloé", "Denis"});
    const auto id = add_sending({t[0], t[1], t[2]}, {.refused = {t[3]}});
    // The first three elements have no usable token: a number, an empty object and a token that is
    // not a string. The next two name a recipient the service refused and a token the sending does
    // not have. That leaves t[0], t[1] and t[2], hence the count of 3.
    Json answer = Json::array({5, Json::object(), Json{{"Token", 12}}, status(t[3], "delivered"),
                               status("d00000000000000000000", "delivered"),
                               {{"Token", t[0]}, {"StatusCode", 10.0}, {"StatusDesc", "Delivered"},
                                {"StatusDescFr", "  "}, {"SentOn", "   "}, {"StatusUpdatedOn", " 2025-03-04 10:01 "}},
                               {{"Token", t[1]}, {"StatusState", "failed"}, {"StatusCode", 30},
                                {"StatusDesc", " Not delivered "}, {"StatusDescFr", " Non remis "}},
                               {{"Token", t[2]}}});
    auto& d = doc();
    EXPECT_EQ(*results::store_statuses(d, id, answer, "2025-03-04T10:05:00Z"), 3);
    unlock();
    auto rows = stored(id);
    ASSERT_EQ(rows.size(), 3u);
    // Code 10.0 is not an integer, so both the state and the code are lost. The blank French label
    // gives way to the English one, the blank SentOn becomes NULL and the update time loses its
    // outer spaces.
    EXPECT_EQ(rows[t[0]], (std::vector<std::string>{"unknown", "NULL", "Delivered", "NULL", "2025-03-04 10:01"}));
    // Labels keep their outer spaces, unlike the times.
    EXPECT_EQ(rows[t[1]], (std::vector<std::string>{"failed", "30", " Non remis ", "NULL", "NULL"}));
    // A token alone is enough for a row, with an unknown state and nothing else.
    EXPECT_EQ(rows[t[2]], (std::vector<std::string>{"unknown", "NULL", "NULL", "NULL", "NULL"}));
    EXPECT_EQ(statuses_at(id), "2025-03-04T10:05:00Z");

    // Not an array: nothing written, but the sending counts as read.
    const auto other = add_sending({t[0]});
    auto& again = doc();
    EXPECT_EQ(*results::store_statuses(again, other, Json{{"Token", t[0]}}, "2025-03-04T10:06:00Z"), 0);
    unlock();
    EXPECT_EQ(statuses_at(other), "2025-03-04T10:06:00Z");
}

TEST_F(Refresh, TheLabelFollowsTheInterfaceLanguage) {
    auto t = add_rows({"Ana", "Bruno"});
    const auto id = add_sending(t);
    Json only_french = {{"Token", t[1]}, {"StatusCode", 10}, {"StatusDescFr", "Remis"}};
    i18n::set_english(true);
    // In English the first label comes from StatusDesc; the second element has French text only
    // and falls back to it.
    store_answers(id, Json::array({status(t[0], "delivered"), only_french}));
    EXPECT_EQ(stored(id)[t[0]][2], "Delivered");
    EXPECT_EQ(stored(id)[t[1]][2], "Remis");
    i18n::set_english(false);
    // The label is chosen when the status is stored, so after a change of language the row shows
    // the new wording only once it is stored again.
    store_answers(id, Json::array({status(t[0], "delivered")}));
    EXPECT_EQ(stored(id)[t[0]][2], "Remis");
}

TEST_F(Refresh, RepliesNeedATokenAndAreStoredOnce) {
    auto t = add_rows({"Ana"});
    const auto id = add_sending(t);
    // The string and the empty token are dropped. The reply whose message is the number 7 stays,
    // with an empty text, because the token is the one thing a reply must have.
    Json replies = Json::array({"x", Json{{"Token", ""}, {"Message", "vide"}}, Json{{"Token", t[0]}, {"Message", 7}},
                                reply(t[0], "Merci", " 2025-03-04 11:00:00 "),
                                // The token is not checked against the sending's recipients.
                                reply("d-someone-else", "Qui est-ce ?", "2025-03-04 11:05:00")});
    auto& d = doc();
    EXPECT_EQ(*results::store_replies(d, id, replies), 3);
    // The same three replies again add nothing, not even the one without a date.
    EXPECT_EQ(*results::store_replies(d, id, replies), 0);
    unlock();
    Json stored = ok("results_replies", "{}");
    // Newest first: 11:05, then 11:00, then the reply with no date at all.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["message"], "Qui est-ce ?");
    EXPECT_EQ(stored[1]["receivedAt"], "2025-03-04 11:00:00");
    EXPECT_EQ(stored[2]["message"], "");
    EXPECT_EQ(stored[2]["fromNumber"], "");
    EXPECT_EQ(stored[2]["receivedAt"], "");
}

TEST_F(Refresh, AsksOnlyAboutTheRealSendingsTheServiceStillKnows) {
    auto t = add_rows({"Ana", "Bruno"});
    const auto sent = add_sending(t, {.apiId = "S-sent"});
    add_sending(t, {.apiId = std::nullopt});
    const auto cancelled = add_sending(t, {.apiId = "S-cancelled"});
    const auto error = add_sending(t, {.apiId = "S-error"});
    add_sending(t, {.apiId = "S-test", .kind = "test"});
    const auto pending = add_sending(t, {.apiId = "S-pending"});
    add_sending(t, {.group = sent, .apiId = "S-batch"});
    sql("UPDATE sendings SET status = 'cancelled' WHERE id = " + std::to_string(cancelled));
    sql("UPDATE sendings SET status = 'error' WHERE id = " + std::to_string(error));
    sql("UPDATE sendings SET status = 'pending' WHERE id = " + std::to_string(pending));
    service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered"), status(t[1], "pending", 20)})));
    service.on("GET", "/replies", Reply::json(200, Json::array({reply(t[1], "Oui", "2025-03-04 11:00:00")})));

    // The id of the first sending names its group, which also holds S-batch, recorded with that id
    // as its group. Two sendings with two elements each make 4 statuses.
    Json out = ok("results_refresh", R"({"group": )" + std::to_string(sent) + "}");
    EXPECT_EQ(asked_sendings(), (std::vector<std::string>{"S-sent", "S-batch"}));
    EXPECT_EQ(out["batches"], 2);
    EXPECT_EQ(out["statuses"], 4);
    EXPECT_EQ(out["replies"], 2) << "one reply per sending";
    EXPECT_TRUE(out["info"].contains("counts"));
    EXPECT_TRUE(out["send"].contains("sendings"));

    out = ok("results_refresh", "{}");
    // The first two entries come from the earlier refresh. The second one asks about every group
    // and still passes over the sending without a service id, the cancelled one, the failed one
    // and the test.
    EXPECT_EQ(asked_sendings(), (std::vector<std::string>{"S-sent", "S-batch", "S-sent", "S-pending", "S-batch"}));
    EXPECT_EQ(out["batches"], 3);
    // Three sendings with two elements each make 6: statuses count as written even when the row
    // was there already, whereas replies count only when new.
    EXPECT_EQ(out["statuses"], 6) << "the same rows written again";
    EXPECT_EQ(out["replies"], 1) << "only the pending sending's reply is new";
    EXPECT_TRUE(fakes::TestEnv::get().log_text().find("Résultats : 3 envoi(s) lu(s), 6 statut(s), 1 réponse(s) nouvelles") !=
                std::string::npos);
}

TEST_F(Refresh, WithoutRefreshableSendingsTheServiceIsNotAsked) {
    auto t = add_rows({"Ana"});
    const auto id = add_sending(t, {.apiId = std::nullopt});
    Json out = ok("results_refresh", "{}");
    EXPECT_EQ(out["batches"], 0);
    EXPECT_EQ(out["statuses"], 0);
    EXPECT_EQ(out["replies"], 0);
    EXPECT_EQ(out["groups"], Json::array()) << "a sending without the service's id is empty";
    EXPECT_EQ(service.requests().size(), 0u);
    sql("UPDATE sendings SET api_sending_id = 'S1', status = 'sent' WHERE id = " + std::to_string(id));
    // The sending could now be asked about, so it is the unknown group alone that keeps the
    // service from being called.
    out = ok("results_refresh", R"({"group": 999})");
    EXPECT_EQ(out["batches"], 0);
    EXPECT_EQ(service.requests().size(), 0u);

    call.api.reset();
    EXPECT_EQ(err("results_refresh", "{}"), "Accès à l'API non configuré.");
    // Access is still missing here, so bad arguments are reported ahead of it.
    EXPECT_TRUE(err("results_refresh", R"({"group": "x"})").starts_with("Paramètres invalides : "));
}

TEST_F(Refresh, ARepliesFailureIsLoggedAndTheRefreshGoesOn) {
    auto t = add_rows({"Ana"});
    const auto first = add_sending(t, {.apiId = "S1"});
    const auto second = add_sending(t, {.apiId = "S2"});
    service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered")})));
    service.on("GET", "/replies", Reply::json(200, Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00")})));
    // Replaces the answer to the first /replies call, the one for S1; the call for S2 gets the
    // general answer above.
    service.on_call("GET", "/replies", 1, Reply::json(500, {{"Message", "Replies are resting."}}));
    Json out = ok("results_refresh", "{}");
    EXPECT_EQ(out["batches"], 2);
    EXPECT_EQ(out["statuses"], 2);
    EXPECT_EQ(out["replies"], 1);
    // The statuses of S1 are kept although its replies could not be read.
    EXPECT_EQ(stored(first).size(), 1u);
    EXPECT_EQ(stored(second).size(), 1u);
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_NE(log.find("Réponses de l'envoi S1 illisibles : "), std::string::npos) << log;
    EXPECT_EQ(log.find("Réponses de l'envoi S2"), std::string::npos) << log;
}

TEST_F(Refresh, AStatusFailureEndsTheRefreshAndKeepsWhatWasStored) {
    auto t = add_rows({"Ana"});
    const auto first = add_sending(t, {.apiId = "S1"});
    const auto second = add_sending(t, {.apiId = "S2"});
    service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered")})));
    service.on("GET", "/replies", Reply::json(200, Json::array()));
    // The second /status call is the one for S2. By then the results of S1 are stored, and the
    // failure does not undo them.
    service.on_call("GET", "/status", 2, Reply::json(500, {{"Message", "Statuses are resting."}}));
    const std::string message = err("results_refresh", "{}");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(stored(first).size(), 1u);
    EXPECT_EQ(stored(second).size(), 0u);
    // The closing summary is logged only by a refresh that reaches its end.
    EXPECT_EQ(fakes::TestEnv::get().log_text().find("Résultats : "), std::string::npos);
}

TEST_F(Refresh, ARefusedSessionOnEitherRequestEndsWithTheMarker) {
    auto t = add_rows({"Ana"});
    const auto id = add_sending(t);
    service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered")})));
    service.on("GET", "/replies", Reply::json(401, {{"Message", "Authorization has been denied for this request."}}));
    EXPECT_EQ(err("results_refresh", "{}"), tolapi::AUTH_RETRY);
    // The status answer had arrived, yet nothing was written: a sending's statuses are stored
    // after its replies request, and a 401 there stops the refresh where a 500 is only logged.
    EXPECT_EQ(stored(id).size(), 0u) << "nothing is stored before the repeat";
    service.forget_token("tok");
    EXPECT_EQ(err("results_refresh", "{}"), tolapi::AUTH_RETRY);
    // The count stays at 1 because the second refresh is already refused at /status.
    EXPECT_EQ(service.calls("GET", "/replies"), 1);
}

TEST_F(Refresh, ACampaignClosedOrReplacedMeanwhileIsNotWrittenTo) {
    for (const char* after : {"doc_close", "doc_new"}) {
        SCOPED_TRACE(after);
        // Each round needs an open campaign, and the first one ends with it closed.
        ok("doc_new");
        auto t = add_rows({"Ana"});
        add_sending(t);
        auto gate = std::make_shared<fakes::Gate>();
        Reply held = Reply::json(200, Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00")}));
        held.hold = gate;
        service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered")})));
        service.on("GET", "/replies", held);
        api::OpResult result;
        std::atomic<bool> ended = false;
        // The thread runs on its own copy of the call, while the test goes on using the fixture's.
        api::DocCall worker = call;
        std::thread refresher([&] {
            result = api::run_operation(worker, "results_refresh", Json::object());
            ended = true;
        });
        // Covers an early exit at an ASSERT: the gate must open before the join, or the thread
        // would wait for its answer for ever, and destroying a std::thread that is still joinable
        // ends the program. Being declared after the thread, it is destroyed first.
        struct Join {
            std::thread& t;
            std::shared_ptr<fakes::Gate> gate;
            ~Join() {
                gate->release();
                if (t.joinable()) t.join();
            }
        } join{refresher, gate};
        while (service.in_flight() == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(ended);
        // The lock is free while the service is asked: the page can close the campaign meanwhile.
        ok(after);
        gate->release();
        // result is a plain variable written by the thread, so it may be read only after the join.
        refresher.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "La campagne a été fermée pendant la lecture des résultats.");
        // After doc_new there is a campaign to look into, and the late reply must not have landed
        // in it. After doc_close there is none to query.
        if (std::string(after) == "doc_new") {
            Json counts = ok("results_replies", "{}");
            EXPECT_EQ(counts, Json::array());
        }
    }
}

TEST_F(Refresh, TheModifiedFlagIsWhatItWasBefore) {
    auto t = add_rows({"Ana"});
    add_sending(t);
    service.on("GET", "/status", Reply::json(200, Json::array({status(t[0], "delivered")})));
    service.on("GET", "/replies", Reply::json(200, Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00")})));
    EXPECT_EQ(ok("results_refresh", "{}")["info"]["dirty"], true) << "the rows were added and not saved";
    // Clears the flag without an operation, so the next refresh starts from a saved campaign.
    store::mark_saved(doc());
    unlock();
    Json out = ok("results_refresh", "{}");
    // The status was written again, as the count of 1 shows, yet the campaign does not become
    // modified.
    EXPECT_EQ(out["info"]["dirty"], false);
    EXPECT_EQ(out["statuses"], 1);
    EXPECT_EQ(ok("doc_info", "{}")["dirty"], false);
}

}  // namespace
}  // namespace tolvix
