// Axonaut against its loopback fake: one read per chosen kind, page by page until a page brings nothing new,
// companies merged by id, one row per contact number within a company, and the refusals.
#include <gtest/gtest.h>

#include "connectors/axonaut.h"
#include "fake_axonaut.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using fakes::axonaut_company;
using fakes::axonaut_contact;
using fakes::CompanyKinds;
using fakes::Reply;
using nlohmann::json;

// The order is customers, prospects, suppliers; the tests below pass bare braces in that order.
constexpr Kinds kAll{true, true, true};

// Each test gets its own fake, which accepts the key "ax-key", and its own config pointing at it.
// A test that needs other limits changes config before calling import().
class AxonautTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        config.baseUrl = fake.base_url();
    }
    // The key is sent with spaces around it on purpose: the header check expects "ax-key", so the
    // import has to trim it.
    Result<import::StagedRows> import(Kinds kinds = kAll) { return axonaut_import(" ax-key ", kinds, config); }
    // The rows' cells of one column.
    static std::vector<std::string> column(const import::StagedRows& rows, std::string_view header) {
        // An unknown header gives an index equal to the number of headers, so at() throws on a row
        // of that width instead of returning a wrong cell.
        auto at = std::find(rows.headers.begin(), rows.headers.end(), header) - rows.headers.begin();
        std::vector<std::string> out;
        for (const auto& r : rows.rows) out.push_back(r.at(at));
        return out;
    }

    fakes::FakeAxonaut fake{"ax-key"};
    AxonautConfig config;
};

TEST_F(AxonautTest, EachChosenKindIsReadPageByPageWithTheKeyInAHeader) {
    for (int id = 1; id <= 3; ++id)
        fake.add_company(axonaut_company(id, "C" + std::to_string(id), {axonaut_contact(id * 10, "A", "B", "06 12 34 56 7" + std::to_string(id))}),
                         CompanyKinds{.customers = true});
    // The prospects flag is off, so no is_prospect query may appear in the list below.
    auto rows = import({true, false, true});
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> queries;
    for (const auto& r : fake.peer().requests()) {
        queries.push_back(r.rawQuery);
        EXPECT_EQ(r.path, "/api/v2/companies");
        EXPECT_EQ(r.header("userApiKey"), "ax-key");
        EXPECT_EQ(r.header("Accept"), "application/json");
    }
    // Pages of two: 2, 1, then an empty page ends the kind; the suppliers' first page is empty.
    EXPECT_EQ(queries, (std::vector<std::string>{"is_customer=true&sort=id&page=1", "is_customer=true&sort=id&page=2",
                                                 "is_customer=true&sort=id&page=3", "is_supplier=true&sort=id&page=1"}));
    EXPECT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(rows->label, "Axonaut");
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_NE(log.find("Axonaut : page 2, 1 société(s) nouvelle(s)"), std::string::npos);
    EXPECT_NE(log.find("Axonaut : 3 société(s) lue(s)"), std::string::npos);
    // The key travels in the header of each request, yet must not reach the log.
    EXPECT_EQ(log.find("ax-key"), std::string::npos);
}

TEST_F(AxonautTest, ACompanyOfTwoKindsGivesItsContactsOnceAndTheSupplierFilterMarksIt) {
    json both = axonaut_company(7, "Les deux", {axonaut_contact(70, "Ana", "Lopez", "06 12 34 56 78")});
    fake.add_company(both, CompanyKinds{.customers = true, .suppliers = true});  // its record says nothing of suppliers
    fake.add_company(axonaut_company(8, "Client seul", {axonaut_contact(80, "Bob", "Roy", "07 81 22 33 44")}),
                     CompanyKinds{.customers = true});
    auto rows = import();
    ASSERT_TRUE(rows) << rows.error();
    // Company 7 comes back from both the customer and the supplier reads. Merging by id keeps one
    // entry, so contact 70 gives one row instead of two.
    EXPECT_EQ(column(*rows, "ID_Axonaut_Company"), (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(column(*rows, "Is_Supplier"), (std::vector<std::string>{"Oui", "Non"}));
    EXPECT_EQ(column(*rows, "Is_Customer"), (std::vector<std::string>{"Oui", "Oui"}));

    auto customers = import({true, false, false});
    ASSERT_TRUE(customers);
    // With the supplier read left out, nothing marks company 7 as a supplier. "Non" thus means not
    // found by the chosen reads, which is weaker than not being a supplier.
    EXPECT_EQ(column(*customers, "Is_Supplier"), (std::vector<std::string>{"Non", "Non"}));
}

TEST_F(AxonautTest, AnApiThatIgnoresThePageStopsAtItsSecondPage) {
    fake.add_company(axonaut_company(1, "A", {axonaut_contact(1, "A", "B", "0612345678")}), CompanyKinds{.customers = true});
    fake.same_page_forever(true);
    auto rows = import({true, false, false});
    ASSERT_TRUE(rows) << rows.error();
    // Page 2 repeats company 1 and so brings no new id, which ends the read normally, with the
    // rows of page 1 kept.
    EXPECT_EQ(fake.peer().calls("GET", "/api/v2/companies"), 2);

    // Each page new companies (the service never ends): the guard stops it.
    int n = 0;
    // The company id is the request count, so each page holds something new and the usual stop
    // does not apply. The handler keeps a reference to the local n, so it must not be called once
    // the test body has ended.
    fake.peer().serve([&n](const fakes::PeerRequest&) -> std::optional<Reply> {
        ++n;
        return Reply::json(200, json::array({axonaut_company(n, "C", json::array())}));
    });
    // Pages 1 to 3 all bring a new company, so the limit is reached and the import fails, giving
    // no partial rows. The count of 3 shows that page 4 is not requested.
    config.maxPages = 3;
    auto endless = import({true, false, false});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "Axonaut renvoie des pages sans fin : lecture arrêtée.");
    EXPECT_EQ(n, 3);
}

TEST_F(AxonautTest, RowsTakeTheMobileElseTheLandlineAndRepeatANumberOnlyAcrossCompanies) {
    // Contacts 21 and 22 have one number in two spellings, so the comparison must normalise +33 6
    // to 06, and the first contact wins. Contact 23 falls back to its landline, and 24, with no
    // number at all, gives no row.
    json first = axonaut_company(2, "Atelier", json::array({
        axonaut_contact(21, "Ana", "Lopez", "06 12 34 56 78"),
        axonaut_contact(22, "Ana", "Bis", "+33 6 12 34 56 78"),
        axonaut_contact(23, "Fixe", "Seul", "", "01 45 67 89 10"),
        axonaut_contact(24, "Sans", "Numéro", ""),
    }));
    // The number 1 becomes "M.", while the text "2" below and the null of the other company both
    // leave Civilite empty.
    first["employees"][0]["gender"] = 1;
    first["employees"][2]["gender"] = "2";
    // Company 1 is added after company 2 to show that the order comes from the ids. Its contact
    // shares contact 21's number but keeps its row, since duplicates are dropped within one
    // company, not across companies.
    json second = axonaut_company(1, "Boutique", {axonaut_contact(11, "Ana", "Ailleurs", "06 12 34 56 78")});
    // A date without a day is passed through as it stands.
    second["creation_date"] = "2024-03";
    second["employees"][0]["gender"] = nullptr;
    json textId = axonaut_company(3, "Id texte", {axonaut_contact(31, "T", "T", "07 00 00 00 31")});
    textId["id"] = "3";
    fake.add_company(first, CompanyKinds{.customers = true});
    fake.add_company(second, CompanyKinds{.customers = true});
    fake.add_company(textId, CompanyKinds{.customers = true});
    auto rows = import({true, false, false});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->headers, (std::vector<std::string>{"Téléphone", "ID_Axonaut_Company", "ID_Axonaut_Contact", "Civilite",
                                                       "Nom", "Prenom", "Fonction", "Societe", "Ville", "Code_postal",
                                                       "Pays", "Date_ajout", "Is_Customer", "Is_Prospect", "Is_Supplier",
                                                       "Mobile", "Fixe", "E-mail"}));
    // Increasing company id; the text id is dropped.
    EXPECT_EQ(column(*rows, "ID_Axonaut_Contact"), (std::vector<std::string>{"11", "21", "23"}));
    // Normalising serves the comparison alone: the cells keep the number as the service wrote it,
    // spaces included.
    EXPECT_EQ(column(*rows, "Téléphone"), (std::vector<std::string>{"06 12 34 56 78", "06 12 34 56 78", "01 45 67 89 10"}));
    EXPECT_EQ(column(*rows, "Mobile"), (std::vector<std::string>{"06 12 34 56 78", "06 12 34 56 78", ""}));
    EXPECT_EQ(column(*rows, "Fixe"), (std::vector<std::string>{"", "", "01 45 67 89 10"}));
    EXPECT_EQ(column(*rows, "Civilite"), (std::vector<std::string>{"", "M.", ""}));
    EXPECT_EQ(column(*rows, "Date_ajout"), (std::vector<std::string>{"2024-03", "2024-03-15", "2024-03-15"}));
    // Company 1 fills row 0, so row 1 is contact 21. It is compared whole, in header order, to
    // catch a value placed under the wrong column.
    EXPECT_EQ(rows->rows[1], (std::vector<std::string>{"06 12 34 56 78", "2", "21", "M.", "Lopez", "Ana", "Gérante",
                                                       "Atelier", "Lyon", "69003", "France", "2024-03-15", "Oui", "Non",
                                                       "Non", "06 12 34 56 78", "", "Ana@example.org"}));
}

TEST_F(AxonautTest, EachFailureGivesItsOneMessage) {
    // A case without a reply leaves the fake to judge the key itself, which is how "faux" is
    // refused; a case with one tests how that answer is read. The first case has neither a key nor
    // a kind and expects the key message, so the key is checked first. An empty array is a valid
    // list, but one without rows is still an error.
    struct Case {
        const char* what;
        std::string key;
        Kinds kinds;
        std::optional<Reply> reply;
        std::string message;
    } cases[] = {
        {"a key of spaces", "   ", {false, false, false}, std::nullopt, "Indiquez votre clé d'API Axonaut."},
        {"no kind", "ax-key", {false, false, false}, std::nullopt,
         "Cochez au moins un type de société : clients, prospects ou fournisseurs."},
        {"a wrong key", "faux", kAll, std::nullopt,
         "Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API)."},
        {"403", "ax-key", kAll, Reply::json(403, json::object()),
         "Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API)."},
        {"500", "ax-key", kAll, Reply::empty(500), "Axonaut a répondu par une erreur (HTTP 500)."},
        {"not JSON", "ax-key", kAll, Reply::text(200, "<html>"), "Réponse d'Axonaut illisible."},
        {"not a list", "ax-key", kAll, Reply::json(200, {{"error", "x"}}),
         "Réponse d'Axonaut inattendue (une liste de sociétés était attendue)."},
        {"no contact with a number", "ax-key", kAll, Reply::json(200, json::array()),
         "Aucun contact avec un numéro de téléphone dans ces sociétés Axonaut."},
    };
    for (const Case& c : cases) {
        // A new fake per case keeps one case's fixed reply and request log from affecting the
        // next.
        fakes::FakeAxonaut local{"ax-key"};
        if (c.reply) local.peer().on("GET", "/api/v2/companies", *c.reply);
        auto rows = axonaut_import(c.key, c.kinds, {.baseUrl = local.base_url()});
        ASSERT_FALSE(rows) << c.what;
        EXPECT_EQ(rows.error(), c.message) << c.what;
        // The blank key and the missing kinds must be refused before anything is sent. These are
        // the two cases with customers off; the others use kAll.
        if (c.key == "   " || !c.kinds.customers) {
            EXPECT_TRUE(local.peer().requests().empty()) << c.what;
        }
    }
    // Nothing is expected to listen on this port, so the connection itself fails. The rest of the
    // message depends on the transport, so the test compares just its start.
    auto unreachable = axonaut_import("ax-key", kAll, {.baseUrl = "https://127.0.0.1:1/"});
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Axonaut injoignable : ")) << unreachable.error();
}

}  // namespace
}  // namespace tolvix::connectors
