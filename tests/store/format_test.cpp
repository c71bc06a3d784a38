/*
 * These tests check which files are accepted as campaigns and what a newly created campaign
 * database contains and enforces. Small databases built with the sqlite3 tool exercise the header
 * check, which reads application_id and user_version. The fixture tests then work on a fresh
 * campaign through SQL, covering its defaults, constraints, cascading deletes, foreign schema
 * objects and connection settings. Expected messages are in French, so tests that compare them
 * select that language first.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "i18n/i18n.h"
#include "store/files/files.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

constexpr const char* kNotCampaign = "Ce fichier n'est pas un fichier de campagne Tolvix.";

// A file made by the sqlite3 command line tool, as someone else's program would make it.
std::filesystem::path sqlite_cli(const test::TempDir& dir, const std::string& name, const std::string& script) {
    // The shell sees the path in single quotes and the script in double quotes, so neither may
    // contain its own quote character, and the script must also avoid dollar signs and backticks.
    auto path = dir / name;
    std::string command = "sqlite3 '" + path.string() + "' \"" + script + "\"";
    // ASSERT macros return without a value, so they cannot be used in a function that returns a
    // path; a failed command is recorded and the test goes on.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

Result<void> check(const std::filesystem::path& path) {
    auto conn = files::open_connection(path, SQLITE_OPEN_READONLY);
    // A failure to open comes back the same way as a refused format, so callers compare one error
    // text for both.
    if (!conn) return Error(conn.error());
    return schema::check_format(*conn);
}

TEST(FormatCheck, RefusesWhatIsNoCampaignOfThisVersion) {
    i18n::set_english(false);
    test::TempDir dir;
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is checked.
        std::ofstream(dir / "notes.tolvix") << "just some text, long enough to not be a database header at all\n";
    }
    struct Case {
        std::filesystem::path path;
        std::optional<std::string> message;
    };
    // A case without a message must be accepted. With the campaign id, versions -1, 0 and 1 pass
    // and 2 is refused as too recent. The file with another application's id has version 7, yet
    // gets the message about that application, so the id is judged before the version. Creating
    // and dropping a table leaves a real database whose id is still 0.
    const Case cases[] = {
        {dir / "notes.tolvix", kNotCampaign},
        {sqlite_cli(dir, "empty.tolvix", "CREATE TABLE t (x); DROP TABLE t;"), kNotCampaign},
        {sqlite_cli(dir, "mail.tolvix", "PRAGMA application_id = 1448231985; PRAGMA user_version = 7;"),
         // The message goes through the typography fix, which keeps "e-mails" on one line.
         "Ce fichier est une campagne Velmorindo (e\u2011mails) : ouvrez-le avec Velmorindo."},
        {sqlite_cli(dir, "v0.tolvix", "PRAGMA application_id = 1414944817;"), std::nullopt},
        {sqlite_cli(dir, "v1.tolvix", "PRAGMA application_id = 1414944817; PRAGMA user_version = 1;"), std::nullopt},
        {sqlite_cli(dir, "v2.tolvix", "PRAGMA application_id = 1414944817; PRAGMA user_version = 2;"),
         "Ce fichier a été créé par une version plus récente de Tolvix : mettez l'application à jour pour l'ouvrir."},
        {sqlite_cli(dir, "neg.tolvix", "PRAGMA application_id = 1414944817; PRAGMA user_version = -1;"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = check(c.path);
        if (c.message) {
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error(), *c.message) << c.path;
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on an accepted file.
            EXPECT_TRUE(checked) << c.path << ": " << checked.error();
        }
    }
}

class NewCampaignFile : public test::CampaignFixture {};

TEST_F(NewCampaignFile, HasHeaderValuesAndTheDefaultMessageOnly) {
    EXPECT_EQ(*schema::read_pragma(doc.conn, "application_id"), 1414944817);
    EXPECT_EQ(*schema::read_pragma(doc.conn, "user_version"), 1);
    EXPECT_TRUE(schema::check_format(doc.conn));
    EXPECT_TRUE(schema::check_objects(doc.conn));
    EXPECT_EQ(scalar("SELECT count(*) FROM message WHERE id = 1 AND sender IS NULL AND text = '' AND encoding = "
                     "'auto' AND strategy = 'commercial' AND allow_reply = 0 AND vocalization = 1 AND updated_at "
                     "IS NULL"),
              1);
    for (const char* table : {"meta", "columns", "recipients", "settings", "test_numbers", "sendings",
                              "sending_recipients", "statuses", "replies", "highlight_labels"})
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table), 0) << table;
    // Eleven is the message table plus the ten tables listed above.
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%STRICT%'"), 11);
}

TEST_F(NewCampaignFile, ConstraintsRefuseBadValues) {
    // An UPDATE on an empty table checks no constraint and would succeed, so one recipient must
    // exist first.
    add_row("0612345678");
    for (const char* bad : {"UPDATE recipients SET highlight = 0", "UPDATE recipients SET highlight = 11",
                            "UPDATE recipients SET block_reason = 'spam'", "INSERT INTO message (id) VALUES (2)",
                            "INSERT INTO highlight_labels (code, label) VALUES (11, 'x')",
                            "INSERT INTO highlight_labels (code, label) VALUES (0, 'x')",
                            "UPDATE recipients SET number_ok = 'yes'"}) {
        auto done = doc.conn.exec(bad);
        EXPECT_FALSE(done) << bad;
    }
    // The upper bound itself is valid: highlight accepts 10 and refuses 11 and 0.
    EXPECT_TRUE(doc.conn.exec("UPDATE recipients SET highlight = 10, block_reason = 'bouncelist'"));
}

TEST_F(NewCampaignFile, DeletingASendingRemovesItsRows) {
    auto row = add_row("0612345678");
    auto sending = add_sending("real", "done");
    add_result(sending, row, "ok");
    sql("INSERT INTO statuses (sending_id, token, state) VALUES (" + std::to_string(sending) + ", '" +
        token_of(row) + "', 'delivered')");
    sql("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES (" +
        std::to_string(sending) + ", '" + token_of(row) + "', '336', 'oui', 't')");
    // Only sendings is named, so the schema itself must clear the dependent rows. The three counts
    // are summed, and a single leftover row makes the total differ from 0.
    sql("DELETE FROM sendings");
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM sending_recipients) + (SELECT count(*) FROM statuses) + "
                     "(SELECT count(*) FROM replies)"),
              0);
}

TEST_F(NewCampaignFile, CreatingTwiceFailsWithoutAPartialSchema) {
    test::TempDir other;
    auto conn = store::open_campaign_connection(other / "c.db");
    ASSERT_TRUE(conn);
    // This table takes a name the schema needs, which makes the creation fail.
    ASSERT_TRUE(conn->exec("CREATE TABLE settings (x)"));
    i18n::set_english(false);
    auto created = schema::create(*conn);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().starts_with("Création du fichier de campagne impossible : ")) << created.error();
    EXPECT_FALSE(conn->in_transaction());
    auto tables = conn->prepare("SELECT count(*) FROM sqlite_schema");
    ASSERT_TRUE(tables && *tables->step());
    // The one remaining object is the settings table made by hand above, so nothing created before
    // the failure survives.
    EXPECT_EQ(tables->integer(0), 1);
    // The id must be undone too: a file with the campaign id and version 0 passes the format
    // check.
    EXPECT_EQ(*schema::read_pragma(*conn, "application_id"), 0);
}

// A crafted file's own trigger would run on every write the store makes.
TEST_F(NewCampaignFile, ForeignSchemaObjectsAreRefused) {
    i18n::set_english(false);
    for (const char* extra : {"CREATE TRIGGER spy AFTER INSERT ON recipients BEGIN DELETE FROM meta; END",
                              "CREATE VIEW peek AS SELECT * FROM recipients",
                              "CREATE TABLE extra (x)", "CREATE INDEX recipients_phone ON recipients (phone)"}) {
        sql(extra);
        auto checked = schema::check_objects(doc.conn);
        ASSERT_FALSE(checked) << extra;
        EXPECT_TRUE(checked.error().starts_with("Ce fichier de campagne est endommagé ou a été modifié (objet «\u00A0"))
            << checked.error();
        std::string drop;
        {
            // The newest object has the highest rowid. The inner block ends this SELECT before the
            // DROP, because SQLite refuses to drop a table while a read is still active on the
            // connection. Without the drop, the next pass would be refused because of the earlier
            // object.
            auto last = doc.conn.prepare("SELECT type, name FROM sqlite_schema ORDER BY rowid DESC LIMIT 1");
            ASSERT_TRUE(last && *last->step());
            drop = "DROP " + last->text(0) + " " + last->text(1);
        }
        sql(drop);
    }
    // ANALYZE adds SQLite's own statistics table, which must not count as foreign. Passing here
    // also shows that the drops above restored an acceptable schema.
    sql("ANALYZE");
    EXPECT_TRUE(schema::check_objects(doc.conn));
}

TEST_F(NewCampaignFile, TheConnectionIsDefensive) {
    // Defensive mode keeps even a writable schema table from being edited.
    EXPECT_FALSE(doc.conn.exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = sql"));
    auto trusted = schema::read_pragma(doc.conn, "trusted_schema");
    ASSERT_TRUE(trusted);
    EXPECT_EQ(*trusted, 0);
    // A function from the file's schema is refused: tol_fold may not run inside a view of the file.
    sql("CREATE VIEW folded AS SELECT tol_fold(phone) AS f FROM recipients");
    // SQLite accepts the view when it is created and refuses the function only when the view is
    // queried.
    EXPECT_FALSE(doc.conn.exec("SELECT * FROM folded"));
}

TEST(ReadPragma, NeedsOneRowAndNoParameter) {
    test::TempDir dir;
    auto conn = store::open_campaign_connection(dir / "p.db");
    ASSERT_TRUE(conn);
    auto withParam = conn->prepare("SELECT ?1");
    ASSERT_TRUE(withParam);
    // A statement with an unbound parameter would still give a row holding NULL, so it has to be
    // refused explicitly.
    EXPECT_FALSE(schema::read_pragma_row(*withParam));
    auto noRow = conn->prepare("SELECT 1 WHERE 0");
    ASSERT_TRUE(noRow);
    EXPECT_FALSE(schema::read_pragma_row(*noRow));
}

}  // namespace
}  // namespace tolvix
