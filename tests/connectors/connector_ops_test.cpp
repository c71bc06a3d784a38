// The connector operations through the front: listings that save or forget, staging into the open campaign,
// and the remembered MySQL password that the page never sees and the back end fills in.
#include <gtest/gtest.h>

#include "connectors/credentials.h"
#include "connectors/mysql.h"
#include "fake_service.h"
#include "mariadb_server.h"
#include "ops_fixture.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;
using test::MariadbServer;

// Operations are called by name with JSON text, as the page does, through the ok() and err() of
// the base fixture. The results are then checked against the credential store and the open
// campaign directly.
class ConnectorOps : public test::OpsFixture {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so it has to be called explicitly.
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
    }
    // The host is padded with spaces, and the saved value must come back trimmed. Without a
    // password the field is JSON null, which asks the back end to use the remembered one.
    static Json connection(std::optional<std::string> password = "pw tolvix") {
        const Connection c = MariadbServer::get().plain();
        return {{"host", " " + c.host + " "}, {"port", *c.port}, {"database", c.database}, {"user", c.user},
                {"password", password ? Json(*password) : Json(nullptr)}, {"tls", false}};
    }
    // Reads the store directly, not through the front, so the password is visible here for
    // comparison.
    Json saved() { return connectors::saved_connectors("mysql"); }
};

TEST_F(ConnectorOps, MysqlTablesSavesForgetsAndNeverHandsThePasswordBack) {
    ASSERT_NE(MariadbServer::get().plainPort, 0);
    auto tables = ok("mysql_tables", Json{{"connection", connection()}, {"save", true}}.dump());
    // Views are listed along with tables and told apart by their kind.
    EXPECT_EQ(tables[1], (Json{{"name", "clients_actifs"}, {"kind", "vue"}}));
    EXPECT_EQ(saved()["host"], "127.0.0.1");
    EXPECT_EQ(saved()["password"], "pw tolvix");

    auto page = ok("connector_saved", R"({"connector": "mysql"})");
    // The page learns which secret fields are remembered, by name, so it can show that one exists
    // without receiving its value.
    EXPECT_EQ(page["savedSecrets"], Json{"password"});
    EXPECT_FALSE(page.contains("password"));
    // Searching the whole answer also catches a password returned under some other key.
    EXPECT_EQ(page.dump().find("pw tolvix"), std::string::npos);
    // A connector with nothing saved and a name that is no connector give the same null, not an
    // error.
    EXPECT_EQ(ok("connector_saved", R"({"connector": "weezevent"})"), nullptr);
    EXPECT_EQ(ok("connector_saved", R"({"connector": "pas un connecteur"})"), nullptr);

    // An untouched password comes back as null and is taken from the store.
    ok("mysql_tables", Json{{"connection", connection(std::nullopt)}, {"save", true}}.dump());
    // Saving with a null password must keep the stored one; writing the null would leave the next
    // listing with nothing to fill in.
    EXPECT_EQ(saved()["password"], "pw tolvix");

    // A failed listing changes nothing, whatever `save` says.
    Json wrong = connection("faux");
    // With `save` false a successful listing forgets the connection, so the store may be touched
    // only after the server has answered.
    EXPECT_TRUE(err("mysql_tables", Json{{"connection", wrong}, {"save", false}}.dump()).starts_with("Impossible"));
    EXPECT_EQ(saved()["password"], "pw tolvix");

    ok("mysql_tables", Json{{"connection", connection()}, {"save", false}}.dump());
    // The whole entry goes, host and user included, not just the password.
    EXPECT_EQ(saved(), nullptr);
    EXPECT_EQ(fakes::TestEnv::get().log_text().find("pw tolvix"), std::string::npos);
}

TEST_F(ConnectorOps, StagingFetchesFirstThenNeedsAnOpenCampaign) {
    ASSERT_NE(MariadbServer::get().plainPort, 0);
    // Saving first is what lets the null password in args be filled in from the store.
    ok("mysql_tables", Json{{"connection", connection()}, {"save", true}}.dump());
    const std::string args = Json{{"connection", connection(std::nullopt)}, {"table", "clients"}, {"query", nullptr}}.dump();
    // The same arguments succeed once doc_new has run, so the missing campaign is the sole cause
    // of this error.
    EXPECT_EQ(err("import_stage_mysql", args), "Aucune campagne ouverte.");

    ok("doc_new", "null");
    auto preview = ok("import_stage_mysql", args);
    EXPECT_EQ(preview["headers"], (Json{"id", "nom", "portable", "ville", "actif"}));
    EXPECT_EQ(preview["totalRows"], 3);
    // The guard keeps the document locked until the test ends, so these checks come after the last
    // operation.
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard && **guard);
    ASSERT_TRUE((**guard)->pending_stage);
    EXPECT_EQ((**guard)->pending_stage->first, "import_stage_mysql");
    // The campaign keeps the operation's name and arguments as the page sent them. The password
    // filled in for the connection must not be copied back into them.
    EXPECT_EQ((**guard)->pending_stage->second["connection"]["password"], nullptr) << "no secret kept in the campaign";
    EXPECT_EQ((**guard)->staged_rows->label, "MySQL (clients)");
}

TEST_F(ConnectorOps, TheAccountListNeedsTheServiceAndStagesItsRows) {
    // No API context is set yet, so the operation is refused before the fake service even exists.
    EXPECT_EQ(err("import_stage_list", R"({"listId": 42})"), "Accès à l'API non configuré.");
    fakes::FakeService service;
    service.accept_token("tok");
    service.on("GET", "/lists/42", fakes::Reply::json(200, {{"ListName", "Voisins"}, {"BaseFields", {"firstName"}}}));
    service.on("GET", "/lists/42/contacts",
               fakes::Reply::json(200, Json::array({{{"phone", "0612345678"}, {"firstName", "Ana"}}})));
    call.api = tolapi::ApiContext{service.base_url(), "tok"};
    ok("doc_new", "null");
    auto preview = ok("import_stage_list", R"({"listId": 42})");
    EXPECT_EQ(preview["headers"], (Json{"Téléphone", "Prénom"}));
    EXPECT_EQ(preview["mapping"][0]["kind"], "phone");
    // The proposed mapping is sent back unchanged, and the "staged" source takes the rows already
    // held by the campaign. One contact was staged, so one is added.
    auto committed = ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}}.dump());
    EXPECT_EQ(committed["report"]["added"], 1);
}

}  // namespace
}  // namespace tolvix
