/*
 * Exercises the store's row operations on a real campaign document: insertion, cell edits,
 * deletion, duplication, highlighting, sent marks and cleaning by state. Rows go in through the
 * fixture's add(), the operation under test changes them, and the outcome is read back from the
 * recipients table with scalar() and text(), or from doc.view_row_ids for the view. Several tests
 * also read temp.undolog or replay undo and redo, because the log has to match what the operation
 * did. act() puts an undo step around an operation; a call made without it opens none.
 */
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "store/rows.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix {
namespace {

using Rows = test::SessionFixture;

// Gives distinct numbers, from 0610000000 for i = 0 to 0610000999 for i = 999. The offset keeps
// eight digits after the 06, so no zero padding is needed.
std::vector<RowIn> numbered(int count) {
    std::vector<RowIn> rows;
    for (int i = 0; i < count; ++i) rows.push_back({"06" + std::to_string(10000000 + i), {}});
    return rows;
}

TEST_F(Rows, AnEmptyRowIsAppendedToTheViewEvenWhenTheSearchHidesIt) {
    add({{"0612345678", {}}});
    // The search matches no row, so the view is empty before the insertion and whatever it holds
    // afterwards comes from the append.
    ViewSpec hidden;
    hidden.search = "introuvable";
    ASSERT_TRUE(store::set_view(doc, hidden));
    ASSERT_TRUE(doc.view_row_ids.empty());
    auto ids = add({{"", {}}});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(doc.view_row_ids, ids);
    const std::string id = std::to_string(ids[0]);
    // An empty number is stored as '' with number_ok = 0, whereas a source or a cell that was not
    // given stays NULL.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE id = " + id + " AND phone = '' AND msisdn = '' AND "
                     "number_ok = 0 AND source IS NULL AND c" + std::to_string(column_ids[0]) + " IS NULL"),
              1);
}

TEST_F(Rows, InsertionTrimsTheNumberAndKeepsTheLastValueOfAColumn) {
    auto ids = act("Importer", [&] {
        return store::insert_recipients(
            doc, {{"\u00a0 06 12 34 56 78\t", {{column_ids[0], "premier"}, {999, "perdu"}, {column_ids[0], "second"},
                                               {column_ids[1], ""}}}},
            "Fichier");
    });
    ASSERT_TRUE(ids) << ids.error();
    const std::string c = std::to_string(column_ids[0]), d = std::to_string(column_ids[1]);
    // The spaces inside the phone survive and only msisdn is normalised; the unknown column 999 is
    // dropped without an error. quote() tells '' from NULL, and a bare NULL would turn the whole
    // concatenation into NULL.
    EXPECT_EQ(text("SELECT phone || '|' || msisdn || '|' || source || '|' || c" + c + " || '|' || quote(c" + d +
                   ") FROM recipients"),
              "06 12 34 56 78|33612345678|Fichier|second|''");
}

TEST_F(Rows, LargeInsertionsLogOneRangedDeletion) {
    // An insertion of 1000 rows is still logged row by row; one row more switches to the ranged
    // deletion.
    add(numbered(1000));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), 1000);

    auto ids = add(numbered(1001));
    ASSERT_EQ(ids.size(), 1001u);
    // to_seq is where the first step ends in the log, so the filter leaves only what the second
    // insertion wrote.
    EXPECT_EQ(text("SELECT sql FROM temp.undolog WHERE seq > " + std::to_string(doc.undo_steps.front().to_seq)),
              "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(ids.front()) + " AND " +
                  std::to_string(ids.back()));
    // A single row is logged by its own id again, which shows that the bulk insertion put the
    // per-row trigger back.
    auto one = add({{"0612345678", {}}});
    EXPECT_EQ(text("SELECT sql FROM temp.undolog ORDER BY seq DESC LIMIT 1"),
              "DELETE FROM recipients WHERE id=" + std::to_string(one[0]));
    // From 2002 rows, the first undo takes the single row (2001) and the second takes the 1001
    // rows together (1000). One redo brings those 1001 back.
    undo();
    undo();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 1000);
    redo();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 2001);
}

TEST_F(Rows, AFailedLargeInsertionLeavesNoRowAndTheTriggerBack) {
    add({{"0612345678", {}}});
    const auto view = doc.view_row_ids;
    // Only the ranged deletion contains BETWEEN, so the insertion fails when that entry is logged.
    // It takes more than 1000 rows to get there: a smaller insertion would log row by row and
    // succeed.
    sql("CREATE TEMP TRIGGER log_full BEFORE INSERT ON undolog WHEN new.sql LIKE '%BETWEEN%' BEGIN "
        "SELECT RAISE(ABORT, 'journal plein'); END");
    auto failed = act("Importer", [&] { return store::insert_recipients(doc, numbered(1500), std::nullopt); });
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("journal plein"), std::string::npos) << failed.error();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 1);
    EXPECT_EQ(doc.view_row_ids, view);
    // Without undo_ins, later insertions would go unlogged and could not be undone.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_temp_schema WHERE name = 'undo_ins'"), 1);
}

TEST_F(Rows, EditsOfMissingRowsAndColumnsAreRefused) {
    for (std::string value : {"0612345678", ""}) {
        auto gone = store::update_row(doc, 42, FieldPhone{}, value);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "Ce destinataire n'existe plus.");
    }
    auto ids = add({{"0612345678", {}}});
    auto column = store::update_row(doc, ids[0], FieldColumn{999}, "x");
    ASSERT_FALSE(column);
    EXPECT_EQ(column.error(), "Colonne introuvable.");
    // The same value again still finds the row.
    ASSERT_TRUE(store::update_row(doc, ids[0], FieldPhone{}, "0612345678"));
    ASSERT_TRUE(store::update_row(doc, ids[0], FieldPhone{}, "0612345678"));
    ASSERT_TRUE(store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "x"));
    // Emptying a user column stores NULL rather than '', and text() shows NULL as <null>.
    ASSERT_TRUE(store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, ""));
    EXPECT_EQ(text("SELECT c" + std::to_string(column_ids[0]) + " FROM recipients"), "<null>");
}

TEST_F(Rows, SetCellCountsOnlyTheRowsThatChange) {
    const auto c = column_ids[0];
    auto ids = add({{"1", {{c, "Paris"}}}, {"2", {{c, ""}}}, {"3", {}}, {"4", {{c, "Lyon"}}}});
    struct Case {
        std::string value;
        std::uint64_t changed;
    };
    // The cells start as Paris, '', NULL and Lyon. "Paris" changes the three others, then nothing;
    // "" turns all four into NULL, then finds nothing left to change.
    for (const auto& step : {Case{"Paris", 3}, Case{"Paris", 0}, Case{"", 4}, Case{"", 0}}) {
        auto changed = act("Valeur", [&] { return store::set_cell(doc, TargetAll{}, c, step.value); });
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, step.changed) << step.value;
    }
    // "" is not NULL: setting the empty text turns an empty-text cell into NULL, and counts it.
    ASSERT_TRUE(store::update_row(doc, ids[1], FieldColumn{c}, "x"));
    // The empty text is written by SQL because update_row would store NULL for it. The three other
    // cells are NULL already, hence a count of 1; 99 would mean that the call failed.
    sql("UPDATE recipients SET c" + std::to_string(c) + " = '' WHERE id = " + std::to_string(ids[1]));
    EXPECT_EQ(store::set_cell(doc, TargetAll{}, c, "").value_or(99), 1u);
    auto missing = store::set_cell(doc, TargetAll{}, 999, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Colonne introuvable.");
}

TEST_F(Rows, DeletionCountsDistinctIdsAndLeavesTheViewInOrder) {
    auto ids = add(numbered(5));
    // The count is of distinct ids asked for, not of rows removed: ids[3] given twice counts once
    // and 9999 counts although it has no row, so 2 is returned while one row goes.
    auto deleted = act("Supprimer", [&] { return store::delete_rows(doc, TargetIds{{ids[3], ids[3], 9999}}); });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 2u);
    EXPECT_EQ(doc.view_row_ids, (std::vector<std::int64_t>{ids[0], ids[1], ids[2], ids[4]}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 4);
}

TEST_F(Rows, CopiesKeepNumbersHighlightAndCellsButNotMarks) {
    const auto c = column_ids[0];
    auto ids = add({{"0612345678", {{c, "Ann"}}}});
    sql("UPDATE recipients SET highlight = 4, sent_marked_at = 'x', block_reason = 'blacklist', source = 'Fichier'");
    // Unlike in a deletion, the id without a row adds nothing to the result: two ids asked for,
    // one copy made.
    auto copies = act("Dupliquer", [&] { return store::duplicate_rows(doc, TargetIds{{ids[0], 9999}}); });
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 1u);
    EXPECT_EQ(doc.view_row_ids.back(), (*copies)[0]);
    const std::string copy = std::to_string((*copies)[0]);
    // Read in order: msisdn 33612345678, highlight 4, source, cell, then the two marks. The marks
    // go through quote() since a NULL operand would make the whole text NULL.
    EXPECT_EQ(text("SELECT msisdn || highlight || source || c" + std::to_string(c) +
                   " || quote(sent_marked_at) || quote(block_reason) FROM recipients WHERE id = " + copy),
              "336123456784FichierAnnNULLNULL");
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT token) FROM recipients"), 2);
}

TEST_F(Rows, HighlightChecksTheCodeAndLeavesTheChangeTimeAlone) {
    auto ids = add(numbered(2));
    sql("UPDATE recipients SET updated_at = 'before'");
    // 0 and 11 lie just outside the accepted codes; 10, used below, is the highest one accepted.
    for (std::int64_t bad : {0, 11}) {
        auto refused = store::highlight_rows(doc, TargetAll{}, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Couleur de surlignage inconnue.");
    }
    EXPECT_EQ(store::highlight_rows(doc, TargetAll{}, 10).value_or(0), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE highlight = 10 AND updated_at = 'before'"), 2);
    // nullopt clears the highlight. The result counts the ids given, 9999 included, so it is 3 for
    // the two rows that exist.
    EXPECT_EQ(store::highlight_rows(doc, TargetIds{{ids[0], ids[1], 9999}}, std::nullopt).value_or(0), 3u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE highlight IS NULL"), 2);
}

TEST_F(Rows, SentMarksTouchOnlyRowsThatChangeState) {
    auto ids = add(numbered(2));
    EXPECT_EQ(store::set_sent_marks(doc, TargetIds{{ids[0]}}, true).value_or(9), 1u);
    // ids[0] is marked already, so only ids[1] changes.
    EXPECT_EQ(store::set_sent_marks(doc, TargetAll{}, true).value_or(9), 1u);
    // A row accepted by a real sending counts as sent until the mark is cleared.
    sql("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES ('real', 'c', 'done', "
        "'2025-01-01T10:00:00.000Z', 1)");
    auto tokens = store::token_of(doc, {ids[1], ids[0]});
    ASSERT_TRUE(tokens);
    // Sending id 1 relies on the row just inserted being the first in a new campaign. The same
    // token is given twice, and the first result, "ok", is the one read back.
    ASSERT_TRUE(store::insert_sending_recipients(doc, 1, {{(*tokens)[0], "p", "ok", std::nullopt, 1.0},
                                                          {(*tokens)[0], "p", "invalid", "again", std::nullopt}}));
    EXPECT_EQ(text("SELECT result FROM sending_recipients"), "ok");
    EXPECT_EQ(store::set_sent_marks(doc, TargetAll{}, false).value_or(9), 2u);
    // Clearing also sets sent_reset, on both rows, so that the accepted sending recorded above
    // does not keep its row counted as sent.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NULL AND sent_reset = 1"), 2);
    // The unknown token is skipped without an error, and a second call finds the row marked and
    // changes nothing.
    EXPECT_EQ(store::mark_tokens_sent(doc, {(*tokens)[1], "inconnu"}).value_or(9), 1u);
    EXPECT_EQ(store::mark_tokens_sent(doc, {(*tokens)[1]}).value_or(9), 0u);
}

TEST_F(Rows, CleaningByStateDeletesThatStateOnly) {
    add({{"0612345678", {}}, {"0698765432", {}}, {"pas un numéro", {}}});
    // An unknown state matches no row and is not an error.
    auto none = store::delete_rows_in_state(doc, "pas un état");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    auto ok = act("Nettoyer", [&] { return store::delete_rows_in_state(doc, "ok"); });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, 2u);
    EXPECT_EQ(doc.view_row_ids.size(), 1u);
    undo();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 3);
}

}  // namespace
}  // namespace tolvix
