// The WooCommerce connector against a WordPress site: Basic first then the keys in the query, the pages as the
// site counts them or until an empty one, the meta-data filter, the columns, and keys kept out of every text.
#include <gtest/gtest.h>

#include "connectors/woocommerce.h"
#include "fake_woocommerce.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;

constexpr const char* kKey = "ck_0123456789abcdef";
constexpr const char* kSecret = "cs_fedcba9876543210";

class Woocommerce : public ::testing::Test {
protected:
    void SetUp() override { fakes::TestEnv::get().reset(); }
    // The key is given a leading space, and the Basic header is then expected to hold it without.
    Result<import::StagedRows> read(WooOptions options = {}, WooLimits limits = {}) {
        return woocommerce_import(site.site_url(), std::string(" ") + kKey, kSecret, options, limits);
    }
    // A null meta leaves the meta_data member out altogether, so such a customer has nothing for
    // the filter to search.
    static json customer(int id, std::string billing_phone, std::string shipping_phone = "", json meta = nullptr) {
        json c = {{"id", id},
                  {"first_name", "Prénom" + std::to_string(id)},
                  {"last_name", "Nom"},
                  {"date_created", "2024-03-05T10:20:30"},
                  {"role", "customer"},
                  {"email", "c" + std::to_string(id) + "@x.fr"},
                  {"billing", {{"phone", billing_phone}, {"city", "Lyon"}, {"postcode", "69001"}}},
                  {"shipping", {{"phone", shipping_phone}, {"city", "Nice"}}}};
        if (!meta.is_null()) c["meta_data"] = meta;
        return c;
    }
    fakes::FakeWoocommerce site;
};

// Each expectation is either the address or the error. A bare host gets https and a closing slash.
// Plain http passes for the loopback [::1] but not for monsite.fr, and a file address is refused
// even with localhost as its host.
TEST(WoocommerceAddress, SameRuleAsEveryTypedAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"monsite.fr/boutique", "https://monsite.fr/boutique/"},
        {"http://[::1]/wp", "http://[::1]/wp/"},
        {"http://monsite.fr", "L'adresse du site doit être en https:// : les clés d'API y circulent."},
        {"file://localhost/etc", "L'adresse du site doit être en https:// : les clés d'API y circulent."},
        {"", "Indiquez l'adresse de votre site WordPress."},
    };
    for (auto [typed, expected] : cases) {
        auto url = woocommerce_base_url(typed);
        EXPECT_EQ(url ? *url : url.error(), expected) << typed;
    }
}

// The filter is trimmed and matched as part of the text: "  vip " is found in "Client VIP".
// Without a match, keep mode drops the customer and drop mode keeps it, and a customer with no
// meta-data counts as no match. A blank filter lets the customer through.
TEST(WoocommerceMeta, FilterTextInAnyCaseKeepsOrDrops) {
    const json vip = {{"meta_data", {{{"key", "statut"}, {"value", "Client VIP"}}}}};
    const json plain = {{"meta_data", {{{"key", "statut"}, {"value", "standard"}}}}};
    const json none = json::object();
    WooOptions keep{.metaFilter = "  vip ", .metaKeep = true};
    WooOptions drop{.metaFilter = " VIP", .metaKeep = false};
    EXPECT_TRUE(woo_meta_data(keep, vip));
    EXPECT_FALSE(woo_meta_data(keep, plain));
    EXPECT_FALSE(woo_meta_data(keep, none));
    EXPECT_FALSE(woo_meta_data(drop, vip));
    EXPECT_TRUE(woo_meta_data(drop, plain));
    EXPECT_TRUE(woo_meta_data(drop, none));
    EXPECT_TRUE(woo_meta_data({.metaFilter = " "}, none));
    // Here meta_data is a plain string instead of a list of entries, and it is searched all the
    // same.
    EXPECT_TRUE(woo_meta_data({.metaFilter = "élodie"}, json{{"meta_data", "ÉLODIE"}})) << "full Unicode lower case";
}

TEST_F(Woocommerce, BasicRefusedSwitchesOnceToKeysInTheQuery) {
    site.basicRefused = true;
    for (int i = 1; i <= 3; ++i) site.customers.push_back(customer(i, "06 12 34 56 0" + std::to_string(i)));
    // Three customers by pages of two make two pages. The refused page 1 is asked again with the
    // keys, and page 2 goes with them at once rather than trying Basic anew.
    auto rows = read({}, {.perPage = 2});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->rows.size(), 3u);
    auto requests = site.peer().requests();
    ASSERT_EQ(requests.size(), 3u);  // page 1 by Basic, page 1 and 2 with the keys
    EXPECT_EQ(requests[0].rawQuery, "role=all&per_page=2&page=1");
    EXPECT_EQ(requests[0].header("Authorization"), fakes::basic_credentials(kKey, kSecret));
    EXPECT_EQ(requests[1].rawQuery, std::string("role=all&per_page=2&page=1&consumer_key=") + kKey + "&consumer_secret=" + kSecret);
    EXPECT_EQ(requests[2].param("page"), "2");
    EXPECT_EQ(requests[2].header("Authorization"), std::nullopt);
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    auto line = std::string("WooCommerce : authentification Basic refusée, clés passées dans l'adresse");
    EXPECT_EQ(log.find(line), log.rfind(line)) << "written once";
    EXPECT_NE(log.find("WooCommerce : 3 client(s) lu(s)"), std::string::npos);
}

TEST_F(Woocommerce, RefusedInBothModesAfterExactlyTwoRequests) {
    // The scripted 403 answers both ways of sending the keys, so the two calls counted below are
    // one by Basic and one with the query, with no further retry.
    site.peer().on("GET", "/wp-json/wc/v3/customers", fakes::Reply::json(403, {{"code", "woocommerce_rest_cannot_view"}}));
    auto rows = read();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(),
              "WooCommerce refuse l'accès : vérifiez les clés d'API (WooCommerce > Réglages > Avancé > API REST, droits en lecture).");
    EXPECT_EQ(site.peer().calls("GET", "/wp-json/wc/v3/customers"), 2);
}

// Six customers by two make three pages. When the site gives the count, the read stops at page 3;
// without it, page 3 is full and does not show that it is the last, so a fourth, empty page has to
// be asked for.
TEST_F(Woocommerce, PagesAsTheSiteCountsThemOrUntilAnEmptyOne) {
    for (int i = 1; i <= 6; ++i) site.customers.push_back(customer(i, "06 12 34 56 0" + std::to_string(i)));
    ASSERT_TRUE(read({}, {.perPage = 2}));
    EXPECT_EQ(site.peer().calls("GET", "/wp-json/wc/v3/customers"), 3) << "X-WP-TotalPages 3";

    fakes::FakeWoocommerce bare;
    bare.totalPagesHeader = false;
    bare.customers = site.customers;
    ASSERT_TRUE(woocommerce_import(bare.site_url(), kKey, kSecret, {}, {.perPage = 2}));
    EXPECT_EQ(bare.peer().calls("GET", "/wp-json/wc/v3/customers"), 4) << "until the empty fourth page";

    // Every page now holds one customer, so the empty page that would end the read does not come.
    // maxPages ends it instead, with an error and not with the rows read so far.
    bare.peer().on("GET", "/wp-json/wc/v3/customers", fakes::Reply::json(200, json::array({customer(1, "0612345678")})));
    auto endless = woocommerce_import(bare.site_url(), kKey, kSecret, {}, {.perPage = 1, .maxPages = 3});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "Le site renvoie des pages sans fin : lecture arrêtée.");
}

TEST_F(Woocommerce, EachFailureSaysWhatToCheck) {
    // The redirect is expected to be reported by its own status, 302, like any other error status,
    // and not to be followed to the address it names.
    const std::pair<fakes::Reply, std::string> cases[] = {
        {fakes::Reply::json(200, {{"customers", json::array()}}), "Réponse du site inattendue (une liste de clients était attendue)."},
        {fakes::Reply::text(200, "<html></html>", "text/html"),
         "Réponse du site illisible : est-ce bien l'adresse d'un site WooCommerce ?"},
        {fakes::Reply::json(404, {{"code", "rest_no_route"}}),
         "API WooCommerce introuvable à cette adresse : vérifiez l'adresse du site, et dans WordPress, Réglages > Permaliens, un "
         "autre réglage que «\u00A0Simple\u00A0»."},
        {fakes::Reply::json(500, json::object()), "Le site a répondu par une erreur (HTTP 500)."},
        {fakes::redirect_to("https://localhost/"), "Le site a répondu par une erreur (HTTP 302)."},
    };
    for (const auto& [reply, message] : cases) {
        site.peer().on("GET", "/wp-json/wc/v3/customers", reply);
        auto rows = read();
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), message);
    }
    EXPECT_EQ(woocommerce_import(site.site_url(), kKey, " ", {}).error(),
              "Indiquez la clé client et la clé secrète de l'API WooCommerce.");
}

TEST_F(Woocommerce, KeysInTheQueryNeverReachAMessageOrTheLog) {
    site.basicRefused = true;
    auto dropped = fakes::Reply::json(200, json::array());
    dropped.bodyFault = fakes::Reply::BodyFault::drop;
    // The fault is set on call 2 because the first is the refused Basic one: the second has the
    // keys in its address, so a transport error that quoted the address would give them away.
    site.peer().on_call("GET", "/wp-json/wc/v3/customers", 2, dropped);
    auto rows = read();
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().starts_with("Site injoignable : ")) << rows.error();
    const std::string log = fakes::TestEnv::get().log_text();
    for (const char* secret : {kKey, kSecret}) {
        EXPECT_EQ(rows.error().find(secret), std::string::npos) << rows.error();
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

// Customer 1 keeps its billing number. Customer 2 loses its billing block below and falls back on
// shipping. Customer 3 has an unusable "n/a", then repeats the number of 1 in its +33 form, and
// customer 4 has none. Two rows remain.
TEST_F(Woocommerce, ColumnsAndThePhoneOfBillingThenShipping) {
    site.customers = {
        customer(1, "04 72 00 00 00", "06 12 34 56 78"),  // billing landline is valid: it wins
        customer(2, "", "07 11 22 33 44", json::array({{{"key", "vip"}}})),
        customer(3, "n/a", "+33 4 72 00 00 00"),  // same number as 1
        customer(4, "", ""),
    };
    site.customers[1].erase("billing");
    auto seven = read();
    ASSERT_TRUE(seven) << seven.error();
    EXPECT_EQ(seven->label, "WooCommerce");
    EXPECT_EQ(seven->headers, (std::vector<std::string>{"Téléphone", "ID_Woo", "Prénom", "Nom", "Date_creation", "Role", "E-mail"}));
    ASSERT_EQ(seven->rows.size(), 2u);
    EXPECT_EQ(seven->rows[0], (std::vector<std::string>{"04 72 00 00 00", "1", "Prénom1", "Nom", "2024-03-05", "customer", "c1@x.fr"}));
    EXPECT_EQ(seven->rows[1][0], "07 11 22 33 44");

    auto all = read({.billing = true, .shipping = true, .metaFilter = "", .metaKeep = true});
    ASSERT_TRUE(all);
    // Seven base columns, then nine for billing at 7 to 15 and nine for shipping at 16 to 24.
    // Postcode and city are the sixth and seventh of a block, hence cells 12 and 13 for billing
    // and 22 for the shipping city.
    ASSERT_EQ(all->headers.size(), 25u);
    EXPECT_EQ(all->headers[7], "Facturation_Prénom");
    EXPECT_EQ(all->headers[24], "Livraison_Téléphone");
    EXPECT_EQ(all->rows[0][12], "69001");
    EXPECT_EQ(all->rows[1][13], "") << "no billing member: nine empty cells";
    EXPECT_EQ(all->rows[1][22], "Nice");

    // The meta-data of customer 2 has a key "vip" and no value, so a match on the key alone is
    // enough to keep it.
    auto vip = read({.metaFilter = "VIP", .metaKeep = true});
    ASSERT_TRUE(vip);
    ASSERT_EQ(vip->rows.size(), 1u);
    EXPECT_EQ(vip->rows[0][1], "2");
    site.customers = {customer(4, "", "")};
    EXPECT_EQ(read().error(), "Aucun client avec un numéro de téléphone (adresse de facturation ou de livraison) à importer.");
}

}  // namespace
}  // namespace tolvix::connectors
