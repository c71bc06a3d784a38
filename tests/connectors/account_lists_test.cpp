// One of the account's contact lists through the service fake: its requests, label, columns, paging and refusals.
#include <gtest/gtest.h>

#include "connectors/account_lists.h"
#include "fake_service.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using fakes::Reply;
using nlohmann::json;

// gtest builds a new fixture for each test, so the fake service starts without the replies and
// logged requests of the test before. The environment comes from a shared get(), which is why
// SetUp resets it.
class AccountListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
    }
    tolapi::ApiContext context() { return {service.base_url(), "tok"}; }
    // Phones follow from the index: contacts(0, 3) gives 0610000000, 0610000001 and 0610000002.
    // Pages with different starts therefore differ, while the same start gives an identical page,
    // which the paging tests rely on.
    static json contacts(int from, int count) {
        json page = json::array();
        for (int i = from; i < from + count; ++i) page.push_back({{"phone", "06" + std::to_string(10000000 + i)}});
        return page;
    }

    fakes::FakeService service;
};

TEST_F(AccountListTest, ReadsTheListThenItsContactsAndShapesTheColumns) {
    // Field entries may be plain keys or objects. The number 12 and the entry without a key give
    // no column, a blank label falls back to the key "cp", and "email" and "phone", already
    // columns, are neither repeated nor relabelled "Courriel".
    service.on("GET", "/lists/42",
               Reply::json(200, {{"ListName", "Clients « fidèles »"},
                                 {"BaseFields", {"email", {{"key", "firstName"}}, 12}},
                                 {"ExtraFields", {"ville", {{"key", "email"}, {"label", "Courriel"}},
                                                  {{"key", "cp"}, {"label", "   "}}, {{"label", "sans clé"}}, "phone"}}}));
    // Cell conversion: a numeric phone becomes its digits, null an empty cell and an object
    // compact JSON. Keys are case-sensitive, so "Phone" is ignored, and an entry that is no object
    // still takes a row of empty cells.
    service.on("GET", "/lists/42/contacts",
               Reply::json(200, json::array({{{"phone", 33612345678LL}, {"firstName", "Éloïse"}, {"ville", nullptr},
                                              {"cp", {{"x", 1}}}, {"Phone", "ignoré"}},
                                             "pas un objet"})));
    auto staged = import_account_list(context(), 42);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->label, "Liste «\u00A0Clients « fidèles »\u00A0»");
    EXPECT_EQ(staged->headers, (std::vector<std::string>{"Téléphone", "Prénom", "E-mail", "ville", "cp"}));
    EXPECT_EQ(staged->rows, (std::vector<std::vector<std::string>>{{"33612345678", "Éloïse", "", "", R"({"x":1})"},
                                                                     {"", "", "", "", ""}}));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rawQuery, "withTypes=true");
    // Two contacts are fewer than the default page of 5000, so the read stops without asking for
    // offset 5000.
    EXPECT_EQ(requests[1].rawQuery, "limit=5000&offset=0");
}

TEST_F(AccountListTest, WithoutANameTheListIsLabelledByItsIdAndHasOnlyThePhone) {
    // A name that is not a string counts as missing, hence the label built from the id.
    service.on("GET", "/lists/42", Reply::json(200, {{"ListName", 7}}));
    // A 200 body that is no array is read as an empty page, not as a failure.
    service.on("GET", "/lists/42/contacts", Reply::json(200, {{"not", "an array"}}));
    auto staged = import_account_list(context(), 42);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->label, "Liste 42");
    EXPECT_EQ(staged->headers, std::vector<std::string>{"Téléphone"});
    EXPECT_TRUE(staged->rows.empty());
}

TEST_F(AccountListTest, AFullPageAsksForTheNextOneEvenWhenItIsEmpty) {
    service.on("GET", "/lists/7", Reply::json(200, json::object()));
    service.on_call("GET", "/lists/7/contacts", 1, Reply::json(200, contacts(0, 3)));
    service.on_call("GET", "/lists/7/contacts", 2, Reply::json(200, json::array()));
    auto staged = import_account_list(context(), 7, {.pageSize = 3, .maxContacts = 100});
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->rows.size(), 3u);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Index 0 is the list itself and index 1 the first page. Three contacts filled the page of 3,
    // so the end is unknown until offset 3 comes back empty.
    EXPECT_EQ(requests[2].rawQuery, "limit=3&offset=3");
}

TEST_F(AccountListTest, RefusalsEndTheRead) {
    service.on("GET", "/lists/7", Reply::json(200, json::object()));
    // The same two contacts answer whatever the offset. They fill a page of 2, so the read goes
    // on, and the repeated page is what stops it.
    service.on("GET", "/lists/7/contacts", Reply::json(200, contacts(0, 2)));
    auto loop = import_account_list(context(), 7, {.pageSize = 2, .maxContacts = 100});
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "L'API renvoie la même page de contacts en boucle : import interrompu.");

    service.serve([](const fakes::LoggedRequest& r) -> std::optional<Reply> {
        if (r.path != "/lists/8/contacts") return Reply::json(200, json::object());
        // The query reads "limit=2&offset=N", so the offset is the second parameter. Building the
        // page from it makes each page different and keeps the repeated-page refusal out of this
        // case.
        const int offset = std::stoi(r.query.at(1).second);
        return Reply::json(200, contacts(offset, 2));
    });
    auto big = import_account_list(context(), 8, {.pageSize = 2, .maxContacts = 6});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Liste trop volumineuse pour être importée (plus de 2 millions de contacts).");
    // Offsets 0, 2 and 4 bring 6 contacts, which reaches the cap with a full page: the import is
    // refused without a fourth request. The message is fixed text and does not quote the cap
    // passed in.
    EXPECT_EQ(service.calls("GET", "/lists/8/contacts"), 3);

    // This reply has to win over the handler above, which would answer 200 for this path. A
    // refused list ends the import before its contacts are requested.
    service.on("GET", "/lists/9", Reply::json(404, {{"error", "absent"}}));
    EXPECT_FALSE(import_account_list(context(), 9));
    EXPECT_EQ(service.calls("GET", "/lists/9/contacts"), 0);
}

}  // namespace
}  // namespace tolvix::connectors
