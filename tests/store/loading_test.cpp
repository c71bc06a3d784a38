/*
 * Checks how campaign files are created, closed and reopened, using real SQLite files in a
 * temporary directory. The loading cases build a file through store::create_document and close it,
 * in some cases after raw SQL has altered it over a second connection, and then look at what
 * store::open_document accepts, restores or refuses. The creation cases inspect the document that
 * create_document itself returns, including when something already sits at the path. Each document
 * is closed by leaving its scope, so the order of the inner blocks matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "store/columns.h"
#include "store/connection.h"
#include "store/loading.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/undo/undo.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

// A campaign file on disk, closed, with the given statements run on it by another tool.
void make_campaign(const std::filesystem::path& path, const std::vector<std::string>& statements,
                   const std::vector<std::string>& columns = {}) {
    {
        // The inner scope destroys the document before the second connection opens. A failed
        // ASSERT in this helper returns from the helper alone, and the calling test carries on
        // after it.
        auto doc = store::create_document(path, columns);
        ASSERT_TRUE(doc) << doc.error();
    }
    // The flag asks for read and write but not for creation, so SQLite is not told to make an
    // empty database if the file is absent.
    auto conn = sqlite::Connection::open(path.string(), 0x2 /* SQLITE_OPEN_READWRITE */);
    ASSERT_TRUE(conn) << conn.error();
    for (const auto& sql : statements) ASSERT_TRUE(conn->exec(sql)) << sql;
}

TEST(CampaignLoading, RecipientColumnsMustBeFixedOrUserCells) {
    test::TempDir dir;
    // A user cell is a small c followed by one or more digits, so one and two digits are both
    // tried.
    make_campaign(dir / "ok.db", {"ALTER TABLE recipients ADD COLUMN c1 TEXT", "ALTER TABLE recipients ADD COLUMN c12 TEXT"});
    auto opened = store::open_document(dir / "ok.db");
    EXPECT_TRUE(opened) << opened.error();

    // Each name breaks the form in its own way: a letter after the digits, a capital, no digits at
    // all, and an ordinary word.
    for (std::string bad : {"c1a", "C1", "c", "note"}) {
        auto path = dir / (bad + ".db");
        make_campaign(path, {"ALTER TABLE recipients ADD COLUMN \"" + bad + "\" TEXT"});
        auto refused = store::open_document(path);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "Ce fichier de campagne est endommagé ou a été modifié (colonne «\u00A0" + bad +
                                       "\u00A0» inattendue) : ouverture refusée.");
    }
}

TEST(CampaignLoading, RefusesObjectsOfItsOwnBeforeAnyTrigger) {
    test::TempDir dir;
    // The test never inserts a recipient, so the refusal has to come from opening the file, and
    // the message has to name the trigger.
    make_campaign(dir / "t.db", {"CREATE TRIGGER evil AFTER INSERT ON recipients BEGIN DELETE FROM meta; END"});
    auto refused = store::open_document(dir / "t.db");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("evil"), std::string::npos) << refused.error();
}

TEST(CampaignLoading, SavedSortComesBack) {
    struct Case {
        std::optional<std::string> grid;
        std::optional<std::string> sortBy;
        bool sortAsc;
    };
    // A sortBy of the wrong type is dropped without losing sortAsc. When the JSON parses but holds
    // no sortAsc, as with {"sortBy":5} or [1,2], the direction is ascending; with unreadable text
    // or no row at all it is false.
    const Case cases[] = {
        {R"({"sortBy":"phone","sortAsc":false})", "phone", false},
        {R"({"sortBy":5,"sortAsc":false})", std::nullopt, false},
        {R"({"sortBy":5})", std::nullopt, true},
        {R"([1,2])", std::nullopt, true},
        {"not json", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file: g0.db, g1.db and so on.
        auto path = dir / ("g" + std::to_string(n++) + ".db");
        std::vector<std::string> statements;
        if (c.grid) {
            std::string quoted;
            // Doubling a single quote is how SQL writes one inside a literal, so a later case may
            // contain quotes.
            for (char ch : *c.grid) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
            statements.push_back("INSERT INTO settings (key, value) VALUES ('grid', '" + quoted + "')");
        }
        make_campaign(path, statements);
        auto doc = store::open_document(path);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->view.sortBy, c.sortBy) << c.grid.value_or("<none>");
        EXPECT_EQ(doc->view.sortAsc, c.sortAsc) << c.grid.value_or("<none>");
    }
}

TEST(CampaignLoading, OpenedCampaignIsCleanWithEveryRowInView) {
    test::TempDir dir;
    {
        // This block closes the document after the insert, so what follows is read from disk and
        // not left over from the session that wrote it.
        auto doc = store::create_document(dir / "w.db", {});
        ASSERT_TRUE(doc);
        // The third recipient has an empty phone and must still appear in the view below.
        auto added = store::insert_recipients(*doc, {{"0612345678", {}}, {"0698765432", {}}, {"", {}}}, std::nullopt);
        ASSERT_TRUE(added) << added.error();
    }
    auto doc = store::open_document(dir / "w.db");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_FALSE(store::is_modified(*doc));
    EXPECT_EQ(doc->saved_depth, 0u);
    EXPECT_TRUE(doc->undo_steps.empty() && doc->redo_steps.empty());
    EXPECT_EQ(doc->view_row_ids, (std::vector<std::int64_t>{1, 2, 3}));
    // The triggers are there: a change is logged.
    ASSERT_TRUE(store::update_row(*doc, 2, FieldPhone{}, "0611111111"));
    // A sequence above zero means the update left at least one entry in the undo log.
    EXPECT_GT(undo::max_seq(*doc), 0);
}

TEST(CampaignCreation, NewCampaignHasItsIdentityAndDefaultColumnsAndIsNotModified) {
    test::TempDir dir;
    auto doc = store::create_document(dir / "n.db", {"Nom", "Prénom", "Ville"});
    ASSERT_TRUE(doc) << doc.error();
    auto columns = store::list_columns(*doc);
    ASSERT_TRUE(columns);
    std::vector<std::string> labels;
    for (const auto& c : *columns) labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Nom", "Prénom", "Ville"}));
    auto meta = doc->conn.prepare("SELECT key, value FROM meta WHERE key IN ('file_uuid', 'created_at', 'created_by') "
                                  "ORDER BY key");
    ASSERT_TRUE(meta);
    std::map<std::string, std::string> values;
    while (*meta->step()) values[meta->text(0)] = meta->text(1);
    // The count comes before the lookups because operator[] would add an empty entry for a missing
    // key.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["created_by"], "Tolvix Desktop 8.0.1");
    // For these two values just the length is pinned, not the content.
    EXPECT_EQ(values["file_uuid"].size(), 21u);
    EXPECT_EQ(values["created_at"].size(), 24u);
    EXPECT_FALSE(store::is_modified(*doc));
    EXPECT_TRUE(doc->undo_steps.empty() && doc->redo_steps.empty());
    EXPECT_TRUE(doc->view_row_ids.empty());
}

TEST(CampaignCreation, ReplacesAStaleFile) {
    test::TempDir dir;
    const auto path = dir / "stale.db";
    {
        auto old = store::create_document(path, {"Ancienne"});
        ASSERT_TRUE(old);
        ASSERT_TRUE(store::insert_recipients(*old, {{"0612345678", {}}}, std::nullopt));
    }
    auto doc = store::create_document(path, {});
    ASSERT_TRUE(doc) << doc.error();
    auto columns = store::list_columns(*doc);
    ASSERT_TRUE(columns);
    // Neither the column nor the recipient of the first document survives, so the old file was
    // replaced and not opened.
    EXPECT_TRUE(columns->empty());
    EXPECT_TRUE(doc->view_row_ids.empty());
}

TEST(CampaignCreation, AFileThatCannotBeDeletedIsReported) {
    test::TempDir dir;
    const auto path = dir / "busy.db";
    // A plain delete fails on a directory that still has a file in it. This holds for root too,
    // whereas permission bits would not stop root.
    std::filesystem::create_directory(path);
    std::ofstream(path / "inside") << "x";
    auto doc = store::create_document(path, {});
    ASSERT_FALSE(doc);
    // rfind with position 0 tests for a prefix, which leaves the system's own wording after it
    // free.
    EXPECT_EQ(doc.error().rfind("Copie de travail inutilisable : ", 0), 0u) << doc.error();
}

}  // namespace
}  // namespace tolvix
