/*
 * Exercises the database connection of an open campaign and the document functions built on it.
 * The first tests cover the statement cache and binding, where a statement returns to the cache
 * once its holder lets go of it; the others cover transactions, the modified state and copying the
 * campaign into another file. Each Document test works on the fixture's own campaign, doc, inside
 * its folder, dir.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "i18n/i18n.h"
#include "store/connection.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

class Document : public test::CampaignFixture {};

TEST_F(Document, CacheKeepsSixteenStatementsAndEvictsTheOldest) {
    auto first = doc.conn.cached("SELECT 0");
    ASSERT_TRUE(first);
    {
        // Each text is its own entry; reusing a text reuses the statement.
        for (int i = 1; i < 16; ++i) ASSERT_TRUE(doc.conn.cached("SELECT " + std::to_string(i)));
        // "SELECT 0" to "SELECT 15" fill the sixteen places; the seventeenth text must push out
        // the first, which is still held here.
        EXPECT_EQ(doc.conn.cache_size(), 16u);
        ASSERT_TRUE(doc.conn.cached("SELECT 16"));
        EXPECT_EQ(doc.conn.cache_size(), 16u);
    }
    // The evicted statement stays usable by whoever still holds it.
    ASSERT_TRUE(first->step().value_or(false));
    EXPECT_EQ(first->integer(0), 0);
}

TEST_F(Document, NestedUseOfOneCachedTextGetsTwoStatements) {
    auto outer = doc.conn.cached("SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2) ORDER BY value");
    ASSERT_TRUE(outer && *outer->step());
    // The outer statement is in the middle of its rows. Handing it out again would restart it, and
    // the outer loop would lose its place before reaching 2.
    auto inner = doc.conn.cached("SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2) ORDER BY value");
    ASSERT_TRUE(inner && *inner->step());
    EXPECT_EQ(inner->integer(0), 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->integer(0), 2);
}

TEST_F(Document, CachedStatementComesBackResetAndUnbound) {
    {
        // Leaving the block gives the statement back. SQLite's reset keeps bound values, so
        // clearing them is a separate step; without it the 5 would show up in the next use.
        auto stmt = doc.conn.cached("SELECT ?1");
        ASSERT_TRUE(stmt && stmt->bind(1, std::int64_t{5}) && *stmt->step());
    }
    auto again = doc.conn.cached("SELECT ?1");
    ASSERT_TRUE(again && *again->step());
    EXPECT_TRUE(again->is_null(0));
}

TEST_F(Document, BindingTheWrongNumberOfValuesIsAnError) {
    auto stmt = doc.conn.prepare("SELECT ?1, ?2");
    ASSERT_TRUE(stmt);
    const sqlite::Value one[] = {std::int64_t{1}};
    EXPECT_FALSE(stmt->bind_all(one));
}

TEST_F(Document, FailedTransactionLeavesTheFileAsItWas) {
    auto failed = sqlite::transaction(doc.conn, [&]() -> Result<void> {
        // The second insert repeats the key and fails, so the first must be undone too: the count
        // returns to 0 and the connection is free for the next transaction.
        if (auto ok = doc.conn.exec("INSERT INTO meta (key, value) VALUES ('a', '1')"); !ok) return ok;
        return doc.conn.exec("INSERT INTO meta (key, value) VALUES ('a', '2')");
    });
    EXPECT_FALSE(failed);
    EXPECT_FALSE(doc.conn.in_transaction());
    EXPECT_EQ(scalar("SELECT count(*) FROM meta"), 0);
    auto done = sqlite::transaction(doc.conn, [&]() { return doc.conn.exec("INSERT INTO meta VALUES ('b', '1')"); });
    EXPECT_TRUE(done);
    EXPECT_EQ(scalar("SELECT count(*) FROM meta"), 1);
}

TEST_F(Document, ModifiedFollowsTheChangeCountAndTheMark) {
    store::mark_saved(doc);
    EXPECT_FALSE(store::is_modified(doc));
    EXPECT_EQ(doc.saved_depth, 0u);
    add_row("0612345678");
    EXPECT_TRUE(store::is_modified(doc));
    store::mark_saved(doc);
    EXPECT_FALSE(store::is_modified(doc));
    // The mark alone is enough: nothing was written since mark_saved.
    doc.modified_mark = true;
    EXPECT_TRUE(store::is_modified(doc));
}

TEST_F(Document, VacuumIntoCopiesAndRefusesAFullDestination) {
    i18n::set_english(false);
    add_row("0612345678");
    auto copy = dir / "copy.tolvix";
    ASSERT_TRUE(store::vacuum_into(doc, copy));
    auto reopened = store::open_campaign_connection(copy);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(schema::check_format(*reopened));
    auto count = reopened->prepare("SELECT count(*) FROM recipients");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->integer(0), 1);

    std::ofstream(dir / "taken.tolvix") << "not empty";
    auto refused = store::vacuum_into(doc, dir / "taken.tolvix");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Enregistrement impossible : ")) << refused.error();
    // The byte 0xFF cannot occur in valid UTF-8, so this path gets its own message instead of the
    // database's.
    auto badPath = store::vacuum_into(doc, dir / "bad\xff.tolvix");
    ASSERT_FALSE(badPath);
    EXPECT_EQ(badPath.error(), "Chemin de fichier non pris en charge.");
}

TEST(FileError, WrapsTheDatabaseMessage) {
    i18n::set_english(false);
    EXPECT_EQ(store::file_error("disk I/O error"), "Erreur du fichier de campagne : disk I/O error");
}

}  // namespace
}  // namespace tolvix
