// The HelloAsso, Weezevent and Axonaut operations through the front against their fakes: listings that save
// or forget the settings, stored secrets the page never sees and the back end fills in for the same client
// only, and a staged read committed into the open campaign.
#include <gtest/gtest.h>

#include "connectors/credentials.h"
#include "connectors/outside_api.h"
#include "fake_axonaut.h"
#include "fake_helloasso.h"
#include "fake_weezevent.h"
#include "ops_fixture.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;
using connectors::FixedService;
using connectors::testing::set_fixed_base_url;

// Points the three services at local fakes, then follows the path a page takes: a listing stores
// the settings, later calls send null for a secret and get the stored one filled in, a staging
// fetches rows into the campaign, and import_commit adds them. Saved settings are compared both as
// the back end holds them and as the page receives them.
class ServiceConnectorOps : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        // TestEnv is one shared instance, so it is reset before a test to keep the settings and
        // log lines of an earlier one from deciding its outcome.
        fakes::TestEnv::get().reset();
        helloasso.add_client("cid", "s3cret");
        // The addresses are process-wide overrides, set before any operation runs so that the
        // connectors talk to the fakes.
        set_fixed_base_url(FixedService::helloasso, helloasso.base_url());
        set_fixed_base_url(FixedService::weezevent, weezevent.base_url());
        set_fixed_base_url(FixedService::axonaut, axonaut.base_url());
    }
    void TearDown() override {
        // The overrides would outlive the fakes, which are destroyed with this fixture, and leave
        // later tests with addresses nobody answers on.
        for (auto s : {FixedService::helloasso, FixedService::weezevent, FixedService::axonaut})
            set_fixed_base_url(s, std::nullopt);
        OpsFixture::TearDown();
    }
    // Lists the campaign's phones in view order. It asks for 100 rows at most, so a test with a
    // longer list would see only the start.
    std::vector<std::string> phones() {
        std::vector<std::string> out;
        for (const Json& row : ok("view_rows", R"({"offset": 0, "limit": 100})")) out.push_back(row["phone"]);
        return out;
    }

    fakes::FakeHelloasso helloasso;
    // The password has spaces on purpose: they belong to it, and a connector that trimmed it as it
    // does the key and the user would be tested against a different password.
    fakes::FakeWeezevent weezevent{"wz-key", "orga", " pw "};
    fakes::FakeAxonaut axonaut{"ax-key"};
};

TEST_F(ServiceConnectorOps, AHelloassoFormIsListedStagedAndCommittedWithTheStoredSecret) {
    helloasso.set_organizations(Json::array({{{"organizationSlug", "club-42"}, {"name", "Club 42"}}}));
    helloasso.set_forms("club-42", {{{"formSlug", "adhesion"}, {"formType", "Membership"}, {"title", "Adhésion"}}});
    // Only the first item answers the custom "Taille" question, which is enough to give the
    // preview a column for it.
    helloasso.set_items("club-42", "Membership", "adhesion",
                        {fakes::helloasso_item("Ana", "Lopez", "06 12 34 56 78", {{{"name", "Taille"}, {"answer", "M"}}}),
                         fakes::helloasso_item("Bob", "Roy", "06 98 76 54 32")});

    // The spaces around the identifier and the secret are trimmed before use, and the trimmed
    // values are the ones saved.
    auto orgs = ok("helloasso_organizations", R"({"clientId": " cid ", "secret": "s3cret ", "save": true})");
    EXPECT_EQ(orgs, (Json::array({{{"slug", "club-42"}, {"name", "Club 42"}}})));
    EXPECT_EQ(connectors::saved_connectors("helloasso"), (Json{{"clientId", "cid"}, {"secret", "s3cret"}}));
    auto page = ok("connector_saved", R"({"connector": "helloasso"})");
    // The page gets the plain fields and the names of the stored secrets, so it can show that one
    // exists without receiving its value.
    EXPECT_EQ(page, (Json{{"clientId", "cid"}, {"savedSecrets", {"secret"}}}));

    // The page sends null for the stored secret.
    auto forms = ok("helloasso_forms", R"({"clientId": "cid", "secret": null, "org": "club-42"})");
    EXPECT_EQ(forms, (Json::array({{{"slug", "adhesion"}, {"formType", "Membership"}, {"title", "Adhésion"}}})));
    // Another client never receives it.
    EXPECT_EQ(err("helloasso_forms", R"({"clientId": "autre", "secret": null, "org": "club-42"})"),
              "Indiquez l'identifiant et le secret du client API HelloAsso.");

    // The same arguments serve with and without a campaign. Their null secret relies on the
    // settings saved by the first listing.
    const std::string stage = Json{{"clientId", "cid"}, {"secret", nullptr}, {"org", "club-42"},
                                   {"formType", "Membership"}, {"formSlug", "adhesion"}, {"formTitle", "Adhésion"}}
                                  .dump();
    EXPECT_EQ(err("import_stage_helloasso", stage), "Aucune campagne ouverte.");
    ok("doc_new", "null");
    auto preview = ok("import_stage_helloasso", stage);
    // Six fixed columns come first; the form's own question follows them.
    EXPECT_EQ(preview["headers"], (Json{"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Taille"}));
    EXPECT_EQ(preview["totalRows"], 2);
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard && (**guard)->pending_stage);
        // pending_stage pairs the operation's name with its arguments as they were sent. The
        // secret stays null there even though the stored one was used for the read.
        EXPECT_EQ((**guard)->pending_stage->first, "import_stage_helloasso");
        EXPECT_EQ((**guard)->pending_stage->second["secret"], nullptr) << "no secret kept in the campaign";
    }
    // A "staged" source commits the rows already waiting in the campaign, with the mapping the
    // preview proposed.
    auto committed = ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}}.dump());
    EXPECT_EQ(committed["report"]["added"], 2);
    EXPECT_EQ(phones().size(), 2u);

    // A failed listing leaves the stored settings; a good one with save off forgets them.
    EXPECT_FALSE(run("helloasso_organizations", R"({"clientId": "cid", "secret": "faux", "save": false})"));
    EXPECT_NE(connectors::saved_connectors("helloasso"), nullptr);
    // The null secret is filled in before the settings are forgotten, so this call can still log
    // in and then clear them.
    ok("helloasso_organizations", R"({"clientId": "cid", "secret": null, "save": false})");
    EXPECT_EQ(connectors::saved_connectors("helloasso"), nullptr);
    // Checked last so that the log covers the whole run: saving, filling in, staging and the
    // failed login.
    EXPECT_EQ(fakes::TestEnv::get().log_text().find("s3cret"), std::string::npos);
}

TEST_F(ServiceConnectorOps, WeezeventEventsSaveOrForgetAndTheStagingUsesTheStoredKeyAndPassword) {
    weezevent.add_event({{"id", "77"}, {"name", "Gala"}, {"participants", 2}, {"date", {{"start", "2026-06-10 20:00"}}}});
    weezevent.set_participants("77", {fakes::weezevent_participant(1, "Ana", "Lopez", "06 12 34 56 78")});
    auto events = ok("weezevent_events",
                     R"({"apiKey": " wz-key ", "user": " orga ", "password": " pw ", "withClosed": false, "save": true})");
    // The answer is normalised: the count 2 becomes the text "2", an absent status becomes empty,
    // and the start keeps its date without the hour.
    EXPECT_EQ(events, (Json::array({{{"id", "77"}, {"name", "Gala"}, {"participants", "2"}, {"status", ""},
                                     {"start", "2026-06-10"}}})));
    // The key and the user are stored trimmed, the password with its spaces. The withClosed choice
    // is saved with them.
    EXPECT_EQ(connectors::saved_connectors("weezevent"),
              (Json{{"apiKey", "wz-key"}, {"user", "orga"}, {"password", " pw "}, {"withClosed", false}}));
    EXPECT_EQ(ok("connector_saved", R"({"connector": "weezevent"})")["savedSecrets"], (Json{"apiKey", "password"}));

    ok("doc_new", "null");
    // Both nulls are filled in because the user is the one the settings were saved for. With
    // another user, as in the next call, neither is, and the connector asks for the three values.
    auto preview = ok("import_stage_weezevent",
                      R"({"apiKey": null, "user": "orga", "password": null, "eventId": "77", "eventName": "Gala"})");
    EXPECT_EQ(preview["totalRows"], 1);
    EXPECT_EQ(err("import_stage_weezevent",
                  R"({"apiKey": null, "user": "autre", "password": null, "eventId": "77", "eventName": "Gala"})"),
              "Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent.");

    // The listing succeeds with the stored key and password, and save off then removes them: the
    // page gets null, not an empty object.
    ok("weezevent_events", R"({"apiKey": null, "user": "orga", "password": null, "withClosed": true, "save": false})");
    EXPECT_EQ(ok("connector_saved", R"({"connector": "weezevent"})"), nullptr);
}

TEST_F(ServiceConnectorOps, AxonautStagingFetchesAndSavesBeforeItNeedsACampaign) {
    // The second contact has an empty mobile and a landline, and the company is a customer only,
    // so reading customers gives two rows.
    axonaut.add_company(fakes::axonaut_company(1, "Atelier",
                                               {fakes::axonaut_contact(11, "Ana", "Lopez", "06 12 34 56 78"),
                                                fakes::axonaut_contact(12, "Léo", "Roy", "", "01 45 67 89 12")}),
                        fakes::CompanyKinds{.customers = true});
    const std::string args =
        R"({"key": " ax-key ", "kinds": {"customers": true, "prospects": false, "suppliers": false}, "save": true})";
    // The campaign is missing, yet the settings below are saved: the read with the key succeeds
    // first, and the campaign is looked for afterwards. The nested kinds are stored flat beside
    // the trimmed key.
    EXPECT_EQ(err("import_stage_axonaut", args), "Aucune campagne ouverte.");
    EXPECT_EQ(connectors::saved_connectors("axonaut"),
              (Json{{"key", "ax-key"}, {"customers", true}, {"prospects", false}, {"suppliers", false}}));

    // A refused read neither saves nor forgets.
    EXPECT_TRUE(err("import_stage_axonaut",
                    R"({"key": "faux", "kinds": {"customers": true, "prospects": true, "suppliers": true}, "save": false})")
                    .starts_with("Axonaut refuse l'accès"));
    EXPECT_NE(connectors::saved_connectors("axonaut"), nullptr);

    ok("doc_new", "null");
    // The null key comes from the store, and save off forgets it once the read has succeeded. The
    // commit below still works because the rows are already staged and need no further access.
    auto preview = ok("import_stage_axonaut",
                      R"({"key": null, "kinds": {"customers": true, "prospects": false, "suppliers": false}, "save": false})");
    EXPECT_EQ(preview["totalRows"], 2);
    EXPECT_EQ(connectors::saved_connectors("axonaut"), nullptr);
    auto committed = ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}}.dump());
    EXPECT_EQ(committed["report"]["added"], 2);
    // A contact with only a landline keeps it: the column the connector chose, not the "Mobile" one, is the phone.
    EXPECT_EQ(phones(), (std::vector<std::string>{"06 12 34 56 78", "01 45 67 89 12"}));
}

}  // namespace
}  // namespace tolvix
