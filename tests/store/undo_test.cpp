/*
 * Checks that each change to a campaign can be undone and redone exactly, however many rows it
 * touches. A change runs as a labelled step; temporary triggers, a log and side tables keep what
 * is needed to reverse it, and undoing moves the step to the redo side. Most tests dump the list
 * before and after a step, then compare the dumps while going back and forth. Others check what
 * ends the history, what stays out of it, how the saved point follows it, and that a refused or
 * failed operation leaves it usable.
 */
#include <gtest/gtest.h>

#include <functional>

#include "session_fixture.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/loading.h"
#include "store/new_campaign.h"
#include "store/replace.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/undo/undo.h"

namespace tolvix {
namespace {

using Undo = test::SessionFixture;

TEST_F(Undo, DeletedRowsComeBackWholeAndRedoDeletesThemAgain) {
    // The four rows cover a national number, an international one, a quote in a cell, and an empty
    // phone.
    auto ids = add({{"0612345678", {{column_ids[0], "Ann"}}}, {"+33698765432", {{column_ids[1], "l'Isle"}}},
                    {"", {}}, {"0611111111", {}}});
    // Written before the dump, so the restored row has to carry these columns as well as its phone
    // and cells.
    sql("UPDATE recipients SET highlight = 3, block_reason = 'blacklist', block_seen_at = 'then' WHERE id = " +
        std::to_string(ids[1]));
    const std::string before = dump();
    auto deleted = act("Supprimer", [&] { return store::delete_rows(doc, TargetIds{{ids[0], ids[1], ids[2]}}); });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 1);

    EXPECT_EQ(undo(), "Supprimer");
    EXPECT_EQ(dump(), before);
    // The view is brought up to date along with the table, so callers need not reload it after an
    // undo.
    EXPECT_EQ(doc.view_row_ids.size(), 4u);
    // The pair holds the label to undo first and the label to redo second.
    EXPECT_EQ(undo::current_labels(doc).second, "Supprimer");

    EXPECT_EQ(redo(), "Supprimer");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 1);
    EXPECT_EQ(doc.view_row_ids, (std::vector<std::int64_t>{ids[3]}));
}

// Steps over more rows than one replayed statement takes, with the values a logged text must carry back
// intact, each undone, redone and undone again.
TEST_F(Undo, LargeStepsOfEveryKindComeBackExactly) {
    const std::string a = "c" + std::to_string(column_ids[0]), b = "c" + std::to_string(column_ids[1]);
    // These values would break a log that quoted badly: quotes, commas, an equals sign, a line
    // break, the word NULL as text, a negative number, and an empty text that must not turn into
    // NULL.
    const std::vector<std::string> cells = {"l'Isle", "a','b", "NULL", "-12", "", "ligne\nsuivante", "été, 'ok'", "x=1,y=2"};
    std::vector<RowIn> rows;
    for (int i = 0; i < 700; ++i) {
        RowIn row{i % 9 == 0 ? "" : "06" + std::to_string(10000000 + i), {}};
        // Skipping every fifth and every third cell gives the rows different sets of filled
        // columns. Row 15 has neither cell, row 5 only the second.
        if (i % 5 != 0) row.values.emplace_back(column_ids[0], cells[i % cells.size()]);
        if (i % 3 != 0) row.values.emplace_back(column_ids[1], std::to_string(i));
        rows.push_back(std::move(row));
    }
    add(rows);
    // The text is captured by copy because the returned function runs after this call's parameter
    // is gone. The statements of one text all belong to a single step.
    auto run = [&](const std::string& text) { return [this, text] { return doc.conn.exec(text); }; };
    // The steps run on each other's results, since each one ends redone. The deletion therefore
    // leaves an empty list, and the import after it fills that list.
    const std::pair<std::string, std::function<Result<void>()>> steps[] = {
        {"each row twice", run("UPDATE recipients SET " + a + " = " + a + " || 'x'; UPDATE recipients SET " + a +
                               " = 'deux' WHERE id % 7 = 0")},
        {"different columns per row",
         run("UPDATE recipients SET " + a + " = CASE WHEN id % 2 = 0 THEN 'pair' ELSE " + a + " END, " + b +
             " = CASE WHEN id % 3 = 0 THEN NULL ELSE " + b + " END")},
        {"integers and NULLs", run("UPDATE recipients SET highlight = CASE WHEN id % 2 = 1 THEN 3 ELSE NULL END, "
                                   "sent_reset = -5, number_ok = 1 - number_ok")},
        {"inserted, changed, deleted",
         run("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at, " + a +
             ") SELECT token || 'n', phone, msisdn, country, number_ok, created_at, updated_at, " + a +
             " FROM recipients WHERE id <= 300; UPDATE recipients SET " + b + " = 'vu' WHERE id % 4 = 0; DELETE FROM "
             "recipients WHERE id % 6 = 1")},
        {"every row deleted", [&]() -> Result<void> {
             if (auto done = store::delete_rows(doc, TargetAll{}); !done) return Error(done.error());
             return {};
         }},
        {"imported, then changed", [&]() -> Result<void> {
             if (auto ids = store::insert_recipients(doc, rows, std::nullopt); !ids) return Error(ids.error());
             return doc.conn.exec("UPDATE recipients SET " + b + " = 'importé' WHERE id % 2 = 0");
         }},
    };
    // The values of deleted rows are kept beside the log, one kept row per restoring entry, under its seq.
    auto kept_rows_match_log = [&] {
        // Equal numbers, together with no kept row outside the log, rule out both a restoring
        // entry that lost its values and values left behind by an entry that is gone.
        return scalar("SELECT COUNT(*) FROM temp.undorows") ==
                   scalar("SELECT COUNT(*) FROM temp.undolog WHERE sql LIKE 'RESTORE %'") &&
               scalar("SELECT COUNT(*) FROM temp.undorows WHERE rowid NOT IN (SELECT seq FROM temp.undolog)") == 0;
    };
    for (const auto& [label, step] : steps) {
        const std::string before = dump();
        auto done = act(label, step);
        ASSERT_TRUE(done) << label << ": " << done.error();
        const std::string after = dump();
        // Without a real change, the comparisons below would prove nothing.
        ASSERT_NE(after, before) << label;
        // The second round replays entries that were themselves written by the first undo and
        // redo, not by the original change.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(undo(), label);
            EXPECT_EQ(dump(), before) << label;
            EXPECT_TRUE(kept_rows_match_log()) << label;
            EXPECT_EQ(redo(), label);
            EXPECT_EQ(dump(), after) << label;
            EXPECT_TRUE(kept_rows_match_log()) << label;
        }
    }
}

// More deleted rows than one restoring statement takes: the rows come back through several of them.
TEST_F(Undo, DeletingEveryRowOfALargeListComesBackExactly) {
    std::vector<RowIn> rows;
    // Odd rows hold a quote and even ones a text that looks like a negative integer, such as -2.
    for (int i = 0; i < 20'000; ++i)
        rows.push_back({"06" + std::to_string(10'000'000 + i), {{column_ids[0], i % 2 ? "l'Isle" : std::to_string(-i)}}});
    add(rows);
    const std::string before = dump();
    ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }));
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 0);
    // Each round ends with the deletion redone, so the second one starts again from an empty list.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(undo(), "Supprimer");
        EXPECT_EQ(dump(), before);
        EXPECT_EQ(redo(), "Supprimer");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 0);
    }
}

// A target that names every row, in whatever form, deletes them all at once; one that misses a row keeps it.
// The ids have gaps, left by rows deleted before.
TEST_F(Undo, EveryRowGoesAndComesBackHoweverTheTargetNamesThem) {
    std::vector<RowIn> rows;
    for (int i = 0; i < 8; ++i) rows.push_back({"06" + std::to_string(30000000 + i), {{column_ids[0], "r" + std::to_string(i)}}});
    auto ids = add(rows);
    // Deleting the third and sixth rows leaves six, with gaps between their ids.
    ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetIds{{ids[2], ids[5]}}); }));
    const std::vector<std::int64_t> left{ids[0], ids[1], ids[3], ids[4], ids[6], ids[7]};
    // kept lists the ids that must remain, in view order, once the target has been deleted.
    struct Case {
        std::string what;
        Target target;
        std::vector<std::int64_t> kept;
    };
    // The number of ids given proves nothing about the target. The two lists of seven each cover
    // the six rows present: one repeats ids[0], the other includes ids[2], which is already gone.
    // Only the cases of five ids leave a row.
    const std::vector<Case> cases{
        {"all", TargetAll{}, {}},
        {"the view", TargetView{}, {}},
        {"every id, out of order and twice", TargetIds{{ids[7], ids[0], ids[4], ids[3], ids[1], ids[6], ids[0]}}, {}},
        {"every id and one gone before", TargetIds{{ids[0], ids[1], ids[2], ids[3], ids[4], ids[6], ids[7]}}, {}},
        {"all but the first", TargetIds{{ids[1], ids[3], ids[4], ids[6], ids[7]}}, {ids[0]}},
        {"all but the last", TargetIds{{ids[0], ids[1], ids[3], ids[4], ids[6]}}, {ids[7]}},
        {"all but one inside", TargetIds{{ids[0], ids[1], ids[3], ids[6], ids[7]}}, {ids[4]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = dump();
        auto deleted = act("Tout supprimer", [&] { return store::delete_rows(doc, c.target); });
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(doc.view_row_ids, c.kept);
        const std::string after = dump();
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), static_cast<std::int64_t>(c.kept.size()));
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(undo(), "Tout supprimer");
            EXPECT_EQ(dump(), before);
            EXPECT_EQ(doc.view_row_ids, left);
            EXPECT_EQ(redo(), "Tout supprimer");
            EXPECT_EQ(dump(), after);
        }
        // This last undo brings the six rows back for the next case.
        EXPECT_EQ(undo(), "Tout supprimer");
        // The rows set aside go with the entry that kept them.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.sqlite_schema WHERE name LIKE 'undo_set_%'"), 0);
    }
}

// Ids far apart, near either end of the integers: every row still goes and comes back exactly.
TEST_F(Undo, EveryRowDeletedComesBackWhateverItsIds) {
    // The distance between ids can itself overflow. From -9223372036854775807 to the other row's
    // id 2 it is 9223372036854775809, more than a signed 64-bit integer holds, so a range cannot
    // be judged by plain subtraction.
    for (const std::string extreme : {"1099511627776", "9223372036854775806", "-9223372036854775807", "-3"}) {
        SCOPED_TRACE(extreme);
        ASSERT_TRUE(act("Ajouter", [&] {
            // The rows of the previous pass go in the same step that inserts the new pair, so
            // undoing and redoing the deletion works on exactly two rows.
            return doc.conn.exec("DELETE FROM recipients; INSERT INTO recipients (id, token, phone, msisdn, country, "
                                 "number_ok, created_at, updated_at) VALUES (" + extreme +
                                 ", 'dfar', 'x', 'x', 'FR', 0, 'a', 'b'), (2, 'dnear', 'y', 'y', 'FR', 0, 'a', 'b')");
        }));
        const std::string before = dump();
        ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }));
        EXPECT_EQ(dump(), "");
        EXPECT_EQ(undo(), "Supprimer");
        EXPECT_EQ(dump(), before);
        EXPECT_EQ(redo(), "Supprimer");
        EXPECT_EQ(dump(), "");
        // Undone once more so that the next id starts from a filled list.
        EXPECT_EQ(undo(), "Supprimer");
        EXPECT_EQ(dump(), before);
    }
}

// Rows put back into an empty list by a redo are taken again, and given back again, whole.
TEST_F(Undo, AnImportIntoAnEmptyListGoesAndComesBackAsOften) {
    std::vector<RowIn> rows;
    for (int i = 0; i < 300; ++i) rows.push_back({"06" + std::to_string(40000000 + i), {{column_ids[1], "v" + std::to_string(i)}}});
    add(rows);
    const std::string imported = dump();
    // Each redo has to set up the next undo in full, so the import is taken back three times
    // rather than once.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(undo(), "Ajouter");
        EXPECT_EQ(dump(), "");
        EXPECT_TRUE(doc.view_row_ids.empty());
        EXPECT_EQ(redo(), "Ajouter");
        EXPECT_EQ(dump(), imported);
        EXPECT_EQ(doc.view_row_ids.size(), 300u);
    }
    // Then one row edited: its step and the import's each come back in turn.
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, doc.view_row_ids[7], FieldColumn{column_ids[1]}, "changé"); }));
    const std::string edited = dump();
    // Steps come back newest first, so the edit has to go before the import that made its row.
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(redo(), "Ajouter");
    EXPECT_EQ(redo(), "Modifier");
    EXPECT_EQ(dump(), edited);
}

// Every value with its type, so that a text '5' put back as the integer 5 shows.
std::string typed_dump(store::CampaignDoc& doc) {
    // hex() alone cannot tell types apart: the text 5 and the integer 5 both give 35. With
    // typeof() in front they read text:35 and integer:35, and NULL differs from an empty text.
    // hex() also shows the bytes after a NUL character.
    std::string select;
    // The names come from the table itself, so user columns are compared along with the fixed
    // ones.
    auto names = doc.conn.prepare("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
    EXPECT_TRUE(names);
    while (names && *names->step()) {
        // The conditional only decides whether a separator is added first. Both branches yield
        // select itself, to which the column is then appended.
        const std::string name = names->text(0);
        (select.empty() ? select : select += " || '|' || ") += "typeof(" + name + ") || ':' || hex(" + name + ")";
    }
    std::string out;
    auto rows = doc.conn.prepare("SELECT " + select + " FROM recipients ORDER BY id");
    EXPECT_TRUE(rows) << rows.error();
    while (rows && *rows->step()) out += rows->text(0) + "\n";
    return out;
}

// More rows than a bulk write's threshold, with the values a copy must carry back intact.
std::vector<RowIn> bulk_rows(const std::vector<std::int64_t>& columns, int count, int salt) {
    // The NUL is added as a character because a string built from a literal would end at it.
    const std::string nul = std::string("valeur") + '\0' + "nulle";
    std::vector<RowIn> rows;
    for (int i = 0; i < count; ++i) {
        // The salt shifts the numbers so that two imports need not overlap: row 1 is 0620000001
        // with salt 0 and 0621000001 with salt 1,000,000. One row in 97 has no usable number.
        RowIn row{i % 97 == 0 ? "pas un numéro" : "06" + std::to_string(20'000'000 + salt + i), {}};
        // Rows without this cell and rows with a NUL in it are mixed in, so a copy must keep NULL,
        // plain text and embedded NULs apart.
        if (i % 11 != 0) row.values.emplace_back(columns[0], i % 13 == 0 ? nul : "valeur l'" + std::to_string(i));
        if (i % 3 != 0) row.values.emplace_back(columns[1], std::to_string(i % 7));
        rows.push_back(std::move(row));
    }
    return rows;
}

// An import past the bulk threshold goes in one statement on undo and comes back on redo, into an empty list and
// beside the rows already there, as often as asked, and the steps around it still replay in their order.
TEST_F(Undo, ABulkImportGoesAndComesBackWholeIntoAnyList) {
    const auto first = bulk_rows(column_ids, 6000, 0);
    const std::string empty = typed_dump(doc);
    ASSERT_TRUE(act("Ajouter", [&]() -> Result<void> {
        // The update belongs to the same step as the import, so the redo must bring the rows back
        // with these marks, not just as they were inserted.
        if (auto ids = store::insert_recipients(doc, first, std::nullopt); !ids) return Error(ids.error());
        return doc.conn.exec("UPDATE recipients SET highlight = 2, block_reason = 'blacklist', block_seen_at = 'then' "
                             "WHERE id % 5 = 0");
    }));
    const std::string imported = typed_dump(doc);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(undo(), "Ajouter");
        EXPECT_EQ(typed_dump(doc), empty);
        EXPECT_EQ(redo(), "Ajouter");
        EXPECT_EQ(typed_dump(doc), imported);
    }
    // The list now holds the first import, so the undo has to take out 9,000 rows and leave the
    // other 6,000 untouched.
    const auto second = bulk_rows(column_ids, 9000, 1'000'000);
    const auto ids = add(second);
    ASSERT_EQ(ids.size(), second.size());
    const std::string both = typed_dump(doc);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(undo(), "Ajouter");
        EXPECT_EQ(typed_dump(doc), imported);
        // The rows go kept whole in one table, not one kept row each.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undorows"), 0);
        EXPECT_EQ(doc.view_row_ids.size(), first.size());
        EXPECT_EQ(redo(), "Ajouter");
        EXPECT_EQ(typed_dump(doc), both);
        EXPECT_EQ(doc.view_row_ids.size(), first.size() + second.size());
    }
    // Small steps on rows of either import, then everything back and forth in order.
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[17], FieldColumn{column_ids[0]}, "changé"); }));
    const std::string edited = typed_dump(doc);
    ASSERT_TRUE(act("Supprimer", [&]() -> Result<void> {
        if (auto gone = store::delete_rows(doc, TargetIds{{ids[3], ids[4000], doc.view_row_ids[10]}}); !gone)
            return Error(gone.error());
        return {};
    }));
    const std::string deleted = typed_dump(doc);
    // The four steps are undone in reverse and redone in order, with a dump compared wherever one
    // was taken. The two small edits change rows of a bulk import, so they replay correctly only
    // if its rows are present again.
    EXPECT_EQ(undo(), "Supprimer");
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(typed_dump(doc), imported);
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(typed_dump(doc), empty);
    EXPECT_EQ(redo(), "Ajouter");
    EXPECT_EQ(redo(), "Ajouter");
    EXPECT_EQ(typed_dump(doc), both);
    EXPECT_EQ(redo(), "Modifier");
    EXPECT_EQ(typed_dump(doc), edited);
    EXPECT_EQ(redo(), "Supprimer");
    EXPECT_EQ(typed_dump(doc), deleted);
    // A new step drops the redo stack's tables, then a change outside any step the rest.
    EXPECT_EQ(undo(), "Supprimer");
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(undo(), "Ajouter");
    // The second import is undone, so the row just before its first id is the last row of the
    // first import and still exists.
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0] - 1, FieldColumn{column_ids[1]}, "x"); }));
    // A change made outside any step ends the history, which frees the tables the remaining steps
    // still held.
    plain([&] { return doc.conn.exec("UPDATE recipients SET sent_reset = 1 WHERE id = " + std::to_string(ids[0] - 1)); });
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.sqlite_schema WHERE name LIKE 'undo_set_%'"), 0);
}

// A replace past the bulk threshold keeps its old values beside one entry per field; each form of it (a column,
// the phone and the numbers it makes, every field at once, cells emptied) comes back exactly, with the counts, and
// is redone exactly, also with a smaller step after it.
TEST_F(Undo, ABulkReplaceComesBackExactlyInEveryForm) {
    add(bulk_rows(column_ids, 6000, 0));
    plain([&] {
        return doc.conn.exec("UPDATE recipients SET highlight = 4, c" + std::to_string(column_ids[1]) +
                             " = 12 WHERE id % 9 = 0");
    });
    // Builds one replace request. Without a field it applies to every field, and whole restricts
    // it to cells equal to the searched text.
    auto spec = [](std::optional<Field> field, std::string find, std::string replace, bool whole = false) {
        Replace out;
        out.field = std::move(field);
        out.find = std::move(find);
        out.replace = std::move(replace);
        out.wholeCell = whole;
        return out;
    };
    struct Case {
        std::string what;
        Replace spec;
    };
    // The cases build on one another, since each ends with its changes in place. The first
    // searches in capitals for text stored in small letters, so it finds something only if case is
    // ignored. In the second, 0620000001 becomes +3375000001, and the columns derived from the
    // phone have to follow.
    const Case cases[] = {
        {"a column", spec(FieldColumn{column_ids[0]}, "VALEUR", "v")},
        {"the phone", spec(FieldPhone{}, "0620", "+3375")},
        {"every field", spec(std::nullopt, "1", "un")},
        {"cells emptied", spec(FieldColumn{column_ids[1]}, "3", "", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = typed_dump(doc);
        auto counts_before = store::count_states(doc);
        ASSERT_TRUE(counts_before);
        // Taken before the replace, because only growth matters: the bulk form must not add a kept
        // row for each changed one.
        const std::int64_t kept_rows = scalar("SELECT COUNT(*) FROM temp.undoold");
        // The step returns only success or failure, so the count is carried out through this
        // variable.
        std::optional<ReplaceCount> counted;
        ASSERT_TRUE(act("Remplacer", [&]() -> Result<void> {
            auto done = store::replace_in_cells(doc, TargetAll{}, c.spec, true);
            if (!done) return Error(done.error());
            counted = *done;
            return {};
        }));
        // A replace that found nothing would make the comparisons below meaningless.
        ASSERT_GT(counted->rows, 0u);
        const std::string after = typed_dump(doc);
        auto counts_after = store::count_states(doc);
        ASSERT_TRUE(counts_after);
        // The old values are kept beside one entry per field, not one kept row each.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undoold"), kept_rows);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(undo(), "Remplacer");
            EXPECT_EQ(typed_dump(doc), before);
            // The counts are compared as well as the rows, because a replaced phone can change
            // which rows are invalid or duplicates.
            EXPECT_EQ(store::count_states(doc), counts_before);
            EXPECT_EQ(redo(), "Remplacer");
            EXPECT_EQ(typed_dump(doc), after);
            EXPECT_EQ(store::count_states(doc), counts_after);
        }
        // An ordinary one-row step on top of the bulk one: both kinds must replay in order from
        // the same history.
        ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, doc.view_row_ids[5], FieldPhone{}, "0699999999"); }));
        const std::string edited = typed_dump(doc);
        EXPECT_EQ(undo(), "Modifier");
        EXPECT_EQ(undo(), "Remplacer");
        EXPECT_EQ(typed_dump(doc), before);
        EXPECT_EQ(redo(), "Remplacer");
        EXPECT_EQ(redo(), "Modifier");
        EXPECT_EQ(typed_dump(doc), edited);
    }
}

// A bulk replace saved, undone and redone: the saved point follows it, and the file reopened holds what was saved.
TEST_F(Undo, ABulkReplaceSavedUndoneAndRedoneReopensAsSaved) {
    add(bulk_rows(column_ids, 6000, 0));
    Replace spec;
    spec.field = FieldColumn{column_ids[0]};
    // A cell such as valeur l'12 becomes valeur le 12. Cells holding the NUL text have no match
    // and must stay as they are.
    spec.find = "l'";
    spec.replace = "le ";
    const std::string before = typed_dump(doc);
    ASSERT_TRUE(act("Remplacer", [&]() -> Result<void> {
        if (auto done = store::replace_in_cells(doc, TargetAll{}, spec, true); !done) return Error(done.error());
        return {};
    }));
    const std::string replaced = typed_dump(doc);
    const auto path = dir / "remplacé.tolvix";
    auto saved = files::save_document(doc, path);
    ASSERT_TRUE(saved) << saved.error();
    // The save marks the state after the replace as the saved one.
    EXPECT_FALSE(store::is_modified(doc));
    EXPECT_EQ(undo(), "Remplacer");
    EXPECT_TRUE(store::is_modified(doc));
    EXPECT_EQ(typed_dump(doc), before);
    EXPECT_EQ(redo(), "Remplacer");
    // Redoing reaches the saved state again, so the document counts as unmodified without a second
    // save.
    EXPECT_FALSE(store::is_modified(doc));
    EXPECT_EQ(typed_dump(doc), replaced);
    // The document is closed before the saved file is opened in another folder, so what is read
    // next can only come from that file.
    files::close_document(std::move(doc));
    auto reopened = files::open_document(dir / "reopened", path);
    ASSERT_TRUE(reopened) << reopened.error();
    // The reopened document takes the place of the closed one, so the dump reads it through the
    // fixture as before.
    doc = std::move(*reopened);
    EXPECT_EQ(typed_dump(doc), replaced);
}

// A redo dropped by a step that changed only a setting leaves the log's newest entries below the step's start:
// the deletion of every row that follows is still wholly its own step.
TEST_F(Undo, EveryRowDeletedAfterARedoWasDroppedIsItsOwnStep) {
    auto ids = add({{"0612345678", {{column_ids[0], "Ann"}}}, {"0698765432", {}}});
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "Anne"); }));
    // Leaves one step to redo, which the next step will drop.
    EXPECT_EQ(undo(), "Modifier");
    ASSERT_TRUE(act("Source", [&]() -> Result<void> {
        // The setting is noted before it is written, while its earlier state can still be read.
        // The step touches no recipient.
        if (auto noted = undo::note_setting(doc, "source"); !noted) return noted;
        return doc.conn.exec("INSERT INTO settings (key, value) VALUES ('source', '\"liste\"')");
    }));
    const std::string before = dump();
    ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }));
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(undo(), "Supprimer");
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(undo(), "Source");
    // The dump covers the recipients only, so undoing the setting must leave it as it was.
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(redo(), "Source");
    EXPECT_EQ(redo(), "Supprimer");
    EXPECT_EQ(dump(), "");
    // A change outside any step ends the history, and the rows kept for it go.
    plain([&] { return doc.conn.exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, "
                                     "updated_at) VALUES ('dhors', 'x', 'x', 'FR', 0, 'a', 'b')"); });
    // No label to undo is left after the insertion made outside a step.
    EXPECT_FALSE(undo::current_labels(doc).first);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.sqlite_schema WHERE name LIKE 'undo_set_%'"), 0);
}

// A text goes back byte for byte through every kind of step, also past a NUL character.
TEST_F(Undo, TextsHoldingANulCharacterComeBackWhole) {
    // Text follows the NUL in both values, so a copy that stopped at it would lose the end and
    // fail the comparison.
    const std::string nul = std::string("avant") + '\0' + "après";
    const std::string other = std::string("autre") + '\0' + "fin";
    auto ids = add({{"0612345678", {{column_ids[0], nul}, {column_ids[1], "x"}}}, {"0698765432", {{column_ids[0], "sans"}}}});
    Replace spec;
    spec.field = FieldColumn{column_ids[0]};
    // Only the part before the NUL is replaced. What follows it has to survive the replace as well
    // as its undo.
    spec.find = "avant";
    spec.replace = "AVANT";
    const std::pair<std::string, std::function<Result<void>()>> steps[] = {
        {"edit of the cell", [&] { return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "simple"); }},
        {"edit to such a text", [&] { return store::update_row(doc, ids[1], FieldColumn{column_ids[0]}, other); }},
        {"value over every row", [&]() -> Result<void> {
             // Puts such a text in each row at once, in a column where the first row held a plain
             // value and the second none.
             if (auto set = store::set_cell(doc, TargetAll{}, column_ids[1], nul); !set) return Error(set.error());
             return {};
         }},
        {"replace inside the cell", [&]() -> Result<void> {
             if (auto done = store::replace_in_cells(doc, TargetAll{}, spec, true); !done) return Error(done.error());
             return {};
         }},
        {"deletion", [&]() -> Result<void> {
             if (auto done = store::delete_rows(doc, TargetAll{}); !done) return Error(done.error());
             return {};
         }},
    };
    // Each step ends undone, so they all start from the same two rows.
    for (const auto& [label, step] : steps) {
        const std::string before = dump();
        // Makes sure the list really holds the NUL text, whole, before the step is tried.
        ASSERT_NE(before.find(nul), std::string::npos) << label;
        auto done = act(label, step);
        ASSERT_TRUE(done) << label << ": " << done.error();
        const std::string after = dump();
        ASSERT_NE(after, before) << label;
        EXPECT_EQ(undo(), label);
        EXPECT_EQ(dump(), before) << label;
        EXPECT_EQ(redo(), label);
        EXPECT_EQ(dump(), after) << label;
        EXPECT_EQ(undo(), label);
        EXPECT_EQ(dump(), before) << label;
    }
}

// An import's new columns belong to its step: undone, the step takes its rows and then its columns; redone, the
// columns come back first, as they were when undone, and the rows fill them again. The steps before stay.
TEST_F(Undo, AStepTakesBackTheColumnsItCreated) {
    // This earlier step must still be there to undo after the import has been taken back.
    add({{"0612345678", {{column_ids[0], "Avant"}}}});
    // Puts the table's real columns, their descriptions and the rows into one text, so a column
    // that came back in only one of the two places shows up.
    auto shape = [&] {
        // A NULL width would make the whole joined text NULL, and group_concat would leave that
        // column out; COALESCE writes a dash instead.
        return text("SELECT group_concat(name, ',') FROM pragma_table_info('recipients')") + "#" +
               text("SELECT group_concat(id || ':' || label || ':' || position || ':' || COALESCE(width, '-'), ',') "
                    "FROM columns") + "#" + dump();
    };
    const std::string before = shape();
    std::vector<ColumnRec> made;
    // The second pass imports no rows, so the new columns alone must be enough to make a step.
    for (int rows : {2, 0}) {
        auto done = act("l'import", [&]() -> Result<void> {
            // joins_step makes the columns part of the open step. Added on their own, as in the
            // test of what ends the history, they would clear it.
            auto columns = store::add_columns(doc, {"Code", "Remarque"}, store::ColumnsUndo::joins_step);
            if (!columns) return Error(columns.error());
            made = *columns;
            std::vector<RowIn> in(static_cast<std::size_t>(rows),
                                  RowIn{"0698765432", {{made[0].id, "A1"}, {made[1].id, "vip"}, {column_ids[0], "n"}}});
            if (auto ids = store::insert_recipients(doc, in, std::nullopt); !ids) return Error(ids.error());
            return {};
        });
        ASSERT_TRUE(done) << done.error();
        // The width is set after the step has closed and does not end the history. The redo must
        // still bring the column back 120 wide, as it was when undone.
        ASSERT_TRUE(store::set_column_width(doc, made[0].id, 120));
        const std::string after = shape();
        ASSERT_NE(after, before) << rows;
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(undo(), "l'import") << rows;
            EXPECT_EQ(shape(), before) << rows;
            EXPECT_EQ(undo::current_labels(doc).first, "Ajouter") << rows;
            EXPECT_EQ(redo(), "l'import") << rows;
            EXPECT_EQ(shape(), after) << rows;
        }
        // A step after it sees the new columns logged like the others.
        ASSERT_TRUE(act("Modifier", [&] { return store::set_cell(doc, TargetAll{}, made[1].id, "changé"); }));
        EXPECT_EQ(undo(), "Modifier");
        EXPECT_EQ(shape(), after);
        EXPECT_EQ(undo(), "l'import");
        // The import is left undone, which the checks after the loop rely on: its last form,
        // without rows, is still waiting to be redone.
        EXPECT_EQ(shape(), before);
    }
    // A label another column took meanwhile keeps the step to redo and says why.
    ASSERT_TRUE(store::rename_column(doc, column_ids[1], "Code"));
    const std::string renamed = shape();
    // The second argument chooses the direction: true redoes and false undoes.
    auto refused = undo::undo_redo(doc, true);
    ASSERT_FALSE(refused);
    // The refusal must be the same message a user gets when typing a label already in use.
    EXPECT_EQ(refused.error(), store::check_column_label(doc, "Code", std::nullopt).error());
    EXPECT_EQ(shape(), renamed);
    EXPECT_EQ(undo::current_labels(doc).second, "l'import");
    // Once the label is free again, the same redo goes through, so the refusal used up nothing.
    ASSERT_TRUE(store::rename_column(doc, column_ids[1], "Ville"));
    EXPECT_EQ(redo(), "l'import");
    EXPECT_EQ(text("SELECT group_concat(label, ',') FROM columns"), "Nom,Ville,Code,Remarque");
}

TEST_F(Undo, ChangesOfNothingOrOfBlockMarksOnlyMakeNoStep) {
    auto ids = add({{"0612345678", {}}});
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0], FieldPhone{}, "0622222222"); }));
    // Leaves a step to redo, so the test also sees whether an empty step would wrongly drop it.
    ASSERT_EQ(undo(), "Modifier");
    const auto steps = doc.undo_steps.size();
    // The cell has no value yet, so emptying it changes nothing.
    act("Valeur", [&] { return store::set_cell(doc, TargetAll{}, column_ids[0], ""); });
    // This does change a row, but only in its block marks, which do not count as an edit by the
    // user.
    act("Listes", [&] {
        return doc.conn.exec("UPDATE recipients SET block_reason = 'bouncelist', block_seen_at = 'now'");
    });
    EXPECT_EQ(doc.undo_steps.size(), steps);
    EXPECT_EQ(undo::current_labels(doc).second, "Modifier");
}

TEST_F(Undo, KeepsTheLastHundredSteps) {
    auto ids = add({{"0612345678", {}}});
    // With the insertion, this makes 102 steps, two more than are kept.
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(act("Modifier " + std::to_string(i),
                        [&] { return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, std::to_string(i)); }));
    // Undoing down to the limit reverses the edits that wrote 100 to 1, which leaves the value 0
    // in the cell.
    int undone = 0;
    while (undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // The insertion and the first edit fell out: the cell keeps the first edit's value.
    EXPECT_EQ(text("SELECT c" + std::to_string(column_ids[0]) + " FROM recipients"), "0");
    EXPECT_EQ(undo(), std::nullopt);
}

// An empty history is not an error: both directions return no label and the document stays
// unmodified.
TEST_F(Undo, NothingToUndoChangesNothing) {
    EXPECT_EQ(undo(), std::nullopt);
    EXPECT_EQ(redo(), std::nullopt);
    EXPECT_FALSE(store::is_modified(doc));
}

TEST_F(Undo, ComingBackToTheSavedPointCountsAsSaved) {
    auto ids = add({{"0612345678", {}}});
    auto edit = [&](const std::string& value) {
        ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, value); }));
    };
    edit("a");
    save();
    edit("b");
    EXPECT_TRUE(store::is_modified(doc));
    // Back at the saved value a. The next undo goes past it and the redo returns to it, so the
    // document counts as modified on either side of the saved point.
    undo();
    EXPECT_FALSE(store::is_modified(doc));
    undo();
    EXPECT_TRUE(store::is_modified(doc));
    redo();
    EXPECT_FALSE(store::is_modified(doc));

    // A new edit after an undo past the saved point drops the branch that held it.
    undo();
    // This edit replaces the redo that led to a, so no undo or redo can reach the saved state any
    // more.
    edit("c");
    undo();
    EXPECT_TRUE(store::is_modified(doc));
    // Without this, the next edit would bring the history to the same depth as the save and could
    // be taken for the saved state, with c in place of a.
    EXPECT_EQ(doc.saved_depth, std::nullopt);
}

TEST_F(Undo, HistoryEndsOnStructureChangesAndChangesOutsideSteps) {
    auto ids = add({{"0612345678", {}}});
    // Builds a history holding both log entries and kept rows, then checks that the change empties
    // the steps, the log and the kept rows together.
    auto history_ends = [&](const char* what, auto&& change) {
        // This row exists only to be deleted, which puts something in the table of kept rows.
        auto spare = add({{"0699999999", {}}});
        ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetIds{{spare[0]}}); }));
        // The text serves both as the new phone and as the failure message. It differs on each
        // call, because an edit that changed nothing would make no step.
        ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0], FieldPhone{}, what); }));
        ASSERT_FALSE(doc.undo_steps.empty());
        auto done = change();
        ASSERT_TRUE(done) << what << ": " << done.error();
        EXPECT_TRUE(doc.undo_steps.empty() && doc.redo_steps.empty()) << what;
        EXPECT_EQ(undo(), std::nullopt) << what;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), 0) << what;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undorows"), 0) << what;
    };
    std::int64_t added = 0;
    // The new column's id is carried out of the function for the deletion that follows.
    history_ends("0611111111", [&] {
        auto column = store::add_column(doc, "Code");
        if (column) added = column->id;
        return column;
    });
    history_ends("0622222222", [&] { return store::delete_column(doc, added); });
    // The marks are written outside any step here, and that ends the history. The next test covers
    // marks written while a step is open.
    history_ends("0633333333", [&] { return plain([&] { return store::mark_tokens_sent(doc, {text("SELECT token FROM recipients")}); }); });
    history_ends("0644444444", [&] { return store::reset_as_new_campaign(doc); });
}

// A send marks its rows while the user's step may be open: the step's undo gives back the user's edit alone,
// the update trigger comes back as it was (temporary, never in the file) and a write that fails keeps it.
TEST_F(Undo, SendMarksAreNoPartOfAStepAndLeaveTheTriggerAsItWas) {
    auto ids = add({{"0612345678", {}}, {"0698765432", {}}});
    // Kept to compare with the trigger's text after a failed write.
    const std::string trigger = text("SELECT sql FROM temp.sqlite_schema WHERE name = 'undo_upd'");
    const std::string token = text("SELECT token FROM recipients WHERE id = " + std::to_string(ids[1]));
    auto edited = act("Modifier", [&]() -> Result<void> {
        // The mark goes to the second row and the edit to the first, so the undo can be checked
        // for each apart.
        if (auto marked = store::mark_tokens_sent(doc, {token}); !marked || *marked != 1)
            return fail(marked ? "not marked" : marked.error());
        return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "a");
    });
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE c" + std::to_string(column_ids[0]) + " IS NOT NULL"), 0);
    // The mark outlives the undo because it was written without being logged.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), 1);
    EXPECT_EQ(redo(), "Modifier");

    // The function writes first and then reports a failure, so both its write and the trigger's
    // removal have to be reversed.
    auto failed = undo::unlogged_update(doc, [&]() -> Result<std::uint64_t> {
        if (auto ran = doc.conn.exec("UPDATE recipients SET sent_marked_at = 'x'"); !ran) return Error(ran.error());
        return fail("refusé");
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at = 'x'"), 0);
    EXPECT_EQ(text("SELECT sql FROM temp.sqlite_schema WHERE name = 'undo_upd'"), trigger);
    // The triggers live in the temporary schema, so none of them may appear in the campaign file.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM main.sqlite_schema WHERE type = 'trigger'"), 0);
    // Still logging: the next edit is a step of its own, undone on top of the one before.
    ASSERT_TRUE(act("Modifier encore", [&] { return store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "b"); }));
    EXPECT_EQ(undo(), "Modifier encore");
    EXPECT_EQ(text("SELECT c" + std::to_string(column_ids[0]) + " FROM recipients WHERE id = " + std::to_string(ids[0])), "a");
}

// A reader's commit comes before, or after, the changes of a step another operation has opened: either way the
// step stays open for that operation, and the reader sees the history that step's commit will leave.
TEST_F(Undo, AReaderLeavesAnOpenStepToItsOperation) {
    auto ids = add({{"0612345678", {}}});
    // The step is opened by hand rather than through act(), so that a reader can commit in the
    // middle of it.
    ASSERT_TRUE(undo::begin_step(doc, "Modifier"));
    // The step has changed nothing yet, so the reader still sees the import as the step to undo.
    ASSERT_TRUE(undo::commit_outside_step(doc));
    EXPECT_EQ(undo::current_labels(doc), std::pair(std::optional<std::string>("Ajouter"), std::optional<std::string>()));
    ASSERT_TRUE(store::update_row(doc, ids[0], FieldColumn{column_ids[0]}, "a"));
    // Now that a row has changed, the label already shows the open step, although its own commit
    // is still to come.
    ASSERT_TRUE(undo::commit_outside_step(doc));
    EXPECT_EQ(undo::current_labels(doc), std::pair(std::optional<std::string>("Modifier"), std::optional<std::string>()));
    ASSERT_TRUE(undo::commit_step(doc));
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(undo(), "Ajouter");
    // Outside any step, the reader's commit still ends the history.
    ASSERT_EQ(redo(), "Ajouter");
    // Raw SQL with no step open: the same commit now has no step to leave the change to.
    sql("UPDATE recipients SET phone = '0622222222'");
    ASSERT_TRUE(undo::commit_outside_step(doc));
    EXPECT_EQ(undo(), std::nullopt);
}

TEST_F(Undo, ForeignColumnIsRefusedAndTheHistoryStays) {
    auto ids = add({{"0612345678", {}}});
    // User columns are named c followed by their id, so this name is one the undo cannot account
    // for.
    sql("ALTER TABLE recipients ADD COLUMN note TEXT");
    auto refused = undo::install_triggers(doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Colonne inattendue dans la liste : «\u00A0note\u00A0».");
    // The refusal comes before the history is touched, so the import is still there and can be
    // undone.
    EXPECT_EQ(doc.undo_steps.size(), 1u);
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 0);
}

TEST_F(Undo, AFailedUndoKeepsItsStep) {
    auto ids = add({{"0612345678", {}}});
    const std::string before = dump();
    sql("PRAGMA query_only = ON");
    auto failed = undo::undo_redo(doc, false);
    ASSERT_FALSE(failed);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the message.
    EXPECT_EQ(failed.error().rfind("Erreur du fichier de campagne : ", 0), 0u) << failed.error();
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(undo::current_labels(doc).first, "Ajouter");
    sql("PRAGMA query_only = OFF");
    // Once writing is allowed again, the same step is undone and redone as if the failure had not
    // happened.
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 0);
    EXPECT_EQ(redo(), "Ajouter");
    EXPECT_EQ(dump(), before);
}

TEST_F(Undo, ResetAsNewCampaignKeepsRowsAndBlockReasonsOnly) {
    auto ids = add({{"0612345678", {}}});
    sql("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES ('real', 'c', 'done', "
        "'2025-01-01T10:00:00.000Z', 1)");
    sql("INSERT INTO settings (key, value) VALUES ('campaignName', '\"Soldes\"')");
    // One row carries both what must stay, the block reason, and what must go: when the block was
    // seen, the sent mark and the reset.
    sql("UPDATE recipients SET block_reason = 'blacklist', block_seen_at = 'x', sent_marked_at = 'y', sent_reset = 1");
    const std::string uuid = text("SELECT value FROM meta WHERE key = 'file_uuid'");
    auto had = store::reset_as_new_campaign(doc);
    ASSERT_TRUE(had) << had.error();
    // The result tells whether there was anything to clear. The second call below finds nothing
    // and gives false.
    EXPECT_TRUE(*had);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key = 'campaignName'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE block_seen_at IS NULL AND sent_marked_at IS NULL AND "
                     "sent_reset IS NULL AND block_reason = 'blacklist'"),
              1);
    // The file gets a new identity, so it is no longer taken for the campaign it came from.
    EXPECT_NE(text("SELECT value FROM meta WHERE key = 'file_uuid'"), uuid);
    auto again = store::reset_as_new_campaign(doc);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

// Enough user columns for a left-deep chain of expressions to pass SQLite's depth limit of 1,000.
TEST_F(Undo, WideCampaignsKeepTheirUndoAndStillOpen) {
    // A single transaction spares SQLite a commit for each of the thousands of statements.
    sql("BEGIN");
    // With the two columns of the fixture and the one added through the store below, these make
    // 1,900.
    for (int i = 0; i < 1897; ++i) {
        sql("INSERT INTO columns (label, merge_key, position) VALUES ('k" + std::to_string(i) + "', 'k" +
            std::to_string(i) + "', " + std::to_string(i + 3) + ")");
        sql("ALTER TABLE recipients ADD COLUMN c" + std::to_string(scalar("SELECT max(id) FROM columns")) + " TEXT");
    }
    sql("COMMIT");
    // The columns above were added with raw SQL, so this call is the first to deal with the full
    // width through the store.
    auto wide = store::add_column(doc, "Dernière");
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM columns"), 1900);
    auto ids = add({{"0612345678", {{wide->id, "x"}, {column_ids[0], "y"}}}});
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[0], FieldColumn{wide->id}, "z"); }));
    ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }));
    EXPECT_EQ(undo(), "Supprimer");
    EXPECT_EQ(undo(), "Modifier");
    // Both steps are undone, so the last column holds its first value again.
    EXPECT_EQ(text("SELECT c" + std::to_string(wide->id) + " FROM recipients"), "x");

    // Adding and deleting a column must also work at this width, and the file must then open
    // again.
    ASSERT_TRUE(store::delete_column(doc, wide->id));
    ASSERT_TRUE(store::add_column(doc, "Encore"));
    // Dropping the document closes its connection before the same work file is opened anew.
    doc = store::CampaignDoc{};
    auto reopened = store::open_document(dir / "work.db");
    ASSERT_TRUE(reopened) << reopened.error();
}

TEST_F(Undo, AColumnPastSQLitesLimitIsRefusedBeforeTheTableChanges) {
    sql("BEGIN");
    // With the two columns of the fixture this makes 1,985 user columns. The other 15 columns of
    // the table bring it to 2,000, SQLite's default limit.
    for (int i = 0; i < 1983; ++i) {
        sql("INSERT INTO columns (label, merge_key, position) VALUES ('k" + std::to_string(i) + "', 'k" +
            std::to_string(i) + "', " + std::to_string(i + 3) + ")");
        sql("ALTER TABLE recipients ADD COLUMN c" + std::to_string(scalar("SELECT max(id) FROM columns")) + " TEXT");
    }
    sql("COMMIT");
    // The columns were added behind the store's back, so the triggers are rebuilt to cover them.
    // That has to work even at the limit.
    ASSERT_TRUE(undo::install_triggers(doc));
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('recipients')"), 2000);
    auto refused = store::add_column(doc, "Une de trop");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Impossible d'ajouter une colonne : la liste en compte déjà le nombre maximal (1985).");
    // The description of the refused column must not stay behind, since no column of the table
    // would match it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM columns"), 1985);
    // The list must still take rows after the refusal.
    auto ids = add({{"0612345678", {}}});
    EXPECT_EQ(ids.size(), 1u);
}

}  // namespace
}  // namespace tolvix
