/*
 * Checks how adding, renaming, deleting and reordering columns affects the rest of a campaign. A
 * column is referred to from outside its own table: by id in the list source's mapping, and as "c"
 * plus its id in function rules and in the view's sort. The helpers plant such references and read
 * them back, so the deletion tests can show that they are cleared together, or all kept when one
 * step fails. Expected ids and counts start from the two columns the fixture provides.
 */
#include <gtest/gtest.h>

#include "records/codecs/message.h"
#include "session_fixture.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/list_source_stored/list_source.h"
#include "store/message.h"
#include "store/view.h"

namespace tolvix {
namespace {

using ColumnChanges = test::SessionFixture;

// Only the mapping varies between uses; the other fields are fixed fillers that let the source be
// stored.
ListSource linked(std::vector<std::pair<std::string, import::Target>> mapping) {
    return ListSource{.label = "Liste",
                      .origin = FileOrigin{import::PasteSource{"x"}},
                      .mapping = std::move(mapping),
                      .removeMissing = false,
                      .linkedAt = "2025-01-01T00:00:00.000Z",
                      .lastSync = std::nullopt,
                      .owner = std::nullopt};
}

MergeFunction function_on(std::vector<Rule> rules) {
    MergeFunction f;
    f.name = "f";
    f.rules = std::move(rules);
    return f;
}

// A failed ASSERT returns from this helper only, and the calling test carries on with its next
// line.
void set_functions(store::CampaignDoc& doc, std::vector<MergeFunction> list) {
    auto json = records::write_with(records::array_of(records::rec<MergeFunction>), list);
    ASSERT_TRUE(json);
    ASSERT_TRUE(store::set_setting(doc, "functions", *json));
}

// Flattens the rules of all stored functions into one list of fields, in stored order. It uses
// EXPECT because ASSERT needs a function returning void.
std::vector<std::string> rule_fields(store::CampaignDoc& doc) {
    auto stored = store::get_setting(doc, "functions");
    EXPECT_TRUE(stored && *stored);
    std::vector<std::string> out;
    auto list = records::read_with(records::array_of(records::rec<MergeFunction>), **stored);
    EXPECT_TRUE(list);
    for (const auto& f : *list)
        for (const auto& r : f.rules) out.push_back(r.field);
    return out;
}

TEST_F(ColumnChanges, NewColumnsGoLastWithAnEmptyCellInEveryRow) {
    add({{"0612345678", {}}});
    ASSERT_TRUE(store::reorder_columns(doc, {column_ids[1], column_ids[0]}));
    // Leaves a gap in the positions, so the new column must take the highest plus one, 8, and not
    // the number of columns plus one, 3.
    sql("UPDATE columns SET position = 7 WHERE id = " + std::to_string(column_ids[1]));
    auto added = store::add_column(doc, "  Code postal ");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->label, "Code postal");
    EXPECT_EQ(added->position, 8);
    EXPECT_EQ(text("SELECT quote(" + store::cell_name(*added) + ") FROM recipients"), "NULL");
    // Adding a column empties both stacks, including the step recorded for the row added above.
    EXPECT_TRUE(doc.undo_steps.empty() && doc.redo_steps.empty());

    // Case and punctuation don't count in a column's key, so this label clashes with "Code postal"
    // and the count stays at two fixture columns plus one.
    auto refused = store::add_column(doc, "code-postal");
    ASSERT_FALSE(refused);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM columns"), 3);

    auto made = store::create_document(dir / "empty.db", {});
    ASSERT_TRUE(made);
    auto first = store::add_column(*made, "Nom");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->position, 1);
}

TEST_F(ColumnChanges, RenameKeepsItsOwnKeyAndRefusesAMissingColumn) {
    auto renamed = store::rename_column(doc, column_ids[0], "NOM");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->label, "NOM");
    // No column has id 999; both calls must report it and leave the two existing columns in place.
    auto rename = store::rename_column(doc, 999, "Autre");
    auto removal = store::delete_column(doc, 999);
    ASSERT_FALSE(rename);
    ASSERT_FALSE(removal);
    EXPECT_EQ(rename.error(), "Colonne introuvable.");
    EXPECT_EQ(removal.error(), "Colonne introuvable.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM columns"), 2);
}

TEST_F(ColumnChanges, DeletionClearsEveryReferenceToTheColumn) {
    const auto gone = column_ids[1], kept = column_ids[0];
    add({{"0612345678", {{gone, "x"}}}});
    // Two of the four entries target the doomed column, so a clean-up that stopped at the first
    // match would leave "ville2" behind.
    ASSERT_TRUE(list_source::set(doc, linked({{"tel", import::PhoneTarget{}},
                                              {"ville", import::ColumnTarget{gone}},
                                              {"nom", import::ColumnTarget{kept}},
                                              {"ville2", import::ColumnTarget{gone}}})));
    set_functions(doc, {function_on({Rule{"c" + std::to_string(gone), "eq", "a"}, Rule{"c" + std::to_string(kept), "eq", "b"}})});
    ViewSpec sorted = doc.view;
    sorted.sortBy = "c" + std::to_string(gone);
    ASSERT_TRUE(store::set_view(doc, sorted));

    ASSERT_TRUE(store::delete_column(doc, gone));
    auto source = list_source::get(doc);
    ASSERT_TRUE(source && *source);
    ASSERT_EQ((*source)->mapping.size(), 2u);
    EXPECT_EQ((*source)->mapping[0].first, "tel");
    EXPECT_EQ((*source)->mapping[1].first, "nom");
    // Unlike a mapping entry, which is removed, a rule stays in its function with an empty field.
    EXPECT_EQ(rule_fields(doc), (std::vector<std::string>{"", "c" + std::to_string(kept)}));
    EXPECT_EQ(doc.view.sortBy, std::nullopt);
    // The sort is cleared in the stored setting as well as in memory; otherwise reopening the
    // campaign would bring back a sort on a column that is gone.
    EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'grid'"), R"({"sortAsc":false,"sortBy":null})");
    EXPECT_EQ(doc.view_row_ids.size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('recipients') WHERE name = 'c" + std::to_string(gone) + "'"),
              0);

    // The id comes back for the next column, which must start with no reference.
    auto next = store::add_column(doc, "Nouvelle");
    ASSERT_TRUE(next);
    // Ids are reused, which is why deletion must clear references: a leftover "c" plus this id
    // would silently point at the new column.
    EXPECT_EQ(next->id, gone);
}

TEST_F(ColumnChanges, AFailedCleanUpKeepsTheColumn) {
    const auto c = column_ids[1];
    add({{"0612345678", {{c, "x"}}}});
    set_functions(doc, {function_on({Rule{"c" + std::to_string(c), "eq", "a"}})});
    // Makes every update of the settings table fail, so the deletion breaks while clearing the
    // function rule. It is created after `set_functions` so that the rule itself can be stored.
    sql("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.settings BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    auto failed = store::delete_column(doc, c);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("refusé"), std::string::npos) << failed.error();
    sql("DROP TRIGGER temp.refuse");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM columns WHERE id = " + std::to_string(c)), 1);
    // The deletion is all or nothing: the column's record, its cells and the rule that names it
    // all survive the failure.
    EXPECT_EQ(text("SELECT c" + std::to_string(c) + " FROM recipients"), "x");
    EXPECT_EQ(rule_fields(doc), (std::vector<std::string>{"c" + std::to_string(c)}));
    // The triggers are back: changes are logged again.
    auto ids = add({{"0698765432", {}}});
    EXPECT_EQ(undo::current_labels(doc).first, "Ajouter");
}

TEST_F(ColumnChanges, ReorderGivesListedPositionsAndLeavesTheOthers) {
    for (const char* label : {"A", "B", "C", "D", "E", "F"}) ASSERT_TRUE(store::add_column(doc, label));
    // Columns 3, 5 and 8 exist among others; 8 keeps its place.
    const auto before8 = scalar("SELECT position FROM columns WHERE id = 8");
    // Positions follow the order of the list: 5 gets 1 and 3 gets 2. The unknown id 999 is passed
    // over without failing the call.
    ASSERT_TRUE(store::reorder_columns(doc, {5, 3, 999}));
    EXPECT_EQ(scalar("SELECT position FROM columns WHERE id = 5"), 1);
    EXPECT_EQ(scalar("SELECT position FROM columns WHERE id = 3"), 2);
    EXPECT_EQ(scalar("SELECT position FROM columns WHERE id = 8"), before8);
}

}  // namespace
}  // namespace tolvix
