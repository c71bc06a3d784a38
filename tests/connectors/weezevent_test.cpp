// Weezevent against its loopback fake: the sign-in and its refusals, the events and their order, the pages of
// participants and the service that repeats its page, the phone choice and the cells, and the key and token
// that ride in every query never reaching a message or the log.
#include <gtest/gtest.h>

#include "connectors/weezevent.h"
#include "fake_weezevent.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using fakes::Reply;
using nlohmann::json;

// The "+" is there to exercise the encoding: in a form body or a query a bare "+" reads as a
// space, so the expected requests below carry it as %2B.
constexpr const char* kKey = "K3Y-wz+4242";

class WeezeventTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        config.baseUrl = fake.base_url();
    }
    // The password ends in a space that must arrive untouched, or the sign-in would not match the
    // fake's. The name has outer spaces that the label is expected to lose.
    Result<import::StagedRows> import(std::string id = "77") {
        return weezevent_import(kKey, "orga", "mot de passe ", id, " Gala ", config);
    }
    // The participant count goes in as a number and is expected back as the text "12". Whether an
    // event is closed is told by the second argument of add_event, not by these dates.
    static json event(std::string id, std::string name, std::string start) {
        return {{"id", std::move(id)}, {"name", std::move(name)}, {"participants", 12},
                {"date", {{"start", std::move(start)}, {"end", "2026-12-31 23:00:00"}}},
                {"sales_status", {{"id_status", 3}, {"libelle_status", "En vente"}}}};
    }
    // Each participant gets a number of their own, from 0610000000 for i = 0 to 0610001000 for i =
    // 1000. Repeated numbers give no row, so a shared one would break the row counts of the paging
    // test.
    std::vector<json> many(int count) {
        std::vector<json> out;
        for (int i = 0; i < count; ++i)
            out.push_back(fakes::weezevent_participant(i, "P", "N", "06" + std::to_string(10000000 + i)));
        return out;
    }

    fakes::FakeWeezevent fake{kKey, "orga", "mot de passe "};
    WeezeventConfig config;
};

// Event 1 starts an hour after event 2 on the same day and still comes behind it, so the hour
// takes no part in the order: the day decides, latest first, then the name. The event without a
// date comes last.
TEST_F(WeezeventTest, SignsInThenListsTheEventsLatestFirst) {
    fake.add_event(event("1", "Zumba", "2026-05-01 20:00:00"));
    fake.add_event(event("2", "apéro", "2026-05-01 19:00:00"));
    fake.add_event(event("3", "Bal", "2026-06-10 21:00:00"));
    fake.add_event({{"id", "4"}, {"name", "Sans date"}});
    fake.add_event({{"id", ""}, {"name", "Sans id"}});
    fake.add_event(event("5", "Passé", "2024-01-01 10:00:00"), true);
    // Key and user name are typed with outer spaces that the sign-in body no longer has, while the
    // password keeps its last space, sent as the final "+".
    auto events = weezevent_events(" " + std::string(kKey) + " ", " orga ", "mot de passe ", false, config);
    ASSERT_TRUE(events) << events.error();
    std::vector<std::string> ids;
    for (const auto& e : *events) ids.push_back(e.id);
    // Same start: by name lower-cased, so "apéro" before "Zumba".
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "2", "1", "4"}));
    EXPECT_EQ((*events)[0], (WeezeventEvent{"3", "Bal", "12", "En vente", "2026-06-10"}));
    EXPECT_EQ((*events)[3], (WeezeventEvent{"4", "Sans date", "", "", ""}));

    const auto log = fake.peer().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, "username=orga&password=mot+de+passe+&api_key=K3Y-wz%2B4242");
    EXPECT_EQ(log[1].path, "/events");
    EXPECT_EQ(log[1].rawQuery,
              "api_key=K3Y-wz%2B4242&access_token=wz-token-1&include_not_published=true&include_closed=false&"
              "include_without_sales=false");
    EXPECT_EQ(log[1].header("Accept"), "application/json");

    auto withClosed = weezevent_events(kKey, "orga", "mot de passe ", true, config);
    ASSERT_TRUE(withClosed);
    EXPECT_EQ(withClosed->size(), 5u);
}

TEST_F(WeezeventTest, EachFailureGivesItsOneMessage) {
    struct Case {
        const char* what;
        std::function<void(fakes::FakeWeezevent&)> script;
        std::string key, user, password;
        bool withClosed;
        std::string message;
    } cases[] = {
        {"a key of spaces, before any request", [](auto&) {}, "   ", "orga", "x", true,
         "Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent."},
        {"an empty password", [](auto&) {}, kKey, "orga", "", true,
         "Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent."},
        {"a password of spaces is sent as typed and refused", [](auto&) {}, kKey, "orga", "  ", true,
         "Weezevent refuse ces identifiants : vérifiez la clé d'API, l'utilisateur et le mot de passe."},
        {"a sign-in of 200 without a token",
         [](auto& f) { f.peer().on("POST", "/auth/access_token", Reply::json(200, {{"access", "x"}})); }, kKey, "orga",
         "mot de passe ", true, "Weezevent a répondu par une erreur (HTTP 200)."},
        {"data refused", [](auto& f) { f.peer().on("GET", "/events", Reply::json(403, json::object())); }, kKey, "orga",
         "mot de passe ", true, "Weezevent refuse l'accès à ces données."},
        {"unreadable data", [](auto& f) { f.peer().on("GET", "/events", Reply::text(200, "{oops")); }, kKey, "orga",
         "mot de passe ", true, "Réponse de Weezevent illisible."},
        {"another status", [](auto& f) { f.peer().on("GET", "/events", Reply::empty(500)); }, kKey, "orga",
         "mot de passe ", true, "Weezevent a répondu par une erreur (HTTP 500)."},
        {"no event at all", [](auto&) {}, kKey, "orga", "mot de passe ", true, "Aucun événement sur ce compte Weezevent."},
        {"only closed events, not asked for", [](auto& f) { f.add_event(event("9", "Fini", "2020-01-01"), true); },
         kKey, "orga", "mot de passe ", false,
         "Aucun événement en cours : cochez «\u00A0Afficher aussi les événements terminés\u00A0»."},
    };
    for (const Case& c : cases) {
        fakes::FakeWeezevent local{kKey, "orga", "mot de passe "};
        c.script(local);
        auto events = weezevent_events(c.key, c.user, c.password, c.withClosed, {.baseUrl = local.base_url()});
        ASSERT_FALSE(events) << c.what;
        EXPECT_EQ(events.error(), c.message) << c.what;
        // A key that is blank once trimmed is refused before the network is used. The password of
        // two spaces goes the other way: it is not trimmed, so it counts as given and the refusal
        // follows a sign-in attempt.
        if (c.key == "   ") {
            EXPECT_TRUE(local.peer().requests().empty()) << c.what;
        }
    }
}

TEST_F(WeezeventTest, TheEventIdIsTrimmedAndOnlyDigitsPass) {
    for (const char* bad : {"", "  ", "7a", "-7", "7.0"}) {
        auto rows = import(bad);
        ASSERT_FALSE(rows) << bad;
        EXPECT_EQ(rows.error(), "Événement Weezevent invalide.");
    }
    // The id is checked before the sign-in, so the refused ids leave no request at all. This check
    // must stay ahead of the valid import below, which does send some.
    EXPECT_TRUE(fake.peer().requests().empty());
    fake.set_participants("77", many(3));
    auto rows = import(" 77 ");
    ASSERT_TRUE(rows) << rows.error();
    // Request 0 is the sign-in, so request 1 is the first page. The brackets of id_event[] are
    // percent-encoded, and 500 is the page size when the config sets none.
    EXPECT_EQ(fake.peer().requests()[1].rawQuery,
              "api_key=K3Y-wz%2B4242&access_token=wz-token-1&id_event%5B%5D=77&page=1&max_per_page=500&full=1");
    EXPECT_EQ(rows->label, "Weezevent (Gala)");
}

// A page with fewer than 500 participants is the last. So 3 need one request, 500 need a second
// that comes back empty, and 1001 need three, of 500, 500 and 1. In the last case page 2 equals
// page 1, which ends the read without an error and keeps the first 500 rows.
TEST_F(WeezeventTest, PagesOf500AreReadUntilAShortOneAndARepeatedPageEndsTheRead) {
    struct Case {
        const char* what;
        int participants;
        bool samePage;
        int requests;
        std::size_t rows;
    } cases[] = {
        {"a short first page", 3, false, 1, 3},
        {"exactly 500: the second page is empty", 500, false, 2, 500},
        {"1001 over three pages", 1001, false, 3, 1001},
        {"the same full page whatever the number", 700, true, 2, 500},
    };
    for (const Case& c : cases) {
        fakes::FakeWeezevent local{kKey, "orga", "mot de passe "};
        local.set_participants("77", many(c.participants));
        local.same_page_forever(c.samePage);
        auto rows = weezevent_import(kKey, "orga", "mot de passe ", "77", "Gala", {.baseUrl = local.base_url()});
        ASSERT_TRUE(rows) << c.what << ": " << rows.error();
        EXPECT_EQ(local.peer().calls("GET", "/participant/list"), c.requests) << c.what;
        EXPECT_EQ(rows->rows.size(), c.rows) << c.what;
    }
    EXPECT_NE(fakes::TestEnv::get().log_text().find("Weezevent : 1001 participant(s) lu(s)"), std::string::npos);
}

TEST_F(WeezeventTest, AServiceThatNeverEndsItsPagesIsStopped) {
    // Counts on across requests, so the pages hold ids 0 and 1, then 2 and 3, and so on. If it
    // began again at each request, the page would repeat and the read would end quietly before the
    // limit. The phone number shared by all does not make a page a repeat.
    int n = 0;
    fake.peer().serve([&n](const fakes::PeerRequest& r) -> std::optional<Reply> {
        if (r.method == "POST") return Reply::json(200, {{"accessToken", "t"}});
        json page = json::array();
        for (int i = 0; i < 2; ++i, ++n) page.push_back(fakes::weezevent_participant(n, "P", "N", "0612345678"));
        return Reply::json(200, {{"participants", page}});
    });
    // Two participants fill a page of two, so no page is short and maxPages has to stop the read:
    // after the fifth page it fails, and the rows read so far are not returned.
    config.pageSize = 2;
    config.maxPages = 5;
    auto rows = import();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Weezevent renvoie des pages sans fin : lecture arrêtée.");
    EXPECT_EQ(fake.peer().calls("GET", "/participant/list"), 5);
}

// The search goes from the owner's mobile to the owner's phone, then to answers labelled as a
// mobile, then to other phone answers. A value that is not a valid number, such as "12", is passed
// over, and the chosen one keeps its spaces as typed.
TEST_F(WeezeventTest, TheOwnersMobileComesFirstThenTheFormsAnswers) {
    auto answer = [](std::string label, std::string value) { return json{{"label", label}, {"value", value}}; };
    struct Case {
        const char* what;
        std::string mobile, phone;
        json answers;
        std::string chosen;  // "" for no row
    } cases[] = {
        {"the owner's valid mobile", "06 12 34 56 78", "", {answer("Téléphone portable", "07 81 22 33 44")}, "06 12 34 56 78"},
        {"no owner number: the answer", "", "", {answer("Téléphone portable", "07 81 22 33 44")}, "07 81 22 33 44"},
        {"an invalid owner number: the answer", "12", "", {answer("Téléphone portable", "07 81 22 33 44")}, "07 81 22 33 44"},
        {"a mobile answer before a phone answer", "", "",
         {answer("Numéro de téléphone", "01 45 67 89 10"), answer("GSM", "06 98 76 54 32")}, "06 98 76 54 32"},
        {"the owner's landline before answers", "", "01 45 67 89 10", {answer("Mobile", "06 98 76 54 32")}, "01 45 67 89 10"},
        {"no number at all", "", "", {answer("Ville", "Lyon 69003")}, ""},
    };
    for (const Case& c : cases) {
        // A new one for each case: two cases choose 07 81 22 33 44, and with a shared one the
        // second would be dropped as a duplicate.
        PhoneDedupe seen;
        json p = fakes::weezevent_participant(1, "Ana", "Lopez", c.mobile, c.answers);
        p["owner"]["phone"] = c.phone;
        auto row = map_weezevent_participant(seen, p);
        if (c.chosen.empty()) {
            EXPECT_FALSE(row) << c.what;
            continue;
        }
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ((*row)[0], c.chosen) << c.what;
    }
}

// Of seven tickets, the second repeats the first's number in its +33 form and the third is
// deleted, which leaves participants 1, 4, 5, 6 and 7, in that order.
TEST_F(WeezeventTest, CellsFlagsDuplicatesAndDeletedTickets) {
    std::vector<json> list = {fakes::weezevent_participant(1, "Ana", "Lopez", "06 12 34 56 78"),
                              fakes::weezevent_participant(2, "Ana bis", "Lopez", "+33 6 12 34 56 78"),
                              fakes::weezevent_participant(3, "Supprimé", "X", "07 00 00 00 03"),
                              fakes::weezevent_participant(4, "Bob", "Roy", "07 00 00 00 04"),
                              fakes::weezevent_participant(5, "Cy", "Roy", "07 00 00 00 05"),
                              fakes::weezevent_participant(6, "Dan", "Roy", "07 00 00 00 06"),
                              fakes::weezevent_participant(7, "Eve", "Roy", "07 00 00 00 07")};
    list[0]["comment"] = " VIP ";
    list[2]["deleted"] = "1";
    // Participants 4 to 7 try four spellings of paid: the number 1 and the text "1" give "Oui",
    // while "True" and "yes" give "Non".
    list[3]["paid"] = 1;
    list[3]["refund"] = "1";
    list[4]["paid"] = "True";
    list[5]["paid"] = "yes";
    list[6]["paid"] = "1";
    fake.set_participants("77", list);
    auto rows = import();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->headers, (std::vector<std::string>{"Téléphone", "Prénom", "Nom", "ID_Participant", "ID_Billet",
                                                       "Date_inscription", "Payé", "Remboursé", "Commentaire", "E-mail"}));
    ASSERT_EQ(rows->rows.size(), 5u) << "the repeated number and the deleted ticket give no row";
    EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"06 12 34 56 78", "Ana", "Lopez", "1", "9001", "2025-06-02", "Oui",
                                                       "Non", "VIP", "p1@example.org"}));
    std::vector<std::string> paid, refunded;
    for (const auto& r : rows->rows) paid.push_back(r[6]), refunded.push_back(r[7]);
    EXPECT_EQ(paid, (std::vector<std::string>{"Oui", "Oui", "Non", "Non", "Oui"}));
    EXPECT_EQ(refunded, (std::vector<std::string>{"Non", "Oui", "Non", "Non", "Non"}));

    // A read that works but yields no row is reported as a failure, so the caller is not handed an
    // empty import.
    fake.set_participants("78", {fakes::weezevent_participant(1, "Ana", "Lopez", "")});
    auto none = import("78");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Aucun participant avec un numéro de téléphone pour cet événement (il vient du détenteur du "
                            "billet ou d'une question «\u00A0Téléphone\u00A0» du formulaire d'achat).");
}

TEST_F(WeezeventTest, TheKeyAndTheTokenNeverReachAMessageOrTheLog) {
    // A reply that never comes within the limit: the client's error then names the request.
    fake.set_participants("77", many(3));
    // The reply is held for 3 seconds and the timeout set below is 1 second, so the client gives
    // up first. The lambda is called on the spot, just to set the delay on the reply.
    fake.peer().on("GET", "/participant/list", [] {
        Reply r = Reply::json(200, json::object());
        r.delay = std::chrono::milliseconds(3000);
        return r;
    }());
    config.timeout = std::chrono::seconds(1);
    auto rows = import();
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().starts_with("Weezevent injoignable : ")) << rows.error();

    WeezeventConfig nowhere{.baseUrl = "https://127.0.0.1:1/"};
    auto events = weezevent_events(kKey, "orga", "mot de passe ", true, nowhere);
    ASSERT_FALSE(events);
    EXPECT_TRUE(events.error().starts_with("Weezevent injoignable : ")) << events.error();

    fake.peer().on("GET", "/participant/list", Reply::empty(500));
    auto failed = import();
    ASSERT_FALSE(failed);

    const std::string log = fakes::TestEnv::get().log_text();
    // "K3Y-wz" stops before the "+", so it catches the key both raw and encoded, and "wz-token-"
    // catches a token of any number. The parameter name api_key is looked for too, as finding it
    // would mean that part of the query got out.
    for (const std::string& text : {rows.error(), events.error(), failed.error(), log})
        for (const char* secret : {"K3Y-wz", "K3Y-wz%2B4242", "wz-token-", "mot de passe", "api_key"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}

}  // namespace
}  // namespace tolvix::connectors
