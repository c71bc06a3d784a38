// Connector origins: which parameters stay on this computer, how a replay gets them back, and how a link names
// its source for the confirmation.
#include <gtest/gtest.h>

#include "list_source/origins.h"
#include "temp_dir.h"

#include <fstream>

namespace tolvix {
namespace {

using list_source::Json;

// Leaves the connector name and the secret list empty, so whatever is checked with this origin has
// to come from the command and its arguments.
ConnectorOrigin replayed(std::string command, Json args = Json::object()) {
    return {.command = std::move(command), .args = std::move(args), .connector = {}, .secrets = {}};
}

// Wraps an origin in the smallest source that check_command and describe accept as their argument.
ListSource linked(Origin origin) {
    ListSource s;
    s.label = "Clients";
    s.origin = std::move(origin);
    return s;
}

// The name alone decides, in either case, and a telling word inside a longer name is enough:
// consumer_secret and accessToken both count.
TEST(SecretParams, NamesThatHoldAKeyATokenOrAPassword) {
    for (std::string_view name : {"apiKey", "consumer_secret", "passPhrase", "accessToken", "password", "KEY"})
        EXPECT_TRUE(list_source::is_secret_param(name)) << name;
    for (std::string_view name : {"clientId", "site", "eventName", "user", "host"})
        EXPECT_FALSE(list_source::is_secret_param(name)) << name;
}

// The connector name is what remains of the command once the prefix is removed, as often as it
// occurs, so a doubled prefix still gives list. The key names the argument that holds the
// connection parameters, and its absence for the account's lists means that nothing has to be
// saved for them.
TEST(StageKey, MysqlKeepsItsParametersInTheConnection) {
    EXPECT_EQ(list_source::stage_key("import_stage_mysql").connector, "mysql");
    EXPECT_EQ(list_source::stage_key("import_stage_mysql").key, "connection");
    EXPECT_EQ(list_source::stage_key("import_stage_woocommerce").connector, "woocommerce");
    EXPECT_EQ(list_source::stage_key("import_stage_import_stage_list").connector, "list");
    EXPECT_EQ(list_source::stage_key("import_stage_list").key, std::nullopt);
}

// Splits the arguments into those stored with the link and the names of the secrets taken out. The
// names are kept without their values, and the save flag is dropped because it belongs to the
// import, not to the source.
TEST(SaveParams, TakesOutSecretsAndSave) {
    // The split looks at the level that holds the connector's parameters, so an object nested
    // below it, such as options, passes through whole.
    auto woo = list_source::save_params(
        "import_stage_woocommerce",
        Json{{"site", "boutique"}, {"key", "ck"}, {"secret", "cs"}, {"options", {{"apiKey", "nested"}}}, {"save", true}});
    EXPECT_EQ(woo.args, (Json{{"site", "boutique"}, {"options", {{"apiKey", "nested"}}}}));
    EXPECT_EQ(woo.secrets, (std::vector<std::string>{"key", "secret"}));
    EXPECT_EQ(woo.connector, "woocommerce");

    // For this connector the parameters sit one level down: the password leaves the connection
    // object, save is removed from both levels, and a null query is kept as it is.
    auto mysql = list_source::save_params(
        "import_stage_mysql", Json{{"connection", {{"host", "db"}, {"password", "pw"}, {"save", true}}},
                                   {"table", "clients"}, {"query", nullptr}, {"save", false}});
    EXPECT_EQ(mysql.args, (Json{{"connection", {{"host", "db"}}}, {"table", "clients"}, {"query", nullptr}}));
    EXPECT_EQ(mysql.secrets, std::vector<std::string>{"password"});
    EXPECT_EQ(mysql.connector, "mysql");

    // A connection that is not an object has no parameters to split, so it passes unchanged.
    auto odd = list_source::save_params("import_stage_mysql", Json{{"connection", "db"}, {"save", true}});
    EXPECT_EQ(odd.args, (Json{{"connection", "db"}}));
    EXPECT_TRUE(odd.secrets.empty());
}

// A replay puts the saved secrets back into the stored arguments, but first the parameters present
// on both sides must agree, so that a key is not sent to another server. Spaces, case and trailing
// slashes do not count, whereas an added path such as /shop does. The options object has no saved
// counterpart and is no mismatch.
TEST(LoadParams, ServerCheckTrimsSlashesAndCase) {
    const Json args = {{"site", "https://Boutique.example/"}, {"options", Json::object()}};
    struct Case {
        Json saved_site;
        bool same;
    } cases[] = {
        {" https://boutique.example ", true},
        {"HTTPS://BOUTIQUE.EXAMPLE//", true},
        {"https://boutique.example/shop", false},
        {"https://autre.example", false},
    };
    for (const auto& c : cases) {
        auto loaded = list_source::load_params("import_stage_woocommerce", args,
                                               Json{{"site", c.saved_site}, {"key", "ck"}, {"secret", nullptr}}, "W");
        if (c.same) {
            ASSERT_TRUE(loaded) << c.saved_site << ": " << loaded.error();
            EXPECT_EQ((*loaded)["key"], "ck");
            EXPECT_FALSE(loaded->contains("secret")) << "a null saved secret is not put back";
        } else {
            EXPECT_EQ(loaded.error(), "La source de cette liste vise un autre serveur que celui de vos informations de "
                                      "connexion enregistrées (site) : mise à jour refusée. Importez de nouveau depuis "
                                      "la bonne source.")
                << c.saved_site;
        }
    }
    // A number and a text of the same digits are the same port.
    EXPECT_TRUE(list_source::load_params("import_stage_mysql", Json{{"connection", {{"port", "3306"}}}},
                                         Json{{"port", 3306}, {"password", "pw"}}, "M"));
}

TEST(LoadParams, RefusesWhatItCannotReplay) {
    const std::string missing =
        "Les informations de connexion de «\u00A0W\u00A0» ne sont pas enregistrées sur ce poste. Importez de nouveau depuis "
        "cette source en cochant «\u00A0Enregistrer ces informations\u00A0», puis relancez la mise à jour.";
    EXPECT_EQ(list_source::load_params("import_stage_weezevent", Json{{"user", "u"}}, nullptr, "W").error(), missing);
    // Saved details without a secret are as useless for a replay as none, so both give the same
    // message.
    EXPECT_EQ(list_source::load_params("import_stage_weezevent", Json{{"user", "u"}}, Json{{"user", "u"}}, "W").error(),
              missing);
    EXPECT_EQ(list_source::load_params("import_stage_mysql", Json{{"connection", 1}}, Json{{"password", "p"}}, "W").error(),
              "Paramètres de la source illisibles.");
    // The account's lists need nothing saved.
    EXPECT_EQ(*list_source::load_params("import_stage_list", Json{{"listId", 4}}, nullptr, "L"), (Json{{"listId", 4}}));

    // The command name is taken from the link, so it must be a known import command before it is
    // run; doc_save_as is refused. A file origin has no command and passes.
    EXPECT_TRUE(list_source::check_command(linked(replayed("import_stage_list"))));
    EXPECT_TRUE(list_source::check_command(linked(FileOrigin{import::CsvSource{}})));
    EXPECT_EQ(list_source::check_command(linked(replayed("doc_save_as"))).error(),
              "Source de la liste non reconnue : mise à jour refusée.");
}

// The text is what the user confirms, so it shows where the data comes from and the whole query.
// Port, tls and null values are left out, and an origin with nothing to show gets the bare
// connector name or an unknown source.
TEST(Describe, NamesTheServerAndWhatADatabaseRuns) {
    struct Case {
        Origin origin;
        std::string text;
    } cases[] = {
        {replayed("import_stage_mysql", {{"connection", {{"host", "db.local"}, {"port", 3306}, {"database", "crm"},
                                                         {"user", "bob"}, {"tls", false}}},
                                         {"table", nullptr},
                                         {"query", "SELECT tel FROM membres"}}),
         "le connecteur mysql (host db.local, database crm, user bob, query SELECT tel FROM membres)"},
        {replayed("import_stage_mysql", {{"connection", {{"host", "db"}}}, {"table", "clients"}}),
         "le connecteur mysql (host db, table clients)"},
        {replayed("import_stage_woocommerce", {{"site", "boutique"}}),
         "le connecteur woocommerce (site boutique)"},
        {replayed("import_stage_list", {{"listId", 3}}), "le connecteur list"},
        {FileOrigin{import::CsvSource{"/home/ana/clients.csv", {}, {}, {}}}, "le fichier /home/ana/clients.csv"},
        {FileOrigin{import::PasteSource{}}, "une source inconnue"},
    };
    for (auto& c : cases) EXPECT_EQ(list_source::describe(linked(c.origin)), c.text);
}

// The id lives in a file and must stay the same from one call to the next. A usable one is kept,
// with the surrounding blanks trimmed.
TEST(WorkstationId, KeptTrimmedAndMadeWhenUnusable) {
    test::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before it is read.
    std::ofstream(dir.path() / "poste.id") << "\n  poste-compta\n";
    EXPECT_EQ(list_source::workstation_id(dir.path()), "poste-compta");
    // These two bytes are not valid UTF-8, so the content is unusable and a new id takes its
    // place. The second call returning the same id shows that the new one was kept.
    std::ofstream(dir.path() / "poste.id", std::ios::trunc) << "\xff\xfe";
    const std::string made = list_source::workstation_id(dir.path());
    EXPECT_EQ(made.size(), 21u);
    EXPECT_EQ(made[0], 'd');
    EXPECT_EQ(list_source::workstation_id(dir.path()), made);
    // The folder does not exist before the first call, and the two calls must still agree.
    EXPECT_EQ(list_source::workstation_id(dir.path() / "a" / "b"), list_source::workstation_id(dir.path() / "a" / "b"));
}

}  // namespace
}  // namespace tolvix
