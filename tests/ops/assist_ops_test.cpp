// The writing help through the front and the router, against the fake service over real HTTPS: what each AI
// action asks and answers, and the link shortening's replacements and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_service.h"
#include "message/sending_message/links.h"
#include "message/sending_message/sending.h"
#include "ops_fixture.h"
#include "store/message.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Wires a fake service and a fake assistant to the call context, and offers helpers that read and
// write the message directly in the store, without going through the operations under test.
class AssistOps : public test::OpsFixture {
protected:
    // The token accepted by the service is the one placed in the call context, and the base
    // address points at the fake. A document is opened last, because the message helpers and the
    // shortening need one.
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        assistant.attach(service);
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
        ok("doc_new");
    }
    // Starts from the default message, so a call resets the other message settings along with the
    // text. The lock is released on return, which lets the next operation take the document. A
    // failed ASSERT here leaves this helper but not the test that called it.
    void set_text(const std::string& text) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        Message message = sending::default_message();
        message.text = text;
        ASSERT_TRUE(store::set_message(***guard, message));
    }
    // A message that cannot be read is recorded as a failure and gives an empty text, so the
    // calling test goes on without dereferencing an error.
    std::string stored_text() {
        auto guard = call.doc.lock();
        auto message = store::get_message(***guard);
        EXPECT_TRUE(message);
        return message ? message->text : "";
    }
    // Lists the addresses asked of the shortener since the service started, in order. A caller
    // interested in one step must drop those that came before.
    std::vector<std::string> shortener_urls() const {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.path == "/shortenurl") {
                // Exactly one parameter is expected: an address sent without escaping its "&"
                // would split into several.
                EXPECT_EQ(r.query.size(), 1u) << r.rawQuery;
                out.push_back(r.query.empty() ? "" : r.query[0].second);
            }
        return out;
    }
    std::string s(int n) const { return assistant.short_link(n); }

    fakes::FakeService service;
    // Declared after the service it is attached to, so it is destroyed first. It is given the host
    // the sending code uses for its own short links, so its links have the form that code
    // recognises.
    fakes::FakeAssistant assistant{std::string(sending::short_link_host())};
};

// The query is compared as an ordered list of pairs, so a change in the order of the parameters
// fails as well as a wrong value.
TEST_F(AssistOps, EachActionAsksItsPathWithItsQueryInOrder) {
    struct Case {
        const char* args;
        const char* path;
        Pairs query;
        const char* proposal;
    };
    // A missing or blank language becomes "fr". The description is sent with its spaces, and the
    // proposal is trimmed afterwards: the fake's tag followed by an empty text comes back as
    // "[amical]". The emojis flag goes out as "1" or "0", also when the page leaves it out.
    const Case cases[] = {
        {R"({"action":"translate","text":"Bonjour"})", "/ai/translate", {{"text", "Bonjour"}, {"lng", "fr"}}, "[fr] Bonjour"},
        {R"({"action":"translate","text":"Bonjour","lng":"  "})", "/ai/translate", {{"text", "Bonjour"}, {"lng", "fr"}}, "[fr] Bonjour"},
        {R"({"action":"translate","text":"Bonjour","lng":"de"})", "/ai/translate", {{"text", "Bonjour"}, {"lng", "de"}}, "[de] Bonjour"},
        {R"({"action":"tone","text":"","tone":"amical"})", "/ai/tone", {{"text", ""}, {"tone", "amical"}}, "[amical]"},
        {R"({"action":"message","description":" Soldes ","emojis":true})", "/ai/message",
         {{"description", " Soldes "}, {"lng", "fr"}, {"emojis", "1"}}, "[fr 🙂]  Soldes"},
        {R"({"action":"message","description":"Soldes","lng":"es"})", "/ai/message",
         {{"description", "Soldes"}, {"lng", "es"}, {"emojis", "0"}}, "[es] Soldes"},
        // A value holding "&", "#" or "=" stays one value.
        {R"({"action":"tone","text":"A & B #1 x=2","tone":"formel"})", "/ai/tone",
         {{"text", "A & B #1 x=2"}, {"tone", "formel"}}, "[formel] A & B #1 x=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok("api_ai", c.args), Json(c.proposal)) << c.args;
        const auto last = service.requests().back();
        EXPECT_EQ(last.path, c.path) << c.args;
        EXPECT_EQ(last.query, c.query) << c.args << " sent " << last.rawQuery;
    }
    // The last case sent a text holding "#", which must be escaped: left raw in an address it
    // would start a fragment and cut the query short.
    EXPECT_EQ(service.requests().back().rawQuery.find('#'), std::string::npos);
}

TEST_F(AssistOps, TheTargetLanguageFollowsAnEnglishInterface) {
    // English is on for this one call and switched off before the assertions, since a failed
    // ASSERT would otherwise leave it on for the following tests. The outcome is kept to be
    // checked afterwards.
    i18n::set_english(true);
    auto proposal = run("api_ai", R"({"action":"translate","text":"Bonjour"})");
    i18n::set_english(false);
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_EQ(service.requests().back().query, (Pairs{{"text", "Bonjour"}, {"lng", "en"}}));
}

// The action name is matched with its case, a description of blanks counts as missing, and "yes"
// is not converted to a flag.
TEST_F(AssistOps, RefusalsComeBeforeAnyCall) {
    EXPECT_EQ(err("api_ai", R"({"action":"Translate","text":"Bonjour"})"), "Action inconnue : Translate");
    EXPECT_EQ(err("api_ai", R"({"action":"message","description":" \t "})"), "Décrivez le SMS à rédiger.");
    EXPECT_TRUE(err("api_ai", R"({"text":"Bonjour"})").starts_with("Paramètres invalides : "));
    EXPECT_TRUE(err("api_ai", R"({"action":"tone","emojis":"yes"})").starts_with("Paramètres invalides : "));
    call.api.reset();
    // The service context is looked at before the action.
    EXPECT_EQ(err("api_ai", R"({"action":"nothing"})"), "Accès à l'API non configuré.");
    // The count covers the whole test, set-up included, so none of these refusals reached the
    // service.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AssistOps, TheProposalIsTheTrimmedResultWithLineFeeds) {
    // The reply is scripted for the first call to this path. Both "\r\n" and a lone "\r" become
    // "\n", and the blanks at the two ends go.
    service.on_call("GET", "/ai/tone", 1, fakes::Reply::json(200, {{"Result", "\r\n  Bonjour\r\nà tous\rdemain  \n"}}));
    EXPECT_EQ(ok("api_ai", R"({"action":"tone","text":"x"})"), Json("Bonjour\nà tous\ndemain"));
    const std::string nothing = "L'IA n'a rien proposé : reformulez la demande.";
    int n = 2;
    // Five successful replies without usable text: blank, not a string, under another key, an
    // array, and null. They take calls 2 to 6, so the counter has to advance once per request
    // made.
    for (const Json& reply : {Json{{"Result", "  \n "}}, Json{{"Result", 42}}, Json{{"Other", "x"}}, Json::array({"x"}), Json(nullptr)}) {
        service.on_call("GET", "/ai/tone", n++, fakes::Reply::json(200, reply));
        EXPECT_EQ(err("api_ai", R"({"action":"tone","text":"x"})"), nothing) << reply;
    }
    // Call 7 is a refusal by the service, which must keep a message of its own and not be reported
    // as an empty proposal.
    service.on_call("GET", "/ai/tone", n++, fakes::Reply::json(403, {{"Message", "Crédit insuffisant."}}));
    const std::string refused = err("api_ai", R"({"action":"tone","text":"x"})");
    EXPECT_FALSE(refused.empty());
    EXPECT_NE(refused, nothing);
}

// The expected texts use S1, S2 for the short links, numbered from 1 in each case. The addresses
// list what the shortener is asked, and a link that occurs twice is asked once.
TEST_F(AssistOps, ShorteningReplacesWholeLinksWhereTheyWereFound) {
    struct Case {
        std::string text;
        std::string shortened;
        std::vector<std::string> urls;  // asked of the shortener, in order
        std::vector<std::string> skipped;
    };
    const std::string host(sending::short_link_host());
    const Case cases[] = {
        // A link that begins like another one stays whole.
        {"Promo https://a.fr puis https://a.fr/promo.", "Promo S1 puis S2.", {"https://a.fr", "https://a.fr/promo"}, {}},
        // A link held inside another one is not replaced there.
        {"https://a.fr et https://x.fr/?u=https://a.fr", "S1 et S2", {"https://a.fr", "https://x.fr/?u=https://a.fr"}, {}},
        {"Vu sur www.a.fr/x, à bientôt", "Vu sur S1, à bientôt", {"https://www.a.fr/x"}, {}},
        {"HTTP://X.fr/a et Https://y.fr", "S1 et S2", {"HTTP://X.fr/a", "Https://y.fr"}, {}},
        {"https://a.fr (https://a.fr)", "S1 (S1)", {"https://a.fr"}, {}},
        {"https://a.fr/?id={{Code}} https://b.fr https://a.fr/?id={{Code}}", "https://a.fr/?id={{Code}} S1 https://a.fr/?id={{Code}}",
         {"https://b.fr"}, {"https://a.fr/?id={{Code}}", "https://a.fr/?id={{Code}}"}},
        {"https://" + host + "/s9 et https://b.fr", "https://" + host + "/s9 et S1", {"https://b.fr"}, {}},
        {"Offre https://a.fr/?a=1&b=2#haut", "Offre S1", {"https://a.fr/?a=1&b=2#haut"}, {}},
    };
    // The fake numbers its links across the whole test, so the cases need a running count: the
    // first case uses links 1 and 2, and the S1 of the second case is link 3.
    int calls = 0;
    for (const Case& c : cases) {
        // Closing and creating gives each case a document of its own. The service is not reset,
        // which is why the earlier requests are counted below.
        ok("doc_close");
        ok("doc_new");
        set_text(c.text);
        const std::size_t before = shortener_urls().size();
        Json out = ok("message_shorten_links");
        // "S1", "S2": the short links the fake answers for this case's calls.
        std::string expected = c.shortened;
        // Turns the labels into the fake's real links. The inner loop searches again from the
        // start until the label is gone, so a short link must not contain the label itself.
        for (std::size_t i = 0; i < c.urls.size(); ++i) {
            const std::string label = "S" + std::to_string(i + 1);
            for (auto at = expected.find(label); at != std::string::npos; at = expected.find(label))
                expected.replace(at, label.size(), s(calls + 1 + static_cast<int>(i)));
        }
        auto urls = shortener_urls();
        // Drops the addresses asked in earlier cases, leaving those of this call.
        urls.erase(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(urls, c.urls) << c.text;
        EXPECT_EQ(stored_text(), expected) << c.text;
        EXPECT_EQ(out["info"]["message"]["text"], expected) << c.text;
        // One pair per address asked, even when the link stood in two places.
        EXPECT_EQ(out["shortened"].size(), c.urls.size()) << c.text;
        // Skipped links are listed per occurrence, so the same merge-field link appears twice. A
        // link that is already short is left alone and is not listed here.
        EXPECT_EQ(out["skipped"], Json(c.skipped)) << c.text;
        calls += static_cast<int>(c.urls.size());
    }
    // The pairs name each link as the message wrote it.
    set_text("www.z.fr");
    Json out = ok("message_shorten_links");
    EXPECT_EQ(out["shortened"], Json::array({Json::array({"www.z.fr", s(calls + 1)})}));
}

// The address carries a "url=" of its own and a fragment. Sent raw, it would give a second
// parameter and lose its end.
TEST_F(AssistOps, TheShortenerQueryKeepsTheWholeAddressInOneValue) {
    set_text("https://a.fr/p?x=1&url=evil#top");
    ok("message_shorten_links");
    const auto last = service.requests().back();
    EXPECT_EQ(last.query, (Pairs{{"url", "https://a.fr/p?x=1&url=evil#top"}})) << last.rawQuery;
    EXPECT_EQ(last.rawQuery.find_first_of("&#"), std::string::npos) << last.rawQuery;
}

TEST_F(AssistOps, ShorteningRefusalsLeaveTheMessageAsItWas) {
    const std::string host(sending::short_link_host());
    struct Case {
        std::string text;
        std::string message;
    };
    for (const Case& c : {Case{"https://a.fr/{{Code}} et www.b.fr/?n={{ Nom }}",
                               "Les liens du message contiennent des champs de fusion : ils ne peuvent pas être raccourcis."},
                          Case{"Voir https://" + host + "/s1 ou www." + host + "/s2", "Le message ne contient aucun lien à raccourcir."},
                          Case{"Bonjour, rien à voir ici. a.fr", "Le message ne contient aucun lien à raccourcir."}}) {
        set_text(c.text);
        EXPECT_EQ(err("message_shorten_links"), c.message) << c.text;
        EXPECT_EQ(stored_text(), c.text);
    }
    EXPECT_TRUE(service.requests().empty());

    // The scripted replies below are numbered by call to the shortener. This first attempt uses
    // calls 1 and 2; the next two stop at their first link and use 3 and 4; the last uses 5 and 6.
    set_text("https://a.fr https://b.fr");
    // The second link fails: the first one, already shortened, is not written either.
    service.on_call("GET", "/shortenurl", 2, fakes::Reply::json(500, {{"Message", "Erreur"}}));
    EXPECT_FALSE(run("message_shorten_links"));
    EXPECT_EQ(stored_text(), "https://a.fr https://b.fr");
    // An empty SMS form is no short link, whatever the other key holds.
    service.on_call("GET", "/shortenurl", 3, fakes::Reply::json(200, {{"ShortenedUrlSMS", ""}, {"ShortenedUrl", "https://x.fr/1"}}));
    EXPECT_EQ(err("message_shorten_links"), "Le raccourcisseur n'a pas répondu.");
    // A short form that is not a string is refused like an empty one.
    service.on_call("GET", "/shortenurl", 4, fakes::Reply::json(200, {{"ShortenedUrlSMS", 7}}));
    EXPECT_EQ(err("message_shorten_links"), "Le raccourcisseur n'a pas répondu.");
    EXPECT_EQ(stored_text(), "https://a.fr https://b.fr");
    // Without "ShortenedUrlSMS" the other key serves.
    service.on_call("GET", "/shortenurl", 5, fakes::Reply::json(200, {{"ShortenedUrl", "https://x.fr/1"}}));
    service.on_call("GET", "/shortenurl", 6, fakes::Reply::json(200, {{"ShortenedUrl", "https://x.fr/2"}}));
    ok("message_shorten_links");
    EXPECT_EQ(stored_text(), "https://x.fr/1 https://x.fr/2");

    call.api.reset();
    set_text("https://a.fr");
    EXPECT_EQ(err("message_shorten_links"), "Accès à l'API non configuré.");
    // The service context is still missing here, yet the answer is about the document: the open
    // document is checked first.
    ok("doc_close");
    EXPECT_EQ(err("message_shorten_links"), "Aucune campagne ouverte.");
}

// The reply is held while the user edits the message: the links are replaced in the text as it is then.
TEST_F(AssistOps, ShorteningWritesIntoTheMessageAsStoredAtTheEnd) {
    // The text the operation starts from; it is replaced below while the shortener's reply is held
    // back.
    set_text("Vite : https://a.fr");
    auto gate = std::make_shared<fakes::Gate>();
    fakes::Reply held = fakes::Reply::json(200, {{"ShortenedUrlSMS", "https://" + std::string(sending::short_link_host()) + "/k"}});
    held.hold = gate;
    service.on_call("GET", "/shortenurl", 1, held);
    // Written by the worker thread. The test reads it after seeing the atomic flag set, or after
    // the join, so the two threads do not touch it at the same time.
    api::OpResult result;
    std::atomic<bool> ended = false;
    // The worker gets its own copy of the call context, but the copy refers to the same document:
    // the edit made through the original has to reach it.
    api::DocCall worker = call;
    std::thread shortening([&] {
        result = api::run_operation(worker, "message_shorten_links", Json::object());
        ended = true;
    });
    // Covers an assertion that ends the test early. The gate is opened before the join, otherwise
    // the join would wait for a reply still held, and destroying a thread that is not joined ends
    // the program. On the normal path the gate is released a second time here.
    struct Join {
        std::thread& t;
        std::shared_ptr<fakes::Gate> gate;
        ~Join() {
            gate->release();
            if (t.joinable()) t.join();
        }
    } join{shortening, gate};
    while (service.in_flight() == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait also stops when the operation ends without reaching the service. This reports its
    // outcome instead of waiting for a request that will not come.
    ASSERT_FALSE(ended) << (result ? records::to_text(*result) : result.error());
    // The edit goes through while the request is pending, so the operation must not hold the
    // document's lock during the call. The new text adds a longer link that begins like the one
    // being shortened.
    set_text("Vite : https://a.fr/promo et https://a.fr !");
    gate->release();
    shortening.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(stored_text(), "Vite : https://a.fr/promo et https://" + std::string(sending::short_link_host()) + "/k !");
}

}  // namespace
}  // namespace tolvix
