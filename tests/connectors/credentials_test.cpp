// The connectors' remembered settings in an in-memory credential store: per account, saved and forgotten,
// never handed back with their secrets, and filled back only where they were saved for.
#include <gtest/gtest.h>

#include "auth/records.h"
#include "connectors/credentials.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;

// Runs the remembered settings through save_credentials, saved_connectors, saved_for_page and
// fill_saved_secrets against the store held by the shared TestEnv, which is reset before each
// test. Signing in writes a session record into that same store, so the account that settings are
// filed under follows the last session written. Results are checked through the readers or by
// parsing the raw entry.
class ConnectorCredentials : public ::testing::Test {
protected:
    void SetUp() override { fakes::TestEnv::get().reset(); }

    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void sign_in_as(const std::string& technical_id) {
        auth::StoredSession session;
        session.refreshToken = "rt";
        session.profile = auth::UserProfile{.userUuid = "u", .email = "e@example.fr", .technicalId = technical_id};
        ASSERT_TRUE(store()->write("session", auth::to_text(session)));
    }
    std::shared_ptr<platform::MemoryCredentialStore> store() { return fakes::TestEnv::get().store; }
    // An absent entry is parsed as the text "null", so it gives a JSON null instead of a parse
    // error.
    json entry() { return json::parse(store()->read(kCredentialsAccount).value().value_or("null")); }

    // The null port and the blanks around the password are deliberate: later tests compare the
    // port with 3306 and expect the password back untrimmed.
    const json mysql_ = {{"host", "db"}, {"port", nullptr}, {"database", "b"}, {"user", "u"},
                         {"password", " pw "}, {"tls", false}};
};

TEST_F(ConnectorCredentials, NothingStoredReadsAsNull) {
    EXPECT_EQ(saved_connectors("mysql"), nullptr);
    EXPECT_EQ(saved_for_page("mysql"), nullptr);
    // An unreadable entry counts as nothing stored: null for one connector, an empty object for
    // the whole list of accounts.
    ASSERT_TRUE(store()->write(kCredentialsAccount, "not json"));
    EXPECT_EQ(saved_connectors("mysql"), nullptr);
    EXPECT_EQ(load_accounts(), json::object());
}

TEST_F(ConnectorCredentials, EachAccountKeepsItsOwnAndForgettingTheLastRemovesTheAccount) {
    sign_in_as("A-1");
    ASSERT_TRUE(save_credentials("helloasso", json{{"clientId", "c"}, {"secret", "s"}}));
    sign_in_as("B-2");
    ASSERT_TRUE(save_credentials("mysql", mysql_));
    EXPECT_EQ(saved_connectors("helloasso"), nullptr);
    EXPECT_EQ(entry()["byAccount"].size(), 2u);
    // Compact, keys in byte order.
    EXPECT_EQ(store()->read(kCredentialsAccount).value()->substr(0, 36), R"({"byAccount":{"A-1":{"helloasso":{"c)");

    // MySQL was the only connector of B-2, so the account's key has to go with it, while A-1 stays
    // as it was.
    ASSERT_TRUE(save_credentials("mysql", std::nullopt));
    EXPECT_FALSE(entry()["byAccount"].contains("B-2"));
    sign_in_as("A-1");
    EXPECT_EQ(saved_connectors("helloasso")["secret"], "s");
}

TEST_F(ConnectorCredentials, ForgettingWhatIsNotStoredWritesNothing) {
    ASSERT_TRUE(save_credentials("mysql", std::nullopt));
    // The entry is still absent, not an empty byAccount object, which is what forgetting a stored
    // connector leaves.
    EXPECT_EQ(store()->read(kCredentialsAccount).value(), std::nullopt);
}

TEST_F(ConnectorCredentials, WithoutASessionTheEmptyAccountKeyIsUsed) {
    ASSERT_TRUE(save_credentials("mysql", mysql_));
    EXPECT_TRUE(entry()["byAccount"].contains(""));
    EXPECT_EQ(saved_connectors("mysql"), mysql_);
}

TEST_F(ConnectorCredentials, StoreFailuresGiveTheirMessagesAndKeepWhatWasStored) {
    ASSERT_TRUE(save_credentials("mysql", mysql_));
    store()->fail_with(platform::CredentialError{platform::CredentialFault::unavailable, "bus fermé"});
    auto refused = save_credentials("mysql", mysql_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Trousseau indisponible : bus fermé");
    store()->fail_with(platform::CredentialError{platform::CredentialFault::failed, "refus"});
    EXPECT_EQ(save_credentials("mysql", mysql_).error(), "Écriture dans le trousseau impossible : refus");
    // Clearing the failure makes the store readable again, to show that the refused saves left the
    // first one intact.
    store()->fail_with(std::nullopt);
    EXPECT_EQ(saved_connectors("mysql"), mysql_);
}

TEST_F(ConnectorCredentials, ThePageGetsMarkersInsteadOfSecrets) {
    ASSERT_TRUE(save_credentials("mysql", mysql_));
    ASSERT_TRUE(save_credentials("woocommerce", json{{"site", "s"}, {"key", "ck_1"}, {"secret", ""}, {"billing", true}}));
    EXPECT_EQ(saved_for_page("mysql"), (json{{"host", "db"}, {"port", nullptr}, {"database", "b"}, {"user", "u"},
                                             {"tls", false}, {"savedSecrets", {"password"}}}));
    // An empty secret is nothing kept.
    EXPECT_EQ(saved_for_page("woocommerce"),
              (json{{"site", "s"}, {"billing", true}, {"savedSecrets", {"key"}}}));
    // Searching the whole text also catches the password under an unexpected key.
    EXPECT_EQ(saved_for_page("mysql").dump().find("pw"), std::string::npos);
}

TEST_F(ConnectorCredentials, ANullSecretIsFilledOnlyForThePlaceItWasSavedFor) {
    ASSERT_TRUE(save_credentials("mysql", mysql_));
    struct Case {
        json given;
        json password;
    };
    // Host, port and user decide the match, the database does not. The saved null port matches a
    // missing one and 3306, but not 3307. A typed password is kept, and a mismatch turns the null
    // into "".
    const Case cases[] = {
        {{{"host", " db "}, {"database", "autre"}, {"user", "u"}, {"password", nullptr}}, " pw "},
        {{{"host", "db"}, {"port", 3306}, {"database", "b"}, {"user", "u"}, {"password", nullptr}}, " pw "},
        {{{"host", "db"}, {"port", nullptr}, {"database", "b"}, {"user", "u"}, {"password", "typed"}}, "typed"},
        {{{"host", "evil.example"}, {"database", "b"}, {"user", "u"}, {"password", nullptr}}, ""},
        {{{"host", "db"}, {"port", 3307}, {"database", "b"}, {"user", "u"}, {"password", nullptr}}, ""},
        {{{"host", "db"}, {"database", "b"}, {"user", "root"}, {"password", nullptr}}, ""},
    };
    for (const Case& c : cases) {
        json holder = c.given;
        fill_saved_secrets("mysql", holder);
        EXPECT_EQ(holder["password"], c.password) << c.given.dump();
    }
    // The same input got " pw " in the loop; under Z-9, which saved nothing, it gets "".
    json other_account = cases[0].given;
    sign_in_as("Z-9");
    fill_saved_secrets("mysql", other_account);
    EXPECT_EQ(other_account["password"], "");
}

}  // namespace
}  // namespace tolvix::connectors
