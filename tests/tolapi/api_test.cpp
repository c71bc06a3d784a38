// The service API client against the fake service over HTTPS: every row of the reply mapping, the
// request's form, the log line, demo mode, the header reader and the send's refresh-and-repeat.
#include <gtest/gtest.h>

#include <regex>

#include "fake_service.h"
#include "i18n/i18n.h"
#include "proxies.h"
#include "test_env.h"
#include "tolapi/api.h"
#include "tolapi/http.h"

namespace tolvix::tolapi {
namespace {

using fakes::Reply;
using fakes::TestEnv;
using nlohmann::json;

// These tests run the client's calls against a scripted HTTPS service and check the JSON or the
// message that comes back. The fixture resets the shared test environment and has the service
// accept "tok", the token that context() puts into each call. A test scripts replies with on, for
// a method and path, or with on_call, for one numbered call to them. It then runs the call and
// reads the service's request list or the log text for what was really sent. Time limits, refresh
// hook and interface language are set outside the fixture object, so a change can outlast the line
// that made it.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::get().reset();
        service.accept_token("tok");
    }
    // A hook may capture a test's locals by reference, as the send test does with its vector.
    // Clearing it here also covers a test that an ASSERT ended early, before it could install
    // another hook.
    void TearDown() override { testing::replace_refresh_hook({}); }
    ApiContext context() { return {service.base_url(), "tok"}; }
    fakes::FakeService service;
};

// The reply is a valid 200 with JSON, so only the body fault can make the call fail. The 2500 ms
// stall outlasts the 800 ms limit set by the mapping test.
Reply fault(Reply::BodyFault kind) {
    Reply r = Reply::json(200, {{"Credits", 1}});
    r.bodyFault = kind;
    r.stall = std::chrono::milliseconds(2500);
    return r;
}

// Takes the reply by value and returns the changed copy, so a table row can wrap a reply in place.
Reply delayed(Reply r, int ms) {
    r.delay = std::chrono::milliseconds(ms);
    return r;
}

// Every row goes through get, even for paths such as /send: what varies is the path, the status
// and the body, and these alone must select the message.
TEST_F(Api, EveryReplyBecomesJsonOrOneMessage) {
    // 800 ms is well under the 2500 ms of the delayed and stalled rows, so both time out without
    // holding the test up for long.
    testing::set_limits({std::chrono::milliseconds(800), std::chrono::seconds(10)});
    // Shared by two kinds of row: a 400 whose Reason is CHECK_QUOTA and a 429 with no body. A 429
    // that names another Reason gets the general refusal instead.
    const std::string quota =
        "Vérification des adresses suspendue jusqu'à demain : le plafond quotidien du compte est atteint. Les "
        "envois restent possibles.";
    // An expected json(nullptr) is a success holding null, as for a 204 or a blank body; it is not
    // the same as a fail row.
    struct Case {
        std::string path;
        Reply reply;
        Result<json> expected;
    };
    // Many rows are near misses of each other. /domainsX and /listsmore show that a path is
    // matched by its start, and "Sender" against "sender" that the Message is compared with its
    // case. A Message that is a number or an object is left out of the text. In Details, the
    // elements 7 and {"Field": 3} are skipped, which leaves {{Prénom}}, {{Ville}}; with an empty
    // Details the Message stands in for the names.
    const std::vector<Case> cases = {
        {"/user", delayed(Reply::json(200, {}), 2500), fail("L'API Tolvix ne répond pas (délai dépassé).")},
        {"/user", Reply::text(204, "ignored"), json(nullptr)},
        {"/user", fault(Reply::BodyFault::stall),
         fail("L'API Tolvix ne répond plus (délai dépassé pendant la lecture de la réponse).")},
        {"/user", Reply::text(200, ""), json(nullptr)},
        {"/user", Reply::text(200, " \n\r\n  "), json(nullptr)},
        {"/user", Reply::json(200, {{"Credits", 3}}), json{{"Credits", 3}}},
        {"/user", Reply::text(200, "<html><body>Portail Wi-Fi</body></html>", "text/html"),
         fail("Réponse inattendue de l'API Tolvix (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être.")},
        {"/user", Reply::json(401, {{"Reason", "ACCOUNT_NOT_FOUND"}}),
         fail("Le compte ouvert n'est pas connu de Tolvix. Contactez le support (Assistance, Support).")},
        {"/user", Reply::json(401, {{"Reason", "OTHER"}}), fail(std::string(AUTH_RETRY))},
        {"/user", Reply::text(401, "<html>login</html>", "text/html"), fail(std::string(AUTH_RETRY))},
        {"/user", Reply::empty(401), fail(std::string(AUTH_RETRY))},
        {"/redlists/check", Reply::json(400, {{"Reason", "CHECK_QUOTA"}}), fail(quota)},
        {"/send", Reply::json(400, {{"Reason", "DATA_QUALITY"}, {"Message", "42 % à risque"}}),
         fail("L'API refuse cette population : trop d'adresses invalides ou à risque. Nettoyez la liste puis "
              "réessayez. (42 % à risque)")},
        {"/send", Reply::json(402, {{"Reason", "NOT_ENOUGH_CREDIT"}}), fail("Crédit insuffisant pour cet envoi.")},
        {"/send",
         Reply::json(400, {{"Reason", "UNKNOWN_MERGE_FIELDS"},
                           {"Message", "m"},
                           {"Details", json::array({{{"Field", "Prénom"}}, 7, {{"Field", 3}}, {{"Field", "Ville"}}})}}),
         fail("L'API refuse l'envoi : champs de fusion inconnus {{Prénom}}, {{Ville}}.")},
        {"/send",
         Reply::json(400, {{"Reason", "UNKNOWN_MERGE_FIELDS"}, {"Message", "champs inconnus"}, {"Details", json::array()}}),
         fail("L'API refuse l'envoi : champs de fusion inconnus champs inconnus.")},
        {"/redlists/check", Reply::empty(429), fail(quota)},
        {"/redlists/check", Reply::json(429, {{"Reason", "SLOW_DOWN"}}),
         fail("L'API a refusé la demande /redlists/check (HTTP 429)")},
        {"/senders", Reply::json(400, {{"Message", "Nom d'expéditeur trop long"}}), fail("Nom d'expéditeur trop long")},
        {"/domainsX", Reply::json(409, {{"Message", "Domaine déjà vérifié"}}), fail("Domaine déjà vérifié")},
        {"/senders", Reply::json(500, {{"Message", "boom"}}), fail("L'API a refusé la demande /senders (HTTP 500) : boom")},
        {"/lists/12", Reply::empty(404),
         fail("Cette liste n'existe plus dans «\u00A0Mes listes\u00A0» (supprimée depuis l'import ?).")},
        {"/lists", Reply::empty(502),
         fail("«\u00A0Mes listes\u00A0» est momentanément inaccessible. Réessayez dans quelques minutes ; si cela dure, "
              "contactez le support.")},
        {"/listsmore", Reply::empty(503),
         fail("«\u00A0Mes listes\u00A0» est momentanément inaccessible. Réessayez dans quelques minutes ; si cela dure, "
              "contactez le support.")},
        {"/lists", Reply::json(400, {{"Message", "x"}}), fail("«\u00A0Mes listes\u00A0» n'est pas encore disponible sur le serveur Tolvix.")},
        {"/send", Reply::json(403, {{"Message", "Sender"}}),
         fail("L'expéditeur choisi n'est pas validé sur votre compte (voir Compte > Expéditeurs).")},
        {"/send", Reply::json(403, {{"Message", "sender"}}), fail("L'API a refusé la demande /send (HTTP 403) : sender")},
        {"/user", Reply::json(418, {{"Message", 12}}), fail("L'API a refusé la demande /user (HTTP 418)")},
        {"/user", Reply::json(400, {{"Message", {{"a", 1}}}}), fail("L'API a refusé la demande /user (HTTP 400)")},
        {"/user", Reply::empty(404), fail("L'API a refusé la demande /user (HTTP 404)")},
        {"/user", Reply::text(500, "not json {"), fail("L'API a refusé la demande /user (HTTP 500)")},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        // Rows share paths, so each reply is tied to the next call number: the third /user row
        // finds 2 calls made and scripts call 3. This holds only while get sends one request per
        // row.
        service.on_call("GET", c.path, service.calls("GET", c.path) + 1, c.reply);
        EXPECT_EQ(get(context(), c.path), c.expected) << "case " << n << " " << c.path;
    }
    // A body cut short, and a service that is not there at all.
    service.on("GET", "/cut", fault(Reply::BodyFault::cut));
    auto cut = get(context(), "/cut");
    ASSERT_FALSE(cut);
    // Only the fixed start is compared; the cause that follows it is left open and printed on
    // failure.
    EXPECT_TRUE(cut.error().starts_with("Réponse de l'API Tolvix interrompue : ")) << cut.error();
    // A free port has no listener, so the connection itself fails and the message differs from
    // that of a reply cut short.
    auto gone = get({"https://127.0.0.1:" + std::to_string(fakes::free_port()), "tok"}, "/user");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("API Tolvix injoignable : ")) << gone.error();
}

// A reply that is not read succeeds whatever its body, and a refusal is the one post_json_text gives.
TEST_F(Api, AnUnreadReplyIsLetGoButARefusalIsStillRead) {
    // An empty {} is success without a value. The second row is HTML that is not JSON, which get
    // reports as an unexpected reply; here the 200 is enough.
    const std::vector<std::pair<Reply, Result<void>>> cases = {
        {Reply::json(200, {{"TotalCost", 1}}), {}},
        {Reply::text(200, "pas du JSON {", "text/html"), {}},
        {Reply::empty(401), fail(std::string(AUTH_RETRY))},
        {Reply::json(402, {{"Reason", "NOT_ENOUGH_CREDIT"}}), fail("Crédit insuffisant pour cet envoi.")},
        {Reply::json(500, {{"Message", "boom"}}), fail("L'API a refusé la demande /cost (HTTP 500) : boom")},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        // Call numbers start at 1 and the index at 0, hence the + 1.
        service.on_call("POST", "/cost", static_cast<int>(n) + 1, cases[n].first);
        EXPECT_EQ(post_json_text_unread(context(), "/cost", R"({"Recipients":[]})"), cases[n].second) << n;
    }
    // The text must arrive byte for byte as given, without being parsed and written again.
    EXPECT_EQ(service.requests().back().body, R"({"Recipients":[]})");
}

TEST_F(Api, TheDailyCheckLimitIsSaidInTheInterfaceLanguage) {
    i18n::set_english(true);
    service.on("GET", "/redlists/check", Reply::json(400, {{"Reason", "CHECK_QUOTA"}}));
    auto quota = get(context(), "/redlists/check");
    // French is restored before the first ASSERT, which would leave the test on failure and let
    // later tests meet English messages. The error keeps its English text, so the message is
    // composed during the call.
    i18n::set_english(false);
    ASSERT_FALSE(quota);
    EXPECT_EQ(quota.error(),
              "Number checks are suspended until tomorrow: the account's daily limit is reached. Sending is still "
              "possible.");
}

TEST_F(Api, TheRequestCarriesItsPathQueryTokenAndIdentification) {
    service.on("GET", "/api/history", Reply::json(200, json::array()));
    service.on("POST", "/cost", Reply::json(200, {{"TotalCost", 1.5}}));
    // Base addresses ending in one or two slashes must both reach /api/history, the only path
    // scripted for these two calls.
    ASSERT_TRUE(get({service.base_url() + "/api//", "tok"}, "/history", {{"start", "a b&c=d#e"}, {"end", "é"}}));
    ASSERT_TRUE(get({service.base_url() + "/api/", "tok"}, "/history"));
    ASSERT_TRUE(post_json(context(), "/cost", {{"Text", "Bonjour"}}));
    auto log = service.requests();
    ASSERT_EQ(log.size(), 3u);
    // Unescaped, the & would start a new parameter and the # would end the query. The space
    // becomes +, and é its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(log[0].rawQuery, "start=a+b%26c%3Dd%23e&end=%C3%A9");
    EXPECT_EQ(log[0].query, (std::vector<std::pair<std::string, std::string>>{{"start", "a b&c=d#e"}, {"end", "é"}}));
    EXPECT_EQ(log[1].path, "/api/history");
    EXPECT_EQ(log[1].rawQuery, "");
    EXPECT_EQ(log[2].body, R"({"Text":"Bonjour"})");
    for (const auto& r : log) {
        EXPECT_EQ(r.bearer, "tok");
        EXPECT_EQ(r.userAgent, user_agent());
    }
    EXPECT_EQ(user_agent(), "Tolvix/8.0.1 (linux; Desktop/8.0.1)");
}

TEST_F(Api, EachCallWritesOneLogLineAndDemoModeNone) {
    service.on("GET", "/user", Reply::json(200, {}));
    service.on("DELETE", "/blacklist", Reply::json(500, {{"Message", "panne"}}));
    ASSERT_TRUE(get(context(), "/user"));
    // The service does not accept "stale" and answers 401, which the log shows as a bare status
    // and not as "erreur :" with a message.
    ASSERT_FALSE(get({service.base_url(), "stale"}, "/user"));
    ASSERT_FALSE(delete_json(context(), "/blacklist", {}, {{"PhoneNumbers", json::array()}}));
    // The unary + turns each lambda into a plain function pointer; without it the three would have
    // different types and could not share one list.
    for (auto call : {+[](const ApiContext& c) { return get(c, "/user").error(); },
                      +[](const ApiContext& c) { return post(c, "/user").error(); },
                      +[](const ApiContext& c) { return del(c, "/user").error(); }})
        EXPECT_EQ(call({service.base_url(), std::nullopt}),
                  "Mode démo : pas de connexion à l'API Tolvix. Connectez-vous avec votre compte Dravem.");
    // Still the three requests made above: without a token, nothing is sent.
    EXPECT_EQ(service.requests().size(), 3u);
    std::string log = TestEnv::get().log_text();
    // regex_match must consume the whole log, so one extra line, such as one from demo mode, fails
    // the test. Line breaks in the raw string are part of the pattern; only times and durations
    // may vary.
    std::regex lines(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d API GET /user : OK \(\d+ ms\)
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d API GET /user : 401 \(\d+ ms\)
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d API DELETE /blacklist : erreur : L'API a refusé la demande /blacklist \(HTTP 500\) : panne \(\d+ ms\)
$)");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST_F(Api, HeaderValueOnlyWhenVisibleAscii) {
    Reply r = Reply::json(200, {{"data", 1}});
    r.headers = {{"X-Next-After", "abc 123\tz"}};
    service.on_call("GET", "/status", 1, r);
    // The header name changes case between reply and lookup in both calls, so the search must
    // ignore case. The value holds the bytes C3 A9, outside ASCII, while the space and tab of the
    // first value are allowed.
    r.headers = {{"x-next-after", "caf\xc3\xa9"}};
    service.on_call("GET", "/status", 2, r);
    auto first = get_with_header(context(), "/status", {}, "x-NEXT-after");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, "abc 123\tz");
    auto second = get_with_header(context(), "/status", {}, "X-Next-After");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, (json{{"data", 1}}));
    // An unusable header value reads as absent and does not fail the call: the body is still
    // returned.
    EXPECT_EQ(second->second, std::nullopt);
}

TEST_F(Api, SendRefreshesThenRepeatsOnceAfterARefusedToken) {
    std::vector<bool> asked;
    // The hook is asked with false before the first attempt and with true after a 401. The forced
    // call makes the service accept "fresh" before returning it, so the repeat carries a token the
    // service knows.
    testing::replace_refresh_hook([&](bool force) -> std::optional<std::string> {
        asked.push_back(force);
        if (!force) return "tok";  // still valid: the context's token is replaced by the same
        service.accept_token("fresh");
        return "fresh";
    });
    service.on("POST", "/send", Reply::json(200, {{"SendingId", 7}}));
    // The reply for call 1 takes precedence over the one for the path, so the first attempt is
    // refused and the second gets the SendingId.
    service.on_call("POST", "/send", 1, Reply::json(401, {}));
    auto sent = post_send(context(), "/send", {{"Text", "x"}});
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, (json{{"SendingId", 7}}));
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].bearer, "fresh");
    std::string text = TestEnv::get().log_text();
    EXPECT_NE(text.find("API POST /send : 401 ("), std::string::npos) << text;
    EXPECT_NE(text.find("API POST /send : OK ("), std::string::npos) << text;

    // Refused twice: the marker, surely not sent.
    service.on("POST", "/send", Reply::json(401, {}));
    auto twice = post_send(context(), "/send", {});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, AUTH_RETRY);
    EXPECT_FALSE(twice.error().maybe_sent);
    // Two requests from the first send and two from this one; a third attempt would make it 5.
    EXPECT_EQ(service.calls("POST", "/send"), 4);

    // No token from the hook on the repeat: no second request.
    testing::replace_refresh_hook([](bool force) -> std::optional<std::string> {
        // The unforced answer is still "tok", so the first request leaves and is refused; only the
        // forced refresh yields nothing.
        return force ? std::nullopt : std::optional<std::string>("tok");
    });
    auto dropped = post_send(context(), "/send", {});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message, AUTH_RETRY);
    EXPECT_EQ(service.calls("POST", "/send"), 5);
}

TEST_F(Api, SendTellsWhetherTheRequestMayHaveBeenActedOn) {
    testing::set_limits({std::chrono::milliseconds(800), std::chrono::seconds(10)});
    struct Case {
        Reply reply;
        bool maybeSent;
    };
    // A 500, a 502 or a timeout leaves open whether the send took place, so a caller must not
    // treat it as unsent. A 503 or a 400 counts as a refusal before any action. The last row
    // answers after 2500 ms against the 800 ms limit, when the request has already gone out.
    const std::vector<Case> cases = {{Reply::json(502, {}), true},
                                     {Reply::json(500, {}), true},
                                     {Reply::json(503, {}), false},
                                     {Reply::json(400, {}), false},
                                     {delayed(Reply::json(200, {}), 2500), true}};
    for (size_t i = 0; i < cases.size(); ++i) {
        service.on("POST", "/send", cases[i].reply);
        auto r = post_send(context(), "/send", {});
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().maybe_sent, cases[i].maybeSent) << i << " " << r.error().message;
    }
    // No connection is made, so the request cannot have been acted on.
    auto refused = post_send({"https://127.0.0.1:" + std::to_string(fakes::free_port()), "tok"}, "/send", {});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().maybe_sent);
}

// The fake reads a cost body's numbers without building its tree; it must still read them as the tree would.
TEST_F(Api, TheFakesCostReadsEachTopLevelRecipientsNumber) {
    fakes::CostScript script;
    script.price = 0.5;
    service.serve_cost(script);
    struct Case {
        std::string body;
        long status;
        std::vector<std::string> numbers;
    };
    const std::vector<Case> cases = {
        {R"({"Recipients":[{"PhoneNumber":"+331"},{"Token":"t","PhoneNumber":"+332"},{}]})", 200, {"+331", "+332", ""}},
        {R"({"Recipients":[]})", 200, {}},
        // Nested keys of the same names, a later "Recipients" and a later "PhoneNumber" of one element.
        {R"({"Options":{"Recipients":[{"PhoneNumber":"x"}]},"Recipients":[{"Fields":{"PhoneNumber":"y"},)"
         R"("PhoneNumber":"+331","PhoneNumber":"+33\u0032"}]})",
         200, {"+332"}},
        {R"({"Recipients":[{"PhoneNumber":"+331"}],"Recipients":[{"PhoneNumber":"+333"}]})", 200, {"+333"}},
        {R"({"Recipients":[{"PhoneNumber":"+331"}],"Recipients":{}})", 400, {}},
        {R"({"Recipients":[{"PhoneNumber":"+331"}])", 400, {}},
        {R"({"Recipients":[{"PhoneNumber":"+331"}]} x)", 400, {}},
        {R"([{"Recipients":[]}])", 400, {}},
        {R"({"Message":{}})", 400, {}},
        {R"({"Recipients":["+331"]})", 400, {}},
        {R"({"Recipients":[{"PhoneNumber":331}]})", 400, {}},
    };
    auto settings = client(context());
    ASSERT_TRUE(settings);
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = "POST";
        request.url = service.base_url() + "/cost";
        request.bearer = "tok";
        request.body = c.body;
        // exchange sends the text as it is and returns the bare status. A json value could not
        // hold the repeated keys or broken bodies, and the mapped calls would turn a 400 into a
        // message.
        auto outcome = exchange(settings->settings, request);
        // A 400 is a completed exchange, not a failure, so this holds for the refused bodies too.
        ASSERT_FALSE(outcome.failure) << c.body;
        EXPECT_EQ(outcome.status, c.status) << c.body;
        if (c.status != 200) continue;
        auto answer = json::parse(outcome.body);
        // Starts as an array because a default json is null, which would not equal the [] expected
        // for no recipients.
        json ok = json::array();
        for (const auto& n : c.numbers) ok.push_back({{"PhoneNumber", n}});
        EXPECT_EQ(answer["OK"], ok) << c.body;
        // The price applies to each element, with or without a number: the first body has three,
        // so 1.5.
        EXPECT_EQ(answer["TotalCost"], 0.5 * static_cast<double>(c.numbers.size())) << c.body;
        EXPECT_FALSE(answer.contains("Credits")) << c.body;
    }
}

}  // namespace
}  // namespace tolvix::tolapi
