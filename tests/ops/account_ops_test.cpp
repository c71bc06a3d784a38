// The account operations through the front and the router, against the fake service over real HTTPS: the
// sender checks made before any call, the query values as the service receives them, the cancellations of
// scheduled sendings with their refusals, and the history period.
#include <gtest/gtest.h>

#include "account_records.h"
#include "fake_service.h"
#include "ops_fixture.h"
#include "store/sendings.h"
#include "test_env.h"
#include "tolapi/api_errors.h"
#include "tolapi/http.h"

namespace tolvix {
namespace {

using api::Json;

// Each test gets a service that knows one token and account records answering through it, so a
// request passes the parameter checks, the router and a real HTTPS exchange before it is logged. A
// test checks the answer of the operation as well as what the service received or still holds.
class AccountOps : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        // The test environment is one object shared by the whole process, so it is reset before
        // anything in this test uses it.
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        records.attach(service);
        // The token has to be the one accepted above. A test that resets call.api plays a
        // signed-out user.
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
    }

    // The requests of that method and path, in arrival order.
    std::vector<fakes::LoggedRequest> asked(const std::string& method, const std::string& path) const {
        // The result is a copy of the log at this moment: requests made later need a new call.
        std::vector<fakes::LoggedRequest> out;
        for (auto& r : service.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }
    // The log covers the whole test, so the ids add up over several operations: one id tried by a
    // first cancel and three by a second give four here.
    std::vector<std::string> cancel_ids() const {
        std::vector<std::string> out;
        for (const auto& r : asked("DELETE", "/scheduled")) {
            // A value that was not encoded would show up as a second parameter. This is an EXPECT
            // because a function returning a value cannot use ASSERT, and an empty query still
            // adds an entry, so the count of ids stays the count of requests.
            EXPECT_EQ(r.query.size(), 1u) << r.rawQuery;
            out.push_back(r.query.empty() ? "" : r.query[0].second);
        }
        return out;
    }

    // A sent sending of the open campaign, with batches under it; each batch {service id, status}.
    std::int64_t add_group(const std::vector<std::pair<std::optional<std::string>, std::string>>& batches) {
        // A campaign must already be open, since the guard is dereferenced down to the document
        // without a check.
        auto guard = call.doc.lock();
        // The first batch is inserted without a group and its row id becomes the group of the
        // following ones. With 500, 501 and 502, the row of 500 heads the group and the other two
        // point to it. The list must not be empty, because the last line dereferences this value.
        std::optional<std::int64_t> group;
        for (const auto& [id, status] : batches) {
            auto row = store::insert_sending(***guard, {.group = group, .kind = "real", .campaign_name = "Soldes",
                                                        .requested_at = "2025-03-04T09:00:00Z",
                                                        .scheduled_for = "2025-03-10T09:00:00Z", .nb_requested = 10});
            EXPECT_TRUE(row) << row.error();
            if (!group) group = *row;
            // The insertion takes neither service id nor status, so both are set in a second step.
            // A null id makes a batch that the service never numbered.
            EXPECT_TRUE(store::set_sending_outcome(***guard, *row, {.api_sending_id = id, .status = status, .nb_ok = 10, .error = std::nullopt}));
        }
        return *group;
    }
    // Keyed by service id, with "-" for a row without one. Two rows without an id would share that
    // key and only the last would be seen, so a test should add one at most.
    std::map<std::string, std::string> statuses() {
        auto guard = call.doc.lock();
        std::map<std::string, std::string> out;
        auto rows = store::list_sendings(***guard);
        EXPECT_TRUE(rows) << rows.error();
        for (const auto& row : rows.value_or(std::vector<SendingRecord>{})) out[row.apiSendingId.value_or("-")] = row.status;
        return out;
    }

    fakes::FakeService service;
    fakes::FakeAccountRecords records;
};

// The cases before the sign-out run with a valid token, so the final count of zero calls shows
// that the name was refused locally and not for lack of access.
TEST_F(AccountOps, SenderNameIsCheckedBeforeAnyCall) {
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c : {
             // The order of the rules shows in the cases. Blanks alone count as no name. "06 12 34
             // 56 78" has 14 characters and no letter, yet the forbidden characters are what is
             // reported. "0612345678" has an allowed length and allowed characters, so it reaches
             // the rule asking for a letter.
             Case{"   ", "Saisissez l'expéditeur."},
             Case{"06 12 34 56 78",
                  "L'expéditeur «\u00A006 12 34 56 78\u00A0» ne peut contenir que des lettres sans accent et des chiffres, sans espace."},
             Case{"0612345678",
                  "L'expéditeur «\u00A00612345678\u00A0» doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas."},
             Case{"Promo&x=1", "L'expéditeur «\u00A0Promo&x=1\u00A0» ne peut contenir que des lettres sans accent et des chiffres, sans espace."},
             Case{"Crêpe", "L'expéditeur «\u00A0Crêpe\u00A0» ne peut contenir que des lettres sans accent et des chiffres, sans espace."},
         }) {
        EXPECT_EQ(err("api_sender_add", Json{{"sender", c.name}}.dump()), c.message) << c.name;
    }
    // The name rule comes before the service context: it holds even signed out.
    call.api.reset();
    EXPECT_EQ(err("api_sender_add", R"({"sender":"AB"})"), "L'expéditeur «\u00A0AB\u00A0» doit compter de 3 à 11 caractères.");
    // This name passes every rule, so the missing access is now what stops it.
    EXPECT_EQ(err("api_sender_add", R"({"sender":"Promo24"})"), "Accès à l'API non configuré.");
    // A number fails while the parameters are read, before the name rules. Only the start of the
    // message is compared, as the rest is detail.
    EXPECT_EQ(err("api_sender_add", R"({"sender":3})").rfind("Paramètres invalides : ", 0), 0u);
    EXPECT_EQ(service.calls("POST", "/senders"), 0);
}

// The service's reply is read within the bounds of one object: nested deeper than the page's own arguments may
// be, or larger than a few megabytes, it is refused as any unreadable reply is, and the process lives on (a tree
// that deep overflows the stack of whatever copies or writes it). A body without end is cut off at the cap.
TEST_F(AccountOps, SendersBeyondTheBoundsOfAReplyAreRefused) {
    const std::string notJson =
        "Réponse inattendue de l'API Tolvix (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être.";
    const std::string tooLarge = "Réponse de l'API Tolvix interrompue : réponse de plus de 8 Mo";
    // Valid JSON that repeats one name until it passes the cap, so its size is the only reason to
    // refuse it.
    std::string large = R"({"OK":[)";
    while (large.size() <= tolapi::kApiReplyBytes) large += R"("PROMO24",)";
    large += R"("FIN"],"PENDING":[],"BLOCKED":[]})";
    // The outer object is the first level, so 128 levels are one object around 127 arrays.
    auto deep = [](std::size_t levels) {
        return fakes::Reply::text(200, R"({"OK":)" + fakes::nested_arrays(levels - 1) + "}", "application/json");
    };
    struct Case {
        std::string name;
        fakes::Reply reply;
        std::string message;  // empty: the senders come back
    };
    // 128 and 129 stand on either side of the depth limit. The last case has an error status: the
    // cap holds for the body of a refusal too, and its message replaces the one the service was
    // sending.
    const Case cases[] = {
        {"128 levels", deep(128), ""},
        {"129 levels", deep(129), notJson},
        {"10,000 levels", deep(10'000), notJson},
        {"100,000 levels", deep(100'000), notJson},
        {"larger than an object", fakes::Reply::text(200, large, "application/json"), tooLarge},
        {"endless", fakes::Reply::endless_body(200, R"({"OK":[)", R"("PROMO24",)"), tooLarge},
        {"endless refusal", fakes::Reply::endless_body(500, R"({"Message":")", "panne "), tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", "/senders", c.reply);
        if (c.message.empty()) {
            Json listed = ok("api_senders");
            std::size_t levels = 0;
            // Goes down through the first element of each level. The innermost array is empty and
            // ends the loop uncounted, so a reply of 128 levels gives 127.
            for (const Json* at = &listed; at->is_structured() && !at->empty(); at = &*at->begin()) ++levels;
            EXPECT_EQ(levels, 127u);
        } else {
            EXPECT_EQ(err("api_senders"), c.message);
        }
        if (c.reply.endless) {
            // The service can write ahead of the reader by whatever the network buffers hold, so
            // the bound is a loose multiple of the cap and not the cap itself.
            EXPECT_LT(c.reply.endless->sent.load(), 4 * tolapi::kApiReplyBytes) << "read on past its cap";
        }
    }
}

TEST_F(AccountOps, SenderAddSendsTheTrimmedNameAndPassesTheRefusalOn) {
    records.refuse_sender("INFO", "Nom trop générique.");
    // The JSON escapes decode to a no-break space before the name and a tab after it: trimming
    // covers these as well as plain spaces.
    Json added = ok("api_sender_add", "{\"sender\":\" \\u00a0Promo24\\t \"}");
    EXPECT_EQ(added, Json::parse(R"({"OK":["Promo24"],"ERRORS":[]})"));
    // A refusal by the service is a successful call whose reply is handed over as it is. ERRORS is
    // then an object keyed by name, while it is an empty array when nothing was refused.
    Json refused = ok("api_sender_add", R"({"sender":"INFO"})");
    EXPECT_EQ(refused["ERRORS"]["INFO"], "Nom trop générique.");
    auto posts = asked("POST", "/senders");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].rawQuery, "sender=Promo24");
    EXPECT_TRUE(posts[0].body.empty());
    Json listed = ok("api_senders");
    // Braces around one string make a JSON array of one element. An accepted name waits in PENDING
    // and is not yet in OK.
    EXPECT_EQ(listed["PENDING"], Json{"Promo24"});
    EXPECT_EQ(listed["OK"], Json::array());
}

// A value holding "&", "=", "#" or spaces stays one value: the service never sees another parameter.
TEST_F(AccountOps, QueryValuesAreEncodedIntoOneParameter) {
    // The leading space belongs to the stored name. Removal must send it untouched, unlike the
    // addition, which trims, or the service would not find the name.
    records.add_sender("OK", " Pro&sendingid=1#x");
    ok("api_sender_remove", R"({"sender":" Pro&sendingid=1#x"})");
    auto removed = asked("DELETE", "/senders");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].query, (std::vector<std::pair<std::string, std::string>>{{"sender", " Pro&sendingid=1#x"}}));
    // The decoded pair above shows that the value arrived whole; the raw text shows that its
    // separators travelled encoded.
    EXPECT_EQ(removed[0].rawQuery.find_first_of("#& "), std::string::npos) << removed[0].rawQuery;
    EXPECT_EQ(records.senders()["OK"], Json::array());

    // Ids may be any JSON value: a string goes out as it is, 123 as "123", and an object as its
    // JSON text. None of them is scheduled, so each one gives its own error.
    Json out = ok("api_scheduled_cancel", R"({"sendingIds":["7&sender=x#y", 123, {"a":1}]})");
    EXPECT_EQ(cancel_ids(), (std::vector<std::string>{"7&sender=x#y", "123", R"({"a":1})"}));
    EXPECT_EQ(out["cancelled"], Json::array());
    EXPECT_EQ(out["errors"].size(), 3u);
}

TEST_F(AccountOps, ApiCancelGoesOnPastARefusalAndTellsEachOne) {
    for (long long id : {90211, 90212, 90213}) records.add_scheduled({{"SendingId", id}, {"NbSMS", 2}});
    records.already_left(90212);
    // The third cancellation of this test is the one for 90213, which the records would otherwise
    // have accepted.
    service.on_call("DELETE", "/scheduled", 3, fakes::Reply::json(500, {{"Message", "An error has occurred."}}));
    // The first id is a number and the others are strings; the answer lists the cancelled one as a
    // string either way.
    Json out = ok("api_scheduled_cancel", R"({"sendingIds":[90211,"90212","90213"]})");
    EXPECT_EQ(cancel_ids(), (std::vector<std::string>{"90211", "90212", "90213"}));
    EXPECT_EQ(out["cancelled"], Json{"90211"});
    ASSERT_EQ(out["errors"].size(), 2u);
    EXPECT_EQ(out["errors"][0], "Envoi 90212 : déjà parti ou déjà annulé.");
    EXPECT_TRUE(out["errors"][1].get<std::string>().starts_with("Envoi 90213 : ")) << out["errors"][1];
    // A server error does not tell that the sending has left, so it must not be worded like the
    // refusal of 90212. Both ids are still scheduled at the service, as the list below shows.
    EXPECT_EQ(out["errors"][1].get<std::string>().find("déjà parti"), std::string::npos);
    EXPECT_TRUE(out["info"].is_null()) << "no campaign is open";
    EXPECT_EQ(records.scheduled_ids(), (std::vector<long long>{90212, 90213}));
    EXPECT_EQ(ok("api_scheduled_cancel", R"({"sendingIds":[]})"), Json::parse(R"({"cancelled":[],"errors":[],"info":null})"));
}

TEST_F(AccountOps, SessionExpiryFailsTheWholeCancelOnlyBeforeTheFirstSuccess) {
    const fakes::Reply refused = fakes::Reply::json(401, {{"Message", "Authorization has been denied for this request."}});
    service.on_call("DELETE", "/scheduled", 1, refused);
    // Nothing has been cancelled yet, so the whole operation fails with the sign-in code and can
    // be repeated in full.
    EXPECT_EQ(err("api_scheduled_cancel", R"({"sendingIds":["a","b"]})"), tolapi::AUTH_RETRY);
    EXPECT_EQ(cancel_ids().size(), 1u) << "no other id is tried";

    for (const char* id : {"1", "2", "3", "4"}) records.add_scheduled({{"SendingId", std::stoll(id)}});
    // Calls are counted over the whole test: one from the first operation, then three from this
    // one.
    service.on_call("DELETE", "/scheduled", 4, refused);  // the third id of the second call
    Json out = ok("api_scheduled_cancel", R"({"sendingIds":["1","2","3","4"]})");
    // Two sendings are really gone, so the answer must name them instead of failing. The rest gets
    // one common message, not one per id. The outer parentheses keep the comma from splitting the
    // macro's arguments.
    EXPECT_EQ(out["cancelled"], (Json{"1", "2"}));
    EXPECT_EQ(out["errors"],
              Json{"Votre session a expiré : reconnectez-vous, puis relancez l'annulation pour le reste."});
    EXPECT_EQ(cancel_ids().size(), 4u) << "the fourth id is not tried";
}

TEST_F(AccountOps, CampaignCancelMarksItsCancelledBatchesOnly) {
    ok("doc_new");
    for (long long id : {501, 502, 503}) records.add_scheduled({{"SendingId", id}});
    records.already_left(502);
    // Only 501, 502 and 503 qualify: 500 has already been sent, and the last batch has no service
    // id to cancel by.
    const std::int64_t group = add_group({{"500", "sent"}, {"501", "scheduled"}, {"502", "scheduled"},
                                          {"503", "scheduled"}, {std::nullopt, "scheduled"}});
    // Shows that another group is left alone. Being inserted last, it also makes other + 1 an id
    // that no row has.
    const std::int64_t other = add_group({{"600", "scheduled"}});
    Json out = ok("scheduled_cancel", Json{{"group", group}}.dump());
    EXPECT_EQ(cancel_ids(), (std::vector<std::string>{"503", "502", "501"})) << "newest first, this group only";
    // A count here, whereas api_scheduled_cancel answers with the list of ids.
    EXPECT_EQ(out["cancelled"], 2);
    EXPECT_EQ(out["errors"], Json{"Lot 502 : déjà parti ou déjà annulé."});
    EXPECT_TRUE(out["info"].contains("counts"));
    // The refreshed list holds the whole campaign: five batches of this group and one of the
    // other.
    EXPECT_EQ(out["send"]["sendings"].size(), 6u);
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{
                              {"500", "sent"}, {"501", "cancelled"}, {"502", "scheduled"}, {"503", "cancelled"},
                              {"600", "scheduled"}, {"-", "scheduled"}}));

    // What is left of the group is the one the service let go: it alone is tried again.
    ok("scheduled_cancel", Json{{"group", group}}.dump());
    EXPECT_EQ(cancel_ids().back(), "502");
    // Three calls from the first cancel and one from this one.
    EXPECT_EQ(cancel_ids().size(), 4u);
    // A group that does not exist gets the same answer as one with nothing left to cancel, and no
    // call is made.
    EXPECT_EQ(err("scheduled_cancel", Json{{"group", other + 1}}.dump()), "Cet envoi n'a plus de lot planifié.");
    EXPECT_EQ(cancel_ids().size(), 4u);
}

TEST_F(AccountOps, CampaignCancelNeedsAnOpenCampaign) {
    EXPECT_EQ(err("scheduled_cancel", R"({"group":1})"), "Aucune campagne ouverte.");
    // A group given as text is refused for its type although no campaign is open either:
    // parameters are read first.
    EXPECT_EQ(err("scheduled_cancel", R"({"group":"1"})").rfind("Paramètres invalides : ", 0), 0u);
    EXPECT_EQ(service.calls("DELETE", "/scheduled"), 0);
}

// Once the service has cancelled, the answer says so even when the campaign cannot record it.
TEST_F(AccountOps, CampaignCancelReportsTheServiceCancellationWhenTheFileRefusesTheUpdate) {
    ok("doc_new");
    records.add_scheduled({{"SendingId", 701}});
    const std::int64_t group = add_group({{"701", "scheduled"}});
    // In a group of its own, so that the cancel below leaves it scheduled for the second half of
    // the test.
    add_group({{"702", "scheduled"}});
    {
        auto guard = call.doc.lock();
        // The trigger makes each status update fail, so it must come after add_group, which sets
        // statuses itself. Being temporary, it lives on this connection and stays in force until
        // the end of the test.
        ASSERT_TRUE((***guard).conn.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF status ON sendings "
                                         "BEGIN SELECT RAISE(ABORT, 'disque plein'); END"));
    }
    Json out = ok("scheduled_cancel", Json{{"group", group}}.dump());
    EXPECT_EQ(out["cancelled"], 1);
    ASSERT_EQ(out["errors"].size(), 1u);
    EXPECT_TRUE(out["errors"][0].get<std::string>().starts_with("Erreur du fichier de campagne : ")) << out["errors"][0];
    EXPECT_NE(out["errors"][0].get<std::string>().find("disque plein"), std::string::npos);
    EXPECT_TRUE(out["info"].contains("counts"));
    EXPECT_EQ(out["send"]["sendings"][1]["status"], "scheduled");
    // The service did cancel 701, although the campaign still shows it as scheduled.
    EXPECT_TRUE(records.scheduled_ids().empty());

    // The account-wide cancel drops only the summary in the same case.
    records.add_scheduled({{"SendingId", 702}});
    Json api = ok("api_scheduled_cancel", R"({"sendingIds":["702"]})");
    EXPECT_EQ(api["cancelled"], Json{"702"});
    EXPECT_TRUE(api["info"].is_null());
}

TEST_F(AccountOps, HistoryAsksForTheClampedPeriodEndingNow) {
    // now is 2025-03-04T10:00:00Z.
    struct Case {
        std::int64_t days;
        const char* start;
    };
    // The days are held between 1 and 700: 0 and -5 ask for one day, and 1000 goes back only to 4
    // April 2023, 700 days before now.
    for (const Case& c : {Case{0, "2025-03-03T10:00:00Z"}, Case{1, "2025-03-03T10:00:00Z"}, Case{-5, "2025-03-03T10:00:00Z"},
                          Case{2, "2025-03-02T10:00:00Z"}, Case{30, "2025-02-02T10:00:00Z"},
                          Case{1000, "2023-04-04T10:00:00Z"}}) {
        ok("api_history", Json{{"days", c.days}}.dump());
        const auto last = asked("GET", "/history").back();
        EXPECT_EQ(last.query, (std::vector<std::pair<std::string, std::string>>{{"start", c.start},
                                                                                 {"end", "2025-03-04T10:00:00Z"}}))
            << c.days;
    }
    // Seven days reach back to 25 February and thirty to 2 February. The first sending is in both
    // periods. The second was never sent, so its scheduled date of 20 February counts, and only
    // the longer period holds it.
    records.add_history({{"SendingId", 1}, {"SentOn", "2025-03-01T08:00:00Z"}});
    records.add_history({{"SendingId", 2}, {"SentOn", nullptr}, {"ScheduledDate", "2025-02-20T08:00:00Z"}});
    Json week = ok("api_history", R"({"days":7})");
    ASSERT_EQ(week["data"].size(), 1u);
    EXPECT_EQ(week["data"][0]["SendingId"], 1);
    EXPECT_EQ(ok("api_history", R"({"days":30})")["data"].size(), 2u);
}

TEST_F(AccountOps, NullRepliesBecomeTheirEmptyFormsAndOthersPassUnchanged) {
    const fakes::Reply null = fakes::Reply::text(200, "null", "application/json");
    service.on("GET", "/senders", null);
    service.on("GET", "/scheduled", null);
    service.on("GET", "/history", null);
    EXPECT_EQ(ok("api_senders"), Json::parse(R"({"OK":[],"PENDING":[],"BLOCKED":[]})"));
    EXPECT_EQ(ok("api_scheduled"), Json::array());
    EXPECT_EQ(ok("api_history", R"({"days":3})"), Json::parse(R"({"data":[]})"));
    // An empty object is not null, so it passes through without gaining the three lists.
    service.on("GET", "/senders", fakes::Reply::json(200, Json::object()));
    EXPECT_EQ(ok("api_senders"), Json::object());
    // No campaign is open: the account reads need none.
    records.set_user({{"Credits", "12,5"}, {"Rates", Json::array()}});
    EXPECT_EQ(ok("api_user"), Json::parse(R"({"Credits":"12,5","Rates":[]})"));
    service.on("GET", "/lists", fakes::Reply::json(200, Json::array({{{"Id", 4}, {"Name", "Clients"}}})));
    EXPECT_EQ(ok("api_lists")[0]["Name"], "Clients");
    // An error status fails the operation, and its code stays readable in the message.
    service.on("GET", "/user", fakes::Reply::json(503, {{"Message", "Maintenance"}}));
    EXPECT_NE(err("api_user").find("503"), std::string::npos);
}

}  // namespace
}  // namespace tolvix
