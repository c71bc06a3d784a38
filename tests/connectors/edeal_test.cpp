// The E-deal connector against its REST API: the populations and the members read by following each answer's
// next page, never to another site, and member pages tried again on transient failures without real pauses.
#include <gtest/gtest.h>

#include "connectors/edeal.h"
#include "fake_edeal.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Drives the E-deal reads against a fake server owned by the fixture. Tests fill its populations
// or members, or script its replies, then call the import and check the rows, the messages, the
// requests received and the log. The limits passed in replace the wait between attempts by a
// recorder, so the number and length of the pauses can be checked without waiting. The fake serves
// two entries a page unless a test changes that, which the expected page counts rely on.
class Edeal : public ::testing::Test {
protected:
    void SetUp() override { fakes::TestEnv::get().reset(); }
    // The recorder captures the fixture, so these limits must not be used after the test ends.
    EdealLimits limits() {
        EdealLimits l;
        l.sleep = [this](milliseconds d) { pauses.push_back(d); };
        return l;
    }
    // The blanks around the token and the title are there to be trimmed: the label must come out
    // as "E-deal (Clients 2024)".
    Result<import::StagedRows> members(std::string population = "P1") {
        return edeal_import(api.api_url(), " edeal-jeton-42 ", population, " Clients 2024 ", limits());
    }
    // The token is built from the name, so a row can be traced back to its member: "Durand" gives
    // "T-Durand".
    static json member(std::string mobile, std::string phone = "", std::string name = "Nom") {
        return {{"PpePerID:PerMobile", mobile}, {"PpePerID:PerPhone", phone},   {"PpePerID:PerToken", "T-" + name},
                {"PpePerID:PerCivID:Val", "Mme"}, {"PpePerID:PerName", name},   {"PpePerID:PerFstName", "Ana"},
                {"PpeEntID:EntCorpName", "ACME"}, {"PpePerID:PerMail", "a@x.fr"}};
    }
    fakes::FakeEdeal api;
    std::vector<milliseconds> pauses;
};

TEST(EdealAddress, HttpsOrLoopbackAndNoSchemeAdded) {
    // The second text is either the address expected or the error. The slash is added before the
    // check, so an empty address is reported as "/".
    const std::pair<const char*, const char*> cases[] = {
        {"https://crm.example.fr/api", "https://crm.example.fr/api/"},
        {"http://[::1]:8080/api/", "http://[::1]:8080/api/"},
        {"", "Adresse d'accès E-deal invalide : /"},
        {"crm.example.fr/api", "Adresse d'accès E-deal invalide : crm.example.fr/api/"},
        {"http://crm.example.fr/api", "L'adresse d'accès E-deal doit commencer par https:// (elle reçoit vos identifiants)."},
    };
    for (auto [typed, expected] : cases) {
        auto url = edeal_base_url(typed);
        EXPECT_EQ(url ? *url : url.error(), expected) << typed;
    }
}

TEST(EdealNextPage, EndsOnNullOrEmptyAndStaysOnTheSite) {
    const std::string base = "https://crm.example.fr/api/";
    // Wraps the value where the reader looks for it, under data.next_page_uri.
    auto next = [&](json uri) { return edeal_next_page(base, {{"data", {{"next_page_uri", uri}}}}); };
    // The first star opens the result, and the optional inside is empty when the chain has ended.
    // An end is therefore a success, unlike a page on another site.
    EXPECT_EQ(*next(nullptr), std::nullopt);
    EXPECT_EQ(*next("null"), std::nullopt);
    EXPECT_EQ(*next(""), std::nullopt);
    EXPECT_EQ(*edeal_next_page(base, json::array()), std::nullopt);
    EXPECT_EQ(**next("PopulationEntry?offset=2"), "https://crm.example.fr/api/PopulationEntry?offset=2");
    // Port 443 is the default of https, so writing it out keeps the same site.
    EXPECT_EQ(**next("https://crm.example.fr:443/api/X"), "https://crm.example.fr:443/api/X");
    // Each address differs from the base in one part that makes a site: the host, the scheme, then
    // the port.
    for (const char* away : {"https://evil.example/api/X", "http://crm.example.fr/api/X", "https://crm.example.fr:8443/X"})
        EXPECT_EQ(next(away).error(), "E-deal a renvoyé une page suivante sur un autre site : lecture arrêtée.") << away;
}

TEST_F(Edeal, PopulationsFollowTheChainAndComeSortedWithoutCase) {
    // The entry without an id is dropped. The numeric id 4 becomes the text "4", and its missing
    // name sorts first as "". "A" and "a" are equal without case and keep the order they were
    // received in.
    api.populations = {{{"PopID", "3"}, {"PopName", "b"}}, {{"PopID", "1"}, {"PopName", "A"}},
                       {{"PopName", "sans id"}},           {{"PopID", "2"}, {"PopName", "a"}},
                       {{"PopID", 4}}};
    auto pops = edeal_populations(api.api_url(), "edeal-jeton-42", limits());
    ASSERT_TRUE(pops) << pops.error();
    EXPECT_EQ(*pops, (std::vector<EdealPopulation>{{"4", ""}, {"1", "A"}, {"2", "a"}, {"3", "b"}}));
    auto requests = api.peer().requests();
    // Five entries at two a page take three requests, the last one from offset 4.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/Population");
    // Decoded, the filter is {{[PopIsPer,=,1]}} and the fields asked for are {PopID,PopName}.
    EXPECT_EQ(requests[0].rawQuery, "filter=%7B%7B%5BPopIsPer%2C%3D%2C1%5D%7D%7D&restrict_to=%7BPopID%2CPopName%7D");
    EXPECT_EQ(requests[0].header("X-Authorization"), "edeal-jeton-42");
    EXPECT_EQ(requests[2].param("offset"), "4");

    // An empty list of populations is an error, whereas a population whose members have no number
    // gives an empty import.
    api.populations.clear();
    EXPECT_EQ(edeal_populations(api.api_url(), "edeal-jeton-42").error(),
              "Aucune population de personnes disponible sur ce compte E-deal.");
    EXPECT_EQ(edeal_populations(api.api_url(), "  ").error(), "Indiquez le jeton de sécurité E-deal.");
}

TEST_F(Edeal, PopulationsAreNotTriedAgain) {
    // The same 503 on a member page would be tried again; here one call and no pause are expected.
    api.peer().on("GET", "/api/Population", fakes::Reply::json(503, json::object()));
    auto pops = edeal_populations(api.api_url(), "edeal-jeton-42", limits());
    ASSERT_FALSE(pops);
    EXPECT_EQ(pops.error(), "Erreur lors de la récupération des populations.\n\nE-deal a répondu par une erreur (HTTP 503).");
    EXPECT_EQ(api.peer().calls("GET", "/api/Population"), 1);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Edeal, MembersBecomeRowsWithTheFirstOfEachNumber) {
    // Four members give two rows: Durand by the mobile, Martin by the phone since the mobile is
    // empty. Double repeats Durand's number in its +33 form and Sans has none, so both are left
    // out.
    api.members["P1"] = {member("06 12 34 56 78", "", "Durand"), member("", "01 23 45 67 89", "Martin"),
                         member("+33 6 12 34 56 78", "", "Double"), member("", "", "Sans")};
    auto rows = members();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->label, "E-deal (Clients 2024)");
    EXPECT_EQ(rows->headers, (std::vector<std::string>{"Téléphone", "Token", "Civilite", "Nom", "Prenom", "Societe", "E-mail"}));
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"06 12 34 56 78", "T-Durand", "Mme", "Durand", "Ana", "ACME", "a@x.fr"}));
    EXPECT_EQ(rows->rows[1][0], "01 23 45 67 89");
    auto first = api.peer().requests().front();
    EXPECT_EQ(first.param("filter"), "{{[PpePopID,=,P1]}}");
    EXPECT_EQ(first.param("nb_of_result"), "9000");
    // The log counts the entries read, four, not the two rows kept.
    EXPECT_NE(fakes::TestEnv::get().log_text().find("E-deal : 4 entrée(s) de population lue(s) en 2 page(s)"), std::string::npos);

    api.members["P2"] = {member("", "", "Sans")};
    auto empty = members("P2");
    ASSERT_TRUE(empty) << "no number is no failure";
    EXPECT_TRUE(empty->rows.empty());
}

TEST_F(Edeal, TransientFailuresAreTriedAgainUpToSixTimes) {
    // Three members make two pages. Call 1 reads the first, calls 2 and 3 fail on the second, and
    // call 4 gets it, hence two pauses.
    api.members["P1"] = {member("0612345678"), member("0612345679"), member("0612345670")};
    // The second page: 503 twice, then the page.
    api.peer().on_call("GET", "/api/PopulationEntry", 2, fakes::Reply::json(503, json::object()));
    api.peer().on_call("GET", "/api/PopulationEntry", 3, fakes::Reply::json(503, json::object()));
    auto rows = members();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
    const std::string log = fakes::TestEnv::get().log_text();
    for (int attempt : {1, 2})
        EXPECT_NE(log.find("E-deal : page 2, essai " + std::to_string(attempt) +
                           " sur 6 échoué : E-deal a répondu par une erreur (HTTP 503)."),
                  std::string::npos);
    // The token must not reach the log, even when failures are written there.
    EXPECT_EQ(log.find("edeal-jeton-42"), std::string::npos);

    // The two pauses of the first import would otherwise be counted below.
    pauses.clear();
    api.peer().on("GET", "/api/PopulationEntry", fakes::Reply::json(429, json::object()));
    auto gave_up = members();
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error(), "Erreur lors de la récupération des contacts, après 6 essais.\n\nE-deal a répondu par une erreur (HTTP 429).");
    // Six attempts have five pauses between them: none follows the last.
    EXPECT_EQ(pauses.size(), 5u);
}

TEST_F(Edeal, PermanentFailuresEndAtOnce) {
    api.members["P1"] = {member("0612345678")};
    // The redirect is reported as a refusal and not followed, and a 200 that holds HTML counts as
    // unreadable.
    const std::pair<fakes::Reply, std::string> cases[] = {
        {fakes::Reply::json(401, json::object()), "E-deal refuse l'accès : vérifiez l'adresse d'accès et le jeton de sécurité."},
        {fakes::Reply::json(404, json::object()), "E-deal a refusé la requête (HTTP 404) : vérifiez l'adresse d'accès."},
        {fakes::redirect_to("http://127.0.0.1:1/"), "E-deal a refusé la requête (HTTP 302) : vérifiez l'adresse d'accès."},
        {fakes::Reply::text(200, "<html/>", "text/html"),
         "Réponse d'E-deal illisible : l'adresse d'accès est-elle bien celle de l'API ?"},
    };
    for (const auto& [reply, message] : cases) {
        // A new fake for each reply keeps the scripted answer and the call count of one case out
        // of the next.
        fakes::FakeEdeal one;
        one.peer().on("GET", "/api/PopulationEntry", reply);
        auto rows = edeal_import(one.api_url(), "edeal-jeton-42", "P1", "P", limits());
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), "Erreur lors de la récupération des contacts.\n\n" + message);
        EXPECT_EQ(one.peer().calls("GET", "/api/PopulationEntry"), 1);
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Edeal, TheChainStopsAtAnotherSiteOrEndsOnTheSamePage) {
    for (int i = 0; i < 5; ++i) api.members["P1"].push_back(member("061234567" + std::to_string(i)));
    api.next = fakes::FakeEdeal::Next::other_origin;
    auto away = members();
    ASSERT_FALSE(away);
    // This message comes without the "Erreur lors de la récupération" heading that failed requests
    // get.
    EXPECT_EQ(away.error(), "E-deal a renvoyé une page suivante sur un autre site : lecture arrêtée.");

    // A next page equal to the current one ends the chain without an error, so the two rows
    // already read are kept.
    api.next = fakes::FakeEdeal::Next::same_page;
    auto same = members();
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->rows.size(), 2u) << "the first page only";

    // One member a page would take five pages. With a limit of three the import fails instead of
    // returning a partial list.
    api.next = fakes::FakeEdeal::Next::relative;
    api.perPage = 1;
    EdealLimits few = limits();
    few.maxPages = 3;
    auto endless = edeal_import(api.api_url(), "edeal-jeton-42", "P1", "P", few);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "E-deal renvoie des pages sans fin : lecture arrêtée.");
}

}  // namespace
}  // namespace tolvix::connectors
