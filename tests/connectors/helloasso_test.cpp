// HelloAsso against its loopback fake: the sign-in and its refusals, the listings and their order, the paging
// and its guard, and how a form's registrations become rows (phone choice, duplicates, extra columns).
#include <gtest/gtest.h>

#include "connectors/helloasso.h"
#include "fake_helloasso.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using fakes::Reply;
using nlohmann::json;

// Plays the HelloAsso client against a local fake that knows one API client, cid. A call signs in
// for a token, then reads its listing page by page with it, so in a fresh log request 0 is the
// sign-in and the pages start at 1. Tests either give the fake its data or script a reply for a
// path, then check the rows or the message, and often the requests that were made. This path is
// the one that the fixture's import reads, used to count or script its pages.
const std::string kItems = "/v5/organizations/club-42/forms/Membership/adhesion-2025/items";

// Holds the fake and a configuration that points at it; tests that change the limits do so on
// their own copy.
class HelloassoTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        fake.add_client("cid", "s3cret");
        config.baseUrl = fake.base_url();
    }
    // Replaces the form's items on the fake before reading them, so a test can import several
    // times. The blanks around the default title must not reach the label.
    Result<import::StagedRows> import(std::vector<json> items, std::string title = " Adhésion 2025 ") {
        fake.set_items("club-42", "Membership", "adhesion-2025", std::move(items));
        return helloasso_import("cid", "s3cret", "club-42", "Membership", "adhesion-2025", title, config);
    }
    // Builds one answer of a form. The type matters as much as the name, since a field of type
    // Phone can supply the row's number.
    static json field(std::string name, std::string answer, std::string type = "TextInput") {
        return {{"name", std::move(name)}, {"type", std::move(type)}, {"answer", std::move(answer)}};
    }

    fakes::FakeHelloasso fake;
    HelloassoConfig config;
};

TEST_F(HelloassoTest, SignsInWithTheTrimmedClientThenAsksWithItsToken) {
    // The organisation with an empty slug must be left out, so three of the four remain.
    fake.set_organizations(json::array({{{"organizationSlug", "zz"}, {"name", "école Zéro"}},
                                        {{"organizationSlug", ""}, {"name", "sans slug"}},
                                        {{"organizationSlug", "b"}, {"name", "Basket"}},
                                        {{"organizationSlug", "e"}, {"name", "École"}}}));
    // The blanks and the tab around the client's id and secret must be gone from the sign-in body
    // checked below.
    auto orgs = helloasso_organizations(" cid ", "\ts3cret ", config);
    ASSERT_TRUE(orgs) << orgs.error();
    // Lower-cased and compared by bytes: "basket" < "école" < "école zéro".
    ASSERT_EQ(orgs->size(), 3u);
    EXPECT_EQ((*orgs)[0].slug, "b");
    EXPECT_EQ((*orgs)[1].slug, "e");
    EXPECT_EQ((*orgs)[2].slug, "zz");

    const auto log = fake.peer().requests();
    // One sign-in and one listing: the client's secret goes in the form body of the first without
    // an Authorization header, and the second carries only the token.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/oauth2/token");
    EXPECT_EQ(log[0].body, "grant_type=client_credentials&client_id=cid&client_secret=s3cret");
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[1].path, "/v5/users/me/organizations");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer ha-token-1");
    EXPECT_EQ(log[1].header("Accept"), "application/json");
}

TEST_F(HelloassoTest, EachFailureGivesItsOneMessage) {
    const std::string refusedSignIn =
        "HelloAsso refuse ces identifiants : vérifiez l'identifiant et le secret du client API (Mon compte > "
        "Intégrations et API).";
    const std::string refusedData =
        "HelloAsso refuse l'accès à ces données : le client API a-t-il les droits sur cette organisation ?";
    // Each case scripts its own fake, or leaves it as it is, and calls with the given secret. The
    // first part of a case is only the label shown when it fails.
    struct Case {
        const char* what;
        std::function<void(fakes::FakePeer&)> script;
        std::string secret;
        std::string message;
    } cases[] = {
        {"a blank secret, before any request", [](auto&) {}, "  ", "Indiquez l'identifiant et le secret du client API HelloAsso."},
        {"a wrong secret", [](auto&) {}, "faux", refusedSignIn},
        {"a sign-in of 200 without a token",
         [](auto& p) { p.on("POST", "/oauth2/token", Reply::json(200, {{"token_type", "bearer"}})); }, "s3cret",
         "HelloAsso a répondu par une erreur (HTTP 200)."},
        {"a sign-in that is not JSON",
         [](auto& p) { p.on("POST", "/oauth2/token", Reply::text(502, "<html>Bad gateway</html>", "text/html")); },
         "s3cret", "HelloAsso a répondu par une erreur (HTTP 502)."},
        {"data refused (403)",
         [](auto& p) { p.on("GET", "/v5/users/me/organizations", Reply::json(403, {{"message", "no"}})); }, "s3cret",
         refusedData},
        {"data refused (401)",
         [](auto& p) { p.on("GET", "/v5/users/me/organizations", Reply::json(401, {{"message", "no"}})); }, "s3cret",
         refusedData},
        {"a data reply that is not JSON",
         [](auto& p) { p.on("GET", "/v5/users/me/organizations", Reply::text(200, "<html>", "text/html")); }, "s3cret",
         "Réponse de HelloAsso illisible."},
        {"another status", [](auto& p) { p.on("GET", "/v5/users/me/organizations", Reply::empty(503)); }, "s3cret",
         "HelloAsso a répondu par une erreur (HTTP 503)."},
        {"no organisation", [](auto&) {}, "s3cret", "Aucune organisation accessible avec ces identifiants HelloAsso."},
    };
    for (const Case& c : cases) {
        // A new fake each time, because a scripted reply would otherwise still answer in the cases
        // after it.
        fakes::FakeHelloasso local;
        local.add_client("cid", "s3cret");
        c.script(local.peer());
        HelloassoConfig here{.baseUrl = local.base_url()};
        auto orgs = helloasso_organizations("cid", c.secret, here);
        ASSERT_FALSE(orgs) << c.what;
        EXPECT_EQ(orgs.error(), c.message) << c.what;
        // The blank secret has to be refused locally, so not even a sign-in may have been sent.
        if (c.secret == "  ") {
            EXPECT_TRUE(local.peer().requests().empty()) << c.what;
        }
    }
}

TEST_F(HelloassoTest, AServiceThatCannotBeReachedNamesItselfButNotItsAddress) {
    // Port 1 of the loopback address is expected to refuse the connection, which gives a network
    // failure instead of an HTTP status.
    HelloassoConfig nowhere{.baseUrl = "https://127.0.0.1:1/"};
    auto orgs = helloasso_organizations("cid", "s3cret", nowhere);
    ASSERT_FALSE(orgs);
    EXPECT_TRUE(orgs.error().starts_with("HelloAsso injoignable : ")) << orgs.error();
    EXPECT_EQ(orgs.error().find("127.0.0.1"), std::string::npos) << orgs.error();
}

TEST_F(HelloassoTest, SlugsAndTheFormTypeAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* org;
        const char* type;
        const char* form;
        const char* message;
    } cases[] = {
        {"club 42", "Membership", "f", "Organisation HelloAsso invalide."},
        {"", "Membership", "f", "Organisation HelloAsso invalide."},
        {"club-42", "Member/ship", "f", "Type de formulaire HelloAsso invalide."},
        {"club-42", "Membership", "../x", "Formulaire HelloAsso invalide."},
        {"club-42", "Membership", "é", "Formulaire HelloAsso invalide."},
    };
    for (const Case& c : cases) {
        auto rows = helloasso_import("cid", "s3cret", c.org, c.type, c.form, "t", config);
        ASSERT_FALSE(rows) << c.org << c.type << c.form;
        EXPECT_EQ(rows.error(), c.message);
    }
    auto forms = helloasso_forms("cid", "s3cret", "club/42", config);
    ASSERT_FALSE(forms);
    EXPECT_EQ(forms.error(), "Organisation HelloAsso invalide.");
    // The checks come before the sign-in, so the log is empty after all these calls.
    EXPECT_TRUE(fake.peer().requests().empty());
    // Blanks at both ends are trimmed and the cleaned slug is returned; underscores and hyphens
    // are allowed inside.
    EXPECT_EQ(check_slug("  club_42-b  ", "x"), "club_42-b");
}

TEST_F(HelloassoTest, FormsAreReadPageByPageAndSortedByTitle) {
    // The titles run from "Titre 1000" for f0 down to "Titre 851" for f149. Compared as text,
    // "1000" comes before "851" and "999" comes last, which tells this order from a numeric one.
    std::vector<json> forms;
    for (int i = 0; i < 150; ++i)
        forms.push_back({{"formSlug", "f" + std::to_string(i)}, {"formType", "Event"}, {"title", "Titre " + std::to_string(1000 - i)}});
    // Without a type the form cannot be opened later, so it is dropped; kept, its title "A" would
    // have put it first.
    forms.push_back({{"formSlug", "sans-type"}, {"title", "A"}});
    fake.set_forms("club-42", forms);
    auto listed = helloasso_forms("cid", "s3cret", " club-42 ", config);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 150u);
    EXPECT_EQ(listed->front().slug, "f0") << "byte order: \"titre 1000\" first";
    EXPECT_EQ(listed->back().slug, "f1") << "and \"titre 999\" last";
    // The 151 forms served, the dropped one included, fill two pages of 100.
    EXPECT_EQ(fake.peer().calls("GET", "/v5/organizations/club-42/forms"), 2);
    EXPECT_EQ(fake.peer().requests()[1].rawQuery, "pageIndex=1&pageSize=100");
    EXPECT_EQ(fake.peer().requests()[2].rawQuery, "pageIndex=2&pageSize=100");

    // An account without forms gives an empty list, whereas an account without organisations gives
    // an error.
    fake.set_forms("vide", {});
    auto none = helloasso_forms("cid", "s3cret", "vide", config);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(HelloassoTest, PagingFollowsTotalPagesAndStopsWithoutIt) {
    std::vector<json> items;
    // The numbers run from 0610000000 to 0610000199. They must all differ, or the removal of
    // duplicates would reduce the 200 rows expected.
    for (int i = 0; i < 200; ++i) items.push_back(fakes::helloasso_item("P", "N", "06" + std::to_string(10000000 + i)));
    auto rows = import(items);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->rows.size(), 200u);
    // The 200 items fill two pages exactly, and totalPages spares a third request that would
    // return nothing.
    EXPECT_EQ(fake.peer().calls("GET", kItems), 2);
    EXPECT_EQ(fake.peer().requests()[2].rawQuery, "pageIndex=2&pageSize=100&withDetails=true");
    EXPECT_NE(fakes::TestEnv::get().log_text().find("HelloAsso : 200 inscription(s) lue(s)"), std::string::npos);

    // The counts and positions below are read from the log, so it must start again from nothing.
    fake.peer().clear_log();
    fake.with_pagination(false);
    rows = import(items);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->rows.size(), 100u) << "no pagination: the first page only";
    EXPECT_EQ(fake.peer().calls("GET", kItems), 1);

    fake.peer().clear_log();
    // The reply promises nine pages but holds no item, so the first page must end the read. With
    // no registration read, the import itself then fails.
    fake.peer().on("GET", kItems, Reply::json(200, {{"data", json::array()}, {"pagination", {{"totalPages", 9}}}}));
    rows = import(items);
    ASSERT_FALSE(rows);
    EXPECT_EQ(fake.peer().calls("GET", kItems), 1) << "an empty page ends the read at once";
}

TEST_F(HelloassoTest, AServiceThatNeverEndsItsPagesIsStopped) {
    // The same page answers each request and claims a million pages, so only the limit in the
    // configuration can stop the read.
    fake.peer().on("GET", kItems,
                 Reply::json(200, {{"data", {fakes::helloasso_item("P", "N", "0612345678")}},
                                   {"pagination", {{"totalPages", 1000000}}}}));
    config.maxPages = 4;
    auto rows = import({});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "HelloAsso renvoie des pages sans fin : lecture arrêtée.");
    // Exactly maxPages requests are made, then the import fails without returning the rows it had.
    EXPECT_EQ(fake.peer().calls("GET", kItems), 4);
}

TEST_F(HelloassoTest, ThePhoneComesFromTheFormsMobileFieldFirstAndEachNumberGivesOneRow) {
    // The fields are those of Ana's registration; an empty expected phone means that she must give
    // no row.
    struct Case {
        const char* what;
        json fields;
        std::string payerPhone;
        std::string phone;  // "" for no row
    } cases[] = {
        {"a Portable field before the payer's phone", {field("Portable", "07 81 22 33 44")}, "06 12 34 56 78", "07 81 22 33 44"},
        {"an invalid Portable gives way to the payer's valid phone", {field("Portable", "1234")}, "06 12 34 56 78", "06 12 34 56 78"},
        {"a field of type phone before a Téléphone field",
         {field("Numéro de téléphone", "01 45 67 89 10"), field("Contact", "06 98 76 54 32", "Phone")}, "", "06 98 76 54 32"},
        {"nothing valid: the first with a digit", {field("Téléphone", "n/a"), field("Tel", "123")}, "", "123"},
        {"no digit anywhere", {field("Téléphone", "aucun")}, "", ""},
    };
    for (const Case& c : cases) {
        fakes::FakeHelloasso local;
        local.add_client("cid", "s3cret");
        // Bob's valid number keeps the import from failing when Ana has none, since a form without
        // any number is an error.
        local.set_items("o", "Event", "f", {fakes::helloasso_item("Ana", "Lopez", c.payerPhone, c.fields),
                                            fakes::helloasso_item("Bob", "Roy", "06 00 00 00 01")});
        auto rows = helloasso_import("cid", "s3cret", "o", "Event", "f", "t", {.baseUrl = local.base_url()});
        ASSERT_TRUE(rows) << c.what << ": " << rows.error();
        // Ana's row is missing, so Bob's moves up to the first place.
        if (c.phone.empty()) {
            ASSERT_EQ(rows->rows.size(), 1u) << c.what;
            EXPECT_EQ(rows->rows[0][1], "Bob") << c.what;
        } else {
            EXPECT_EQ(rows->rows[0][0], c.phone) << c.what;
        }
    }

    // "06 12 34 56 78" and "+33 6 12 34 56 78" are the same number, so Bis is dropped and two rows
    // remain.
    auto rows = import({fakes::helloasso_item("Ana", "Lopez", "06 12 34 56 78"),
                        fakes::helloasso_item("Bis", "Lopez", "+33 6 12 34 56 78"),
                        fakes::helloasso_item("Cy", "Roy", "0698765432")});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0][1], "Ana") << "the first registration of a number wins";
    EXPECT_EQ(rows->label, "HelloAsso (Adhésion 2025)");
}

TEST_F(HelloassoTest, RowsCarryTheBaseCellsThenOneColumnPerFormField) {
    // Date and date share their name with the base Date column and get a suffix, yet each keeps
    // its own cell. The field without a name adds no column.
    json withOrder = fakes::helloasso_item("", "", "06 12 34 56 78",
                                           {field("Date", "hier"), field("date", "demain"), field("Taille", "M"),
                                            field("", "sans nom"), field("Téléphone", "06 12 34 56 78")});
    // The first name in the row, "Zoé", comes from this user object.
    withOrder["user"] = {{"firstName", "Zoé"}, {"lastName", ""}};
    json second = fakes::helloasso_item("Luc", "Roy", "07 81 22 33 44", {field("Club", "A"), field("Taille", "L")});
    json third = fakes::helloasso_item("Max", "Roy", "07 55 66 77 88");
    // The Date cell is taken from the order, so removing it must leave that cell empty and not
    // fail the row.
    third.erase("order");
    auto rows = import({withOrder, second, third});
    ASSERT_TRUE(rows) << rows.error();
    // The form's columns follow the six base ones in the order they are first met: Club appears
    // only in the second registration, so it comes last. The Téléphone field keeps a column of its
    // own although its number is also in the first cell.
    EXPECT_EQ(rows->headers, (std::vector<std::string>{"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail", "Date_2",
                                                       "date_2", "Taille", "Téléphone_2", "Club"}));
    // The last cell is empty because Club is not among this registration's answers.
    EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"06 12 34 56 78", "Zoé", "", "Adhésion annuelle", "2025-09-14",
                                                       "@example.org", "hier", "demain", "M", "06 12 34 56 78", ""}));
    // Taille is column 8 and Club column 10, whatever the order of the fields in the registration:
    // here Club came first.
    EXPECT_EQ(rows->rows[1][8], "L");
    EXPECT_EQ(rows->rows[1][10], "A");
    EXPECT_EQ(rows->rows[2][4], "") << "no order, no date";
    EXPECT_EQ(rows->rows[2][8], "") << "a registration without the field has an empty cell";
}

TEST_F(HelloassoTest, AFormWithoutAnyNumberIsReported) {
    // Neither an empty phone nor "n/a" holds a digit, so no row is left.
    auto rows = import({fakes::helloasso_item("Ana", "Lopez", ""), fakes::helloasso_item("Bob", "Roy", "n/a")});
    ASSERT_FALSE(rows);
    // The escapes are no-break spaces inside the French quotes; ordinary spaces would not match
    // the message.
    EXPECT_EQ(rows.error(), "Aucune inscription avec un numéro de téléphone dans ce formulaire (il vient d'un champ «\u00A0"
                            "Téléphone\u00A0» ou «\u00A0Portable\u00A0» du formulaire).");
}

}  // namespace
}  // namespace tolvix::connectors
