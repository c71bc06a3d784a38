// The PrestaShop connector against a shop's webservice in a sub-folder: what is sent, how customers meet their
// addresses, and what each refusal says.
#include <gtest/gtest.h>

#include "connectors/prestashop.h"
#include "fake_prestashop.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;

// Runs the PrestaShop import against a fake shop that serves customers and addresses page by page
// and records each request. The import first checks the address and the key, then reads the
// customers, then the addresses, joins the two by customer id and keeps one row per phone number.
// Tests fill the shop's lists, or override a route or a status, before calling read(); what was
// sent is then inspected through shop.peer(). The address and filter parsers are also tested
// alone, without a shop.
class Prestashop : public ::testing::Test {
protected:
    void SetUp() override { fakes::TestEnv::get().reset(); }
    // The address and the key are wrapped in spaces, so each test that reads through here also
    // depends on both being trimmed.
    Result<import::StagedRows> read(PrestashopOptions options = {}, PrestashopLimits limits = {}) {
        return prestashop_import(" " + shop.shop_url() + " ", " WSKEY0123456789 ", options, limits);
    }
    // The extra key is written last, so it can replace a default field as well as add one.
    static json customer(int id, std::string extra_key = "", json extra = nullptr) {
        json c = {{"id", id}, {"lastname", "Nom" + std::to_string(id)}, {"firstname", "P"}, {"newsletter", "1"}};
        if (!extra_key.empty()) c[extra_key] = extra;
        return c;
    }
    // The customer's id is a text here but a number in customer(), so the join has to treat "7"
    // and 7 as the same id.
    static json address(int id, int customer, std::string mobile, std::string landline = "") {
        return {{"id", id}, {"id_customer", std::to_string(customer)}, {"phone_mobile", mobile}, {"phone", landline}};
    }
    fakes::FakePrestashop shop;
};

TEST(PrestashopAddress, OneRuleForEveryTypedAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"boutique.example.fr", "https://boutique.example.fr/"},
        {" https://example.fr/shop ", "https://example.fr/shop/"},
        {"http://127.0.0.1:8080/shop", "http://127.0.0.1:8080/shop/"},
        {"http://localhost", "http://localhost/"},
        {"http://[::1]:8443/", "http://[::1]:8443/"},
        {"http://example.fr", "L'adresse de la boutique doit être en https:// : la clé du webservice y circule."},
        {"ftp://localhost/", "L'adresse de la boutique doit être en https:// : la clé du webservice y circule."},
        {"gopher://127.0.0.1/", "L'adresse de la boutique doit être en https:// : la clé du webservice y circule."},
        {"https://", "Adresse de la boutique invalide."},
        {"   ", "Indiquez l'adresse de votre boutique Prestashop."},
    };
    for (auto [typed, expected] : cases) {
        auto url = prestashop_base_url(typed);
        // The expected column holds either the cleaned address or the error message, whichever the
        // input produces.
        EXPECT_EQ(url ? *url : url.error(), expected) << typed;
    }
}

TEST(PrestashopFilters, PiecesAreKeyAndValueOrRefused) {
    // Empty pieces around the ampersands are skipped, so stray separators from a pasted filter do
    // no harm.
    auto one = prestashop_filters("&filter[id_shop]=[1]&&");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<std::pair<std::string, std::string>>{{"filter[id_shop]", "[1]"}}));
    // Keys and values are trimmed, and an empty value is allowed as long as the equals sign is
    // there.
    auto two = prestashop_filters(" a = b & c= ");
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"c", ""}}));
    // A piece is refused when it has no equals sign or no key. The message quotes the faulty
    // piece, trimmed, and not the whole line: " =[2]" is shown as "=[2]".
    for (auto [typed, piece] : {std::pair{"filter[id_shop]", "filter[id_shop]"}, std::pair{"a=1& =[2]", "=[2]"}}) {
        auto refused = prestashop_filters(typed);
        ASSERT_FALSE(refused) << typed;
        EXPECT_EQ(refused.error(), std::string("Filtre avancé illisible : «\u00A0") + piece +
                                       "\u00A0» (forme attendue : filter[champ]=[valeur]).");
    }
}

TEST_F(Prestashop, ReadsEveryPageInsideTheFolderWithTheKeyAsBasicUser) {
    for (int i = 1; i <= 5; ++i) shop.customers.push_back(customer(i));
    shop.addresses = {address(1, 1, "06 12 34 56 01"), address(2, 3, "06 12 34 56 03"), address(3, 5, "06 12 34 56 05")};
    PrestashopOptions options;
    options.newsletterOnly = true;
    options.advanced = "sort=[id_DESC]";
    // With pages of 2, the five customers take three requests, the last one short; the three
    // addresses take two. A page that is not full ends the reading of its list.
    auto rows = read(options, {.pageSize = 2});
    ASSERT_TRUE(rows) << rows.error();
    // Customers 2 and 4 have no address, so 1, 3 and 5 give the rows.
    EXPECT_EQ(rows->rows.size(), 3u);

    auto requests = shop.peer().requests();
    ASSERT_EQ(requests.size(), 5u);  // customers 0,2 2,2 4,2 then addresses 0,2 2,2
    EXPECT_EQ(requests[0].path, "/boutique/api/customers");
    // The typed filters go between the newsletter filter and the connector's own deleted, sort and
    // limit parameters. The typed descending sort is still sent, but the ascending one follows it;
    // paging by offset needs a stable order, or records could be skipped or read twice.
    EXPECT_EQ(requests[0].rawQuery,
              "output_format=JSON&display=%5Bid%2Cemail%2Clastname%2Cfirstname%2Cid_gender%2Cbirthday%2Ccompany%2Cdate_add"
              "%2Cdate_upd%2Coptin%2Cnewsletter%2Cnewsletter_date_add%2Cactive%5D&filter%5Bnewsletter%5D=%5B1%5D"
              "&sort=%5Bid_DESC%5D&filter%5Bdeleted%5D=%5B0%5D&sort=%5Bid_ASC%5D&limit=0%2C2");
    EXPECT_EQ(requests[2].param("limit"), "4,2");
    EXPECT_EQ(requests[3].path, "/boutique/api/addresses");
    // Neither the newsletter filter nor the typed filters are repeated here, since they are about
    // customers.
    EXPECT_EQ(requests[3].rawQuery,
              "output_format=JSON&display=%5Bid%2Cid_customer%2Cphone_mobile%2Cphone%5D&filter%5Bdeleted%5D=%5B0%5D"
              "&sort=%5Bid_ASC%5D&limit=0%2C2");
    for (const auto& r : requests) {
        // The key is the user name of Basic authentication, with an empty password.
        EXPECT_EQ(r.header("Authorization"), fakes::basic_credentials("WSKEY0123456789", ""));
        EXPECT_EQ(r.header("Accept"), "application/json");
    }
    EXPECT_NE(fakes::TestEnv::get().log_text().find("Prestashop : 5 client(s), 3 adresse(s) lus"), std::string::npos);
    // The key must not appear in the log, so even its first letters are searched for.
    EXPECT_EQ(fakes::TestEnv::get().log_text().find("WSKEY"), std::string::npos);
}

TEST_F(Prestashop, ACustomerGetsHisFirstAddressWithANumberAndHisNumberOnce) {
    // The same kind of field comes in several JSON types, such as "1", false and true for flags,
    // or a number and a text for id_gender, and each has to give the same words in the row.
    shop.customers = {
        {{"id", 7}, {"lastname", "Durand"}, {"firstname", "Éloïse"}, {"id_gender", "2"}, {"birthday", "0000-00-00"},
         {"company", " ACME "}, {"date_add", "2023-05-17 10:22:01"}, {"date_upd", nullptr}, {"optin", "1"},
         {"newsletter", false}, {"newsletter_date_add", "0000-00-00 00:00:00"}, {"active", true}, {"email", "e@x.fr"}},
        customer(8, "id_gender", "0"),  // same number as 7: no row
        customer(9, "id_gender", "1"),  // no address with a number: no row
        customer(10, "id_gender", 3),
    };
    shop.addresses = {address(1, 9, "", ""),
                      address(2, 7, "", "01 23 45 67 89"),  // the first with a number wins, even without a mobile
                      address(3, 7, "06 11 11 11 11"), address(4, 8, "+33 1 23 45 67 89"),
                      address(5, 10, "n/a", "07 22 22 22 22")};
    auto rows = read();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->label, "Prestashop");
    ASSERT_EQ(rows->headers.size(), 16u);
    // Four customers give two rows: 8 repeats the number of 7 in international form, and 9 has an
    // address without a number.
    ASSERT_EQ(rows->rows.size(), 2u);
    // The chosen number comes first, and the last two cells keep the mobile and the landline of
    // the same address. Zero dates and nulls become empty, the date loses its time, and the
    // company is trimmed.
    EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"01 23 45 67 89", "7", "Durand", "Éloïse", "Mme", "", "ACME",
                                                       "2023-05-17", "", "Oui", "Non", "", "Oui", "e@x.fr", "",
                                                       "01 23 45 67 89"}));
    // "n/a" in the mobile field holds no number, so the landline of the same address is taken.
    EXPECT_EQ(rows->rows[1][0], "07 22 22 22 22");
    EXPECT_EQ(rows->rows[1][4], "") << "id_gender 3";
    EXPECT_EQ(rows->rows[1][9], "Non") << "optin missing";
}

TEST_F(Prestashop, EachRefusalSaysWhatToCheck) {
    shop.customers = {customer(1)};
    shop.addresses = {address(1, 1, "0612345678")};
    // Both 403 messages end with the same advice, as the key needs read access to the two
    // resources together.
    const std::string access = "dans Paramètres avancés > Webservice, cochez «\u00A0customers\u00A0» et «\u00A0addresses\u00A0» en lecture (GET).";
    const std::string missing =
        "Webservice introuvable à cette adresse : vérifiez l'adresse de la boutique, et que le webservice est activé "
        "(Paramètres avancés > Webservice).";
    // A refusal on addresses comes after the customers were read successfully, which shows that
    // the second list has its own error handling. 404 and 503 share one message, because either
    // may mean a wrong address or a webservice that is switched off.
    const struct {
        const char* resource;
        int status;
        std::string message;
    } cases[] = {
        {"customers", 401, "Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice)."},
        {"customers", 403, "Cette clé n'a pas accès aux clients : " + access},
        {"addresses", 403, "Cette clé n'a pas accès aux adresses : " + access},
        {"customers", 404, missing},
        {"addresses", 503, missing},
        {"customers", 500, "La boutique a répondu par une erreur (HTTP 500)."},
    };
    for (const auto& c : cases) {
        // The whole map is replaced, so one refusal is active at a time.
        shop.refuse = {{c.resource, c.status}};
        auto rows = read();
        ASSERT_FALSE(rows) << c.resource << c.status;
        EXPECT_EQ(rows.error(), c.message) << c.resource << c.status;
    }
    shop.refuse.clear();
    // Here nothing is forced: the fake shop itself rejects a key it does not know.
    auto wrong_key = prestashop_import(shop.shop_url(), "AUTRE", {});
    EXPECT_TRUE(!wrong_key && wrong_key.error().starts_with("Prestashop refuse la clé"));
    EXPECT_EQ(prestashop_import(shop.shop_url(), "  ", {}).error(), "Indiquez la clé du webservice Prestashop.");
}

TEST_F(Prestashop, RepliesOfAnotherShapeAreRefused) {
    // Valid JSON of the wrong shape and a page that is not JSON get different messages, since the
    // second suggests that the address is not a shop's at all.
    const std::pair<fakes::Reply, std::string> cases[] = {
        {fakes::Reply::json(200, {{"customers", json::object()}}),
         "Réponse de la boutique inattendue (une liste de customers était attendue)."},
        {fakes::Reply::json(200, json::array({1})), "Réponse de la boutique inattendue (une liste de customers était attendue)."},
        {fakes::Reply::text(200, "<html>Bienvenue</html>", "text/html"),
         "Réponse de la boutique illisible : est-ce bien l'adresse d'une boutique Prestashop ?"},
    };
    for (const auto& [reply, message] : cases) {
        shop.peer().on("GET", "/boutique/api/customers", reply);
        auto rows = read();
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), message);
    }
}

TEST_F(Prestashop, EndlessFullPagesAndNoNumberStopTheRead) {
    json full = json::array();
    for (int i = 1; i <= 2; ++i) full.push_back(customer(i));
    // This fixed reply ignores the limit parameter and fills each page of 2, so the short page
    // that normally ends the reading does not come.
    shop.peer().on("GET", "/boutique/api/customers", fakes::Reply::json(200, {{"customers", full}}));
    auto endless = read({}, {.pageSize = 2, .maxPages = 4});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "La boutique renvoie des lots sans fin : lecture arrêtée.");
    // The bound of 4 is checked before a page is requested: a fifth request is not sent.
    EXPECT_EQ(shop.peer().calls("GET", "/boutique/api/customers"), 4);

    // A second shop is needed because the customers route of the first now has the fixed reply.
    fakes::FakePrestashop bare;
    bare.customers = {customer(1)};
    auto none = prestashop_import(bare.shop_url(), "WSKEY0123456789", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Aucun client avec un numéro de téléphone (dans ses adresses) à importer avec ces critères.");
}

}  // namespace
}  // namespace tolvix::connectors
