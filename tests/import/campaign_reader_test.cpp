/*
 * Checks how a campaign file reads as an import source, and which files are turned away with which
 * message. Each test puts a file in its own temporary folder, passes it through read() and
 * compares the resulting table or the French error text. Valid campaigns are made with the store,
 * while malformed ones are written with SQLite directly, because the store would not produce such
 * schemas. A campaign written by the store is closed at the end of its block, before it is read.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "import/source.h"
#include "store/columns.h"
#include "store/loading.h"
#include "store/schema/schema.h"
#include "../unit/temp_dir.h"

using namespace tolvix;

namespace {

std::vector<std::vector<std::string>> all(const import::CellRows& rows) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

// Nothing here tells the reader what the file is expected to contain: recognition and refusal both
// rest on the path alone.
Result<import::SourceTable> read(const std::filesystem::path& path) {
    return import::read_source(import::CampaignSource{path}, nullptr);
}

// A plain SQLite file carrying the campaign pragmas, with whatever schema the test gives.
void craft(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The application id comes first so that the file is recognised as a campaign. A refusal then
    // concerns the schema given in `sql`, not the file's identity.
    std::string all_sql = "PRAGMA application_id = " + std::to_string(schema::kApplicationId) +
                          "; PRAGMA user_version = 1; " + sql;
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, all_sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace

TEST(ReadCampaign, ColumnsByPositionRecipientsById) {
    test::TempDir dir;
    auto path = dir / "clients.autre";  // recognised by its header, not its extension
    {
        auto doc = store::create_document(path, {"Nom", "Prénom"});
        ASSERT_TRUE(doc) << doc.error();
        auto cols = store::list_columns(*doc);
        ASSERT_TRUE(cols && cols->size() == 2);
        std::string nom = store::cell_name((*cols)[0]), prenom = store::cell_name((*cols)[1]);
        // Both orders are reversed on purpose: the labels swap positions, and recipient 7 is
        // inserted before recipient 3. A reader that followed column ids or insertion order would
        // fail the comparisons below.
        std::string sql =
            "UPDATE columns SET position = 2 WHERE label = 'Nom'; UPDATE columns SET position = 1 WHERE label = 'Prénom';"
            "INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, " + nom + ", " +
            prenom + ") VALUES (7, 't7', '0698765432', '33698765432', 'FR', 1, 'x', 'x', 'Martin', NULL),"
            "(3, 't3', '0612345678', '33612345678', 'FR', 1, 'x', 'x', 'Dupont', 'Jean');";
        ASSERT_TRUE(doc->conn.exec(sql));
    }
    auto table = read(path);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "clients.autre");
    EXPECT_TRUE(table->header);
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Téléphone", "Prénom", "Nom"}));
    // Rows come out by id, 3 before 7, and the NULL first name of recipient 7 reads as an empty
    // string.
    EXPECT_EQ(all(table->rows), (std::vector<std::vector<std::string>>{{"0612345678", "Jean", "Dupont"},
                                                                       {"0698765432", "", "Martin"}}));
}

TEST(ReadCampaign, ForeignAndCraftedFilesAreRefused) {
    test::TempDir dir;

    auto foreign = dir / "other.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        // The table names are those of a campaign but no application id is set, so the refusal
        // concerns what the file is, not its tables.
        sqlite3_exec(db, "CREATE TABLE columns (id, label, position); CREATE TABLE recipients (id, phone);", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    auto refused = read(foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ce fichier n'est pas un fichier de campagne Tolvix.");

    // A text id would otherwise become part of the recipients query.
    auto text_id = dir / "text-id.tolvix";
    // The id column has no type, so SQLite keeps the text as it is; an INTEGER PRIMARY KEY would
    // have rejected it on insertion.
    craft(text_id,
          "CREATE TABLE columns (id, label, position); CREATE TABLE recipients (id INTEGER PRIMARY KEY, phone);"
          "INSERT INTO columns VALUES ('1, (SELECT sql FROM sqlite_schema) AS x --', 'Nom', 1);"
          "INSERT INTO recipients VALUES (1, '0612345678');");
    auto injected = read(text_id);
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(), "Erreur du fichier de campagne : columns.id");

    // Views in place of the tables.
    auto views = dir / "views.tolvix";
    // The views offer the column names a reader would select, so a query on them would succeed.
    // Only a check of the object's kind can refuse them, and the message names both.
    craft(views,
          "CREATE TABLE t (id INTEGER, label TEXT, position INTEGER);"
          "CREATE VIEW columns AS SELECT * FROM t; CREATE VIEW recipients AS SELECT 1 AS id, 'x' AS phone;");
    auto by_view = read(views);
    ASSERT_FALSE(by_view);
    EXPECT_EQ(by_view.error(), "Erreur du fichier de campagne : columns, recipients");

    // Not SQLite, and shorter than the header: the previous generation's reader answers.
    for (std::string_view content : {std::string_view("Nom;Téléphone\n"), std::string_view("SQLite")}) {
        auto text = dir / "liste.txt";
        // The stream is a temporary: it closes at the end of this statement, so the content is on
        // disk before the read. The second turn truncates the first one's text.
        std::ofstream(text, std::ios::binary) << content;
        auto legacy = read(text);
        ASSERT_FALSE(legacy);
        EXPECT_TRUE(legacy.error().starts_with("Ce fichier n'est pas une campagne Tolvix lisible : ")) << legacy.error();
    }

    auto missing = read(dir / "absent.tolvix");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Lecture de «\u00A0absent.tolvix\u00A0» impossible : "));
}

TEST(ReadCampaign, OpenedReadOnly) {
    test::TempDir dir;
    auto path = dir / "c.tolvix";
    { ASSERT_TRUE(store::create_document(path, {"Nom"})); }
    // Taken after the document is closed, so a later time could only come from the read.
    auto before = std::filesystem::last_write_time(path);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.tolvix-journal"));
}
