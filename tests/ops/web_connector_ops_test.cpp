// The PrestaShop, WooCommerce and E-deal operations through the front: a read that saves or forgets its
// settings, a stored key the page never sees and sends back as null, and the staged customers committed into
// the open campaign.
#include <gtest/gtest.h>

#include "connectors/credentials.h"
#include "fake_edeal.h"
#include "fake_prestashop.h"
#include "fake_woocommerce.h"
#include "ops_fixture.h"
#include "test_env.h"
#include "tolapi/http.h"

namespace tolvix {
namespace {

using api::Json;

class WebConnectorOps : public test::OpsFixture {
protected:
    // The base fixture is set up first. TestEnv is reached through get() and not owned by the
    // fixture, so it is reset here to keep what one test leaves in it from reaching the next.
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
    }
    // Commits with the mapping the preview proposed. The source says just "staged" and names no
    // particular read, so a stage operation must have succeeded before this is called.
    Json commit(const Json& preview) {
        return ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}}.dump());
    }
};

TEST_F(WebConnectorOps, PrestashopCustomersReachTheCampaignAndTheKeyStaysInTheStore) {
    fakes::FakePrestashop shop;
    shop.customers = {{{"id", 1}, {"lastname", "Durand"}, {"optin", "1"}}, {{"id", 2}, {"lastname", "Martin"}}};
    // An address finds its customer through id_customer, a text here while the customer's own id
    // is a number. The second address has its number in phone instead of phone_mobile.
    shop.addresses = {{{"id", 1}, {"id_customer", "1"}, {"phone_mobile", "06 12 34 56 78"}},
                      {{"id", 2}, {"id_customer", "2"}, {"phone", "07 23 45 67 89"}}};
    ok("doc_new", "null");
    // The shop, the key and the advanced filter carry spaces on purpose: the saved settings
    // compared below must hold them trimmed.
    Json args = {{"shop", shop.shop_url() + " "},
                 {"key", " WSKEY0123456789"},
                 {"options", {{"newsletterOnly", false}, {"optinOnly", false}, {"advanced", " filter[id_shop]=[1] "}}},
                 {"save", true}};
    auto preview = ok("import_stage_prestashop", args.dump());
    EXPECT_EQ(preview["totalRows"], 2);
    EXPECT_EQ(preview["headers"][0], "Téléphone");
    // The nested options are saved flat, beside the shop and the key.
    EXPECT_EQ(connectors::saved_connectors("prestashop"),
              (Json{{"shop", shop.shop_url()}, {"key", "WSKEY0123456789"}, {"newsletterOnly", false},
                    {"optinOnly", false}, {"advanced", "filter[id_shop]=[1]"}}));
    auto page = ok("connector_saved", R"({"connector": "prestashop"})");
    // The page learns the names of the secrets that are stored, and the search through the whole
    // answer makes sure that no part of the key slips out under another field.
    EXPECT_EQ(page["savedSecrets"], Json{"key"});
    EXPECT_EQ(page.dump().find("WSKEY"), std::string::npos);

    // The page sends null for the stored key.
    args["key"] = nullptr;
    preview = ok("import_stage_prestashop", args.dump());
    // The key travels as the user name of basic authentication, with an empty password. Since the
    // page sent null, finding it here shows that it was taken from the store.
    EXPECT_EQ(shop.peer().requests().back().header("Authorization"), fakes::basic_credentials("WSKEY0123456789", ""));
    EXPECT_EQ(commit(preview)["report"]["added"], 2);
    // The number only in the address's `phone` field comes in too, not just the mobile one.
    std::vector<std::string> phones;
    for (const Json& row : ok("view_rows", R"({"offset": 0, "limit": 10})")) phones.push_back(row["phone"]);
    EXPECT_EQ(phones, (std::vector<std::string>{"06 12 34 56 78", "07 23 45 67 89"}));

    // A failed read changes nothing saved; a read without `save` forgets.
    shop.refuse = {{"customers", 401}};
    args["save"] = false;
    // The shop answers 401 although save is false, so the settings must still be there afterwards:
    // forgetting waits for a read that succeeds.
    EXPECT_TRUE(err("import_stage_prestashop", args.dump()).starts_with("Prestashop refuse la clé"));
    EXPECT_FALSE(connectors::saved_connectors("prestashop").is_null());
    shop.refuse.clear();
    // The key in args is still null, so this read needs the stored key first and drops it
    // afterwards. Forgetting before reading would leave it without a key.
    ok("import_stage_prestashop", args.dump());
    EXPECT_TRUE(connectors::saved_connectors("prestashop").is_null());
}

// A page the shop never ends, one too large to hold or one nested too deep stops the read with the connector's
// own texts, and the shop is cut off at the cap instead of being read to its end.
TEST_F(WebConnectorOps, APrestashopPageBeyondTheBoundsOfAPageStopsTheRead) {
    fakes::FakePrestashop shop;
    ok("doc_new", "null");
    const Json args = {{"shop", shop.shop_url()}, {"key", "WSKEY0123456789"},
                       {"options", {{"newsletterOnly", false}, {"optinOnly", false}, {"advanced", ""}}}, {"save", false}};
    // The trailing comma lets the text be repeated as array elements, both in the large page and
    // in the endless one.
    const std::string customer = R"({"id":1,"lastname":"Durand","firstname":"Jean","email":"jean@example.org"},)";
    std::string large = R"({"customers":[)";
    while (large.size() <= tolapi::kConnectorPageBytes) large += customer;
    // The last customer has no comma after it, which closes the page as valid JSON. Size is then
    // the one reason left to refuse it.
    large += R"({"id":2}]})";
    const std::string tooLarge = "Boutique injoignable : réponse de plus de 64 Mo";
    const std::string unreadable = "Réponse de la boutique illisible : est-ce bien l'adresse d'une boutique Prestashop ?";
    struct Case {
        std::string name;
        fakes::Reply reply;
        std::string message;
    };
    // The endless and the large page must be stopped by their size. The nested ones are far
    // smaller than the cap, so they reach the parser and are refused as unreadable instead,
    // without exhausting the stack.
    const Case cases[] = {
        {"endless", fakes::Reply::endless_body(200, R"({"customers":[)", customer), tooLarge},
        {"larger than a page", fakes::Reply::text(200, large, "application/json"), tooLarge},
        {"10,000 levels", fakes::Reply::text(200, R"({"customers":)" + fakes::nested_arrays(10'000) + "}", "application/json"),
         unreadable},
        {"100,000 levels", fakes::Reply::text(200, R"({"customers":)" + fakes::nested_arrays(100'000) + "}", "application/json"),
         unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the shop's answer for customers in each round, so the same shop serves all four
        // cases.
        shop.peer().on("GET", "/boutique/api/customers", c.reply);
        EXPECT_EQ(err("import_stage_prestashop", args.dump()), c.message);
        if (c.reply.endless) {
            // The shop can have sent more than was read, because bytes wait in the buffers between
            // the two. Twice the cap leaves room for that and still fails if the read goes on.
            EXPECT_LT(c.reply.endless->sent.load(), 2 * tolapi::kConnectorPageBytes) << "read on past its cap";
        }
    }
    EXPECT_EQ(ok("doc_info")["counts"]["total"], 0);
}

TEST_F(WebConnectorOps, WoocommerceSavesTheMetaFilterAsTyped) {
    fakes::FakeWoocommerce site;
    // The meta value is VIP and the filter below is " vip ": they differ in case and spaces, and
    // this customer must still come in.
    site.customers = {{{"id", 5}, {"billing", {{"phone", "0612345678"}}}, {"meta_data", {{{"value", "VIP"}}}}}};
    const Json args = {{"site", " " + site.site_url()},
                       {"key", "ck_0123456789abcdef "},
                       {"secret", " cs_fedcba9876543210"},
                       {"options", {{"billing", true}, {"shipping", false}, {"metaFilter", " vip "}}},
                       {"save", true}};
    // Without an open campaign the operation fails at staging, after the shop was read and the
    // settings were saved. That is why the next check finds them in spite of the error.
    EXPECT_EQ(err("import_stage_woocommerce", args.dump()), "Aucune campagne ouverte.") << "fetched first";
    // The site, key and secret are trimmed, while the filter keeps its spaces. metaKeep was not
    // among the options sent and is saved as true.
    EXPECT_EQ(connectors::saved_connectors("woocommerce"),
              (Json{{"site", site.site_url()}, {"key", "ck_0123456789abcdef"}, {"secret", "cs_fedcba9876543210"},
                    {"billing", true}, {"shipping", false}, {"metaFilter", " vip "}, {"metaKeep", true}}));
    ok("doc_new", "null");
    Json again = args;
    again["key"] = nullptr;
    again["secret"] = nullptr;
    // Both secrets are null in this call, so it works only because the failed call above had
    // already saved them.
    auto preview = ok("import_stage_woocommerce", again.dump());
    EXPECT_EQ(preview["headers"].size(), 16u);
    EXPECT_EQ(commit(preview)["report"]["added"], 1);
}

TEST_F(WebConnectorOps, EdealListsSavesThenStagesWithTheStoredToken) {
    fakes::FakeEdeal api;
    api.populations = {{{"PopID", "P1"}, {"PopName", "Clients"}}};
    api.members["P1"] = {{{"PpePerID:PerMobile", "0612345678"}, {"PpePerID:PerName", "Durand"}}};
    auto pops = ok("edeal_populations", Json{{"url", api.api_url()}, {"token", "edeal-jeton-42"}, {"save", true}}.dump());
    EXPECT_EQ(pops, (Json::array({{{"id", "P1"}, {"name", "Clients"}}})));
    EXPECT_EQ(connectors::saved_connectors("edeal"), (Json{{"url", api.api_url()}, {"token", "edeal-jeton-42"}}));
    // A listing that succeeds with save set to false would forget the settings. This one fails on
    // its wrong token, so the token saved before must remain.
    EXPECT_TRUE(err("edeal_populations", Json{{"url", api.api_url()}, {"token", "faux"}, {"save", false}}.dump())
                    .starts_with("Erreur lors de la récupération des populations."));
    EXPECT_FALSE(connectors::saved_connectors("edeal").is_null()) << "a failed listing forgets nothing";

    ok("doc_new", "null");
    // The null token stands for the stored one, which applies because the address is the same as
    // in the saved settings.
    const Json stage = {{"url", api.api_url()}, {"token", nullptr}, {"populationId", "P1"}, {"populationName", "Clients"}};
    auto preview = ok("import_stage_edeal", stage.dump());
    EXPECT_EQ(preview["totalRows"], 1);
    EXPECT_EQ(commit(preview)["report"]["added"], 1);

    // A stored token goes only to the address it was saved for.
    fakes::FakeEdeal other;
    Json elsewhere = stage;
    elsewhere["url"] = other.api_url();
    EXPECT_EQ(err("import_stage_edeal", elsewhere.dump()), "Indiquez le jeton de sécurité E-deal.");
    // The refusal comes before anything is sent: the second server has seen no request at all,
    // hence no token either.
    EXPECT_TRUE(other.peer().requests().empty());
}

TEST_F(WebConnectorOps, APrestashopLinkedListIsReadAgainWithTheKeySavedHere) {
    fakes::FakePrestashop shop;
    shop.customers = {{{"id", 1}, {"lastname", "Durand"}}, {{"id", 2}, {"lastname", "Martin"}}};
    shop.addresses = {{{"id", 1}, {"id_customer", "1"}, {"phone_mobile", "06 12 34 56 78"}},
                      {{"id", 2}, {"id_customer", "2"}, {"phone_mobile", "07 23 45 67 89"}}};
    ok("doc_new", "null");
    Json args = {{"shop", shop.shop_url()},
                 {"key", "WSKEY0123456789"},
                 {"options", {{"newsletterOnly", false}, {"optinOnly", false}, {"advanced", ""}}},
                 {"save", true}};
    auto preview = ok("import_stage_prestashop", args.dump());
    // The link flag makes the campaign remember where the list came from, so that source_sync can
    // read it again later.
    ok("import_commit",
       Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}, {"link", true}}.dump());
    auto linked = ok("source_get");
    // The origin keeps the name of the stage operation to repeat. The key is left out of it,
    // because the campaign file may travel to another computer.
    EXPECT_EQ(linked["origin"]["command"], "import_stage_prestashop");
    EXPECT_EQ(linked.dump().find("WSKEY"), std::string::npos) << "the key stays on this computer";

    // One customer left the shop, one came: the refresh reads the shop again with the saved key.
    shop.customers[1] = {{"id", 3}, {"lastname", "Petit"}};
    // Customer and address are replaced together. An address still pointing to customer 2 would
    // leave the new customer without a number.
    shop.addresses[1] = {{"id", 3}, {"id_customer", "3"}, {"phone_mobile", "06 98 76 54 32"}};
    // With apply set to false the refresh just counts: Petit is added, Martin is missing and
    // Durand is unchanged.
    auto plan = ok("source_sync", R"({"apply": false})")["plan"];
    EXPECT_EQ(plan["added"], 1);
    EXPECT_EQ(plan["missing"], 1);
    EXPECT_EQ(plan["unchanged"], 1);
    auto applied = ok("source_sync", R"({"apply": true})");
    // Two recipients plus one added and one missing make two again, so applying the plan also
    // removes the customer who left the shop.
    EXPECT_EQ(applied["info"]["counts"]["total"], 2);

    // Without the saved key, the refresh says so rather than reading with none.
    ASSERT_TRUE(connectors::save_credentials("prestashop", std::nullopt));
    // Saving nullopt above erased the stored settings. The check asks for some error text without
    // fixing its wording.
    EXPECT_FALSE(err("source_sync", R"({"apply": false})").empty());
}

}  // namespace
}  // namespace tolvix
