// A list linked to a MySQL table, refreshed with the password saved on this computer: the campaign keeps no
// password, a file made elsewhere shows the statement it would run before anything is read, and a stored
// statement that writes meets the connector's read-only gates.
#include <gtest/gtest.h>

#include "connectors/credentials.h"
#include "mariadb_server.h"
#include "ops_fixture.h"
#include "test_env.h"

namespace tolvix {
namespace {

using api::Json;
using test::MariadbServer;

// Follows a linked list through the application's operations, from saving a connection to planning
// a refresh. link_clients saves the password, stages the clients table and commits it as a linked
// list; the tests then inspect the link or rewrite it inside the open campaign and call
// source_sync. Three pieces of state decide the outcome: the connection saved on this computer,
// the link stored in the campaign's settings, and the trust flag of the call. The syncs here pass
// apply false, so they ask for the plan without applying it.
class MysqlSource : public test::OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
    }
    // A null password asks the operation to use the saved one. The port is dereferenced without a
    // check, so the server must have started; the tests assert that first.
    static Json connection(Json password) {
        const Connection c = MariadbServer::get().plain();
        return {{"host", c.host}, {"port", *c.port}, {"database", c.database}, {"user", c.user},
                {"password", std::move(password)}, {"tls", false}};
    }
    // The order matters: the first call saves the password, and the staging call, which sends
    // null, depends on it. The commit reuses the mapping proposed by the preview and needs a
    // staged import to exist.
    void link_clients() {
        ok("mysql_tables", Json{{"connection", connection("pw tolvix")}, {"save", true}}.dump());
        ok("doc_new");
        auto preview = ok("import_stage_mysql",
                          Json{{"connection", connection(nullptr)}, {"table", "clients"}, {"query", nullptr}}.dump());
        ok("import_commit", Json{{"source", {{"kind", "staged"}}}, {"mapping", preview["mapping"]}, {"link", true}}.dump());
    }
    // What a campaign file made on another computer could hold.
    void rewrite_link(const std::string& json_set_args) {
        // The campaign's database is changed directly, so the document lock is held until the
        // statement has run.
        auto guard = call.doc.lock();
        // A fatal failure here leaves this helper but not the calling test, which goes on with the
        // link unchanged.
        ASSERT_TRUE(guard && **guard);
        // The arguments are spliced into the SQL as they are: pairs of a JSON path and a value,
        // each text in single quotes. A value containing a single quote would break the statement.
        ASSERT_TRUE((**guard)->conn.exec("UPDATE settings SET value = json_set(value, " + json_set_args +
                                         ") WHERE key = 'listSource'"));
    }
    std::string sync_err(const std::string& args) { return err("source_sync", args); }
};

TEST_F(MysqlSource, TheLinkKeepsNoPasswordAndTheRefreshUsesTheSavedOne) {
    ASSERT_NE(MariadbServer::get().plainPort, 0);
    link_clients();
    auto linked = ok("source_get");
    EXPECT_EQ(linked["origin"]["connector"], "mysql");
    // The braces build an array with one element, so the link lists the name of the field it
    // leaves out, not its value.
    EXPECT_EQ(linked["origin"]["secrets"], Json{"password"});
    EXPECT_FALSE(linked["origin"]["args"]["connection"].contains("password"));
    EXPECT_EQ(linked["label"], "MySQL (clients)");

    auto plan = ok("source_sync", R"({"apply": false})")["plan"];
    // The table has three rows: two match the contacts already in the list and one has no number,
    // so 2 + 1 accounts for all of them.
    EXPECT_EQ(plan["unchanged"], 2);
    EXPECT_EQ(plan["skipped"], 1) << "the client without a number";
    EXPECT_EQ(plan["added"], 0);

    // Connecting with save set to false also forgets the saved connection, so the next refresh has
    // no password and must say how to save it again.
    ok("mysql_tables", Json{{"connection", connection("pw tolvix")}, {"save", false}}.dump());
    EXPECT_EQ(sync_err(R"({"apply": false})"),
              "Les informations de connexion de «\u00A0MySQL (clients)\u00A0» ne sont pas enregistrées sur ce poste. Importez de "
              "nouveau depuis cette source en cochant «\u00A0Enregistrer ces informations\u00A0», puis relancez la mise à jour.");
}

TEST_F(MysqlSource, AStatementFromElsewhereIsShownThenGated) {
    ASSERT_NE(MariadbServer::get().plainPort, 0);
    link_clients();
    // Each statement breaks a different gate: the first is not a read, the second hides a write
    // behind a read.
    for (const std::string query : {"DELETE FROM clients", "SELECT portable FROM clients; DROP TABLE clients"}) {
        // The owner is changed so that the link looks foreign. The table is set to JSON null, not
        // to the text 'null', so that the query is the statement to run.
        rewrite_link("'$.owner', 'ailleurs', '$.origin.args.table', json('null'), '$.origin.args.query', '" + query + "'");
        EXPECT_EQ(sync_err(R"({"apply": false})"),
                  "SOURCE_FOREIGN:le connecteur mysql (host 127.0.0.1, database tolvix, user tolvix, query " + query + ")");
        // Trust answers the question about the origin and nothing more; the statement still passes
        // through the connector's gates.
        const std::string refused = sync_err(R"({"apply": false, "trust": true})");
        EXPECT_TRUE(refused == "Seule une requête de lecture est acceptée (SELECT…)." ||
                    refused == "Une seule requête à la fois.")
            << refused;
    }
    // Nothing was written on the server.
    auto preview = ok("import_stage_mysql",
                      Json{{"connection", connection(nullptr)}, {"table", "clients"}, {"query", nullptr}}.dump());
    // All three rows are still there after the refused DELETE and DROP.
    EXPECT_EQ(preview["totalRows"], 3);

    // The link is still marked as foreign from the loop, hence the trust flag. The harmless query
    // leaves the changed host as the reason for refusal: a password saved for one server must not
    // be sent to another, and the message names the field that differs.
    rewrite_link("'$.origin.args.connection.host', 'db.ailleurs.example', '$.origin.args.query', 'SELECT 1'");
    EXPECT_EQ(sync_err(R"({"apply": false, "trust": true})"),
              "La source de cette liste vise un autre serveur que celui de vos informations de connexion enregistrées "
              "(host) : mise à jour refusée. Importez de nouveau depuis la bonne source.");
}

}  // namespace
}  // namespace tolvix
