// The refresh comparison on a real campaign database: numbers matched by key, the first source row winning,
// trimmed cells compared byte for byte, and the apply written whole or not at all.
#include <gtest/gtest.h>

#include "list_source/compare.h"
#include "store/list_source_stored/list_source.h"
#include "store/undo/undo.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

using import::ColumnTarget;
using import::PhoneTarget;

// Gives each test a campaign with one text column and a source already mapped to it, with removal
// of missing rows switched on. The source is held in memory and not stored by the setup, which
// lets a test check whether an apply stored it.
class RefreshCompare : public test::CampaignFixture {
protected:
    // The base setup runs first because add_column needs the campaign it opens.
    void SetUp() override {
        CampaignFixture::SetUp();
        city = add_column("Ville", "ville", 1);
        source.label = "clients.csv";
        source.origin = FileOrigin{import::CsvSource{}};
        source.mapping = {{"Téléphone", PhoneTarget{}}, {"Ville", ColumnTarget{city}}};
        source.removeMissing = true;
        source.linkedAt = "2025-03-01T08:00:00Z";
    }
    // Cells are matched to headers by position, so each row must follow the header order.
    list_source::SourceData data(std::vector<std::vector<std::string>> rows,
                                 std::vector<std::string> headers = {"Téléphone", "Ville"}) {
        return {"clients.csv", std::move(headers), import::CellRows(rows)};
    }
    // Preview and apply take the same path and differ by one flag, so the counts of a preview come
    // from the code that later writes. The fixed time is what an apply stores as lastSync.
    Result<RefreshSummary> compare(const list_source::SourceData& d, bool apply = false) {
        return list_source::refresh_apply(doc, source, d, apply, "2025-03-04T10:00:00Z");
    }
    // Reads the stored value directly, with separate marks for a NULL cell and an absent row, so
    // that neither passes for an empty text.
    std::string cell(std::int64_t id) {
        // A column name cannot be a bound parameter, so it is built from the column id, while the
        // row id is bound.
        auto stmt = doc.conn.prepare("SELECT COALESCE(c" + std::to_string(city) + ", '<null>') FROM recipients WHERE id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, id));
        auto row = stmt->step();
        return row && *row ? stmt->text(0) : "<none>";
    }
    std::int64_t city = 0;
    ListSource source;
};

// The key lets differently written forms of one number meet: the national and international forms
// both give 33612345678. Text without a digit gives an empty key, which matches no source row.
TEST(NumberKey, MatchesAcrossFormsAndFallsBackToDigits) {
    struct Case {
        std::string_view phone;
        std::string_view key;
    } cases[] = {
        {"6 12 34 56 78", "33612345678"},        // the lost zero comes back
        {"+33 6 12 34 56 78", "33612345678"},
        {" 06.12.34.56.78 ", "33612345678"},
        {"12", "12"},                            // no number: its digits
        {"abc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(list_source::number_key(c.phone), c.key) << c.phone;
}

TEST(ResolveMapping, HeadersFoldOnlyAsciiAndNeedThePhone) {
    const std::vector<std::pair<std::string, import::Target>> mapping = {
        {"Téléphone", PhoneTarget{}}, {"VILLE", ColumnTarget{7}}, {"Gone", ColumnTarget{99}}};
    // A pair whose column is gone is dropped; its header must still be there.
    auto resolved = list_source::resolve_mapping({"Nom", " Téléphone ", "ville", "gone"}, mapping, {7});
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->phone, 1u);
    // The pair means that the source cell at position 2, under ville, fills column 7. Positions
    // are those of the header list, not of the mapping.
    EXPECT_EQ(resolved->columns, (std::vector<std::pair<std::size_t, std::int64_t>>{{2, 7}}));

    // Only ASCII letters are folded, so TÉLÉPHONE does not find Téléphone, and a missing header
    // stops the refresh instead of being passed over.
    EXPECT_EQ(list_source::resolve_mapping({"TÉLÉPHONE", "ville", "gone"}, mapping, {7}).error(),
              "La source n'a plus la colonne «\u00A0Téléphone\u00A0» : importez-la de nouveau pour refaire la correspondance.");
    EXPECT_EQ(list_source::resolve_mapping({"Ville"}, {{"Ville", ColumnTarget{7}}}, {7}).error(),
              "La correspondance ne désigne plus la colonne des numéros de téléphone.");
}

// The counts cover two sides. Of the 7 source rows, 2 are skipped and 5 carry distinct numbers, of
// which 3 match stored rows and 2 are new. The 6 stored rows split into 2 unchanged, 2 updated and
// 2 missing, since twins sharing a number are each compared with the same source row.
TEST_F(RefreshCompare, CountsEveryKindOfRow) {
    const auto same = add_row("+33 6 12 34 56 78", {{city, "Paris"}});
    const auto spaced = add_row("0611111111", {{city, "Lyon "}});
    add_row("0622222222", {{city, "Nice"}});
    const auto twin_b = add_row("06 22 22 22 22", {{city, "Metz"}});
    add_row("0633333333");
    add_row("inconnu");
    // Trimming applies to the source cell but not to the stored one: "Paris " equals the stored
    // Paris, while the stored "Lyon " differs from Lyon and is rewritten.
    auto plan = compare(data({{"6 12 34 56 78", "Paris "}, // lost zero, trailing space: unchanged
                              {"0611111111", "Lyon"},       // the stored space differs: updated
                              {"0622222222", "Nice"},       // both twins compared with it
                              {"0622222222", "Brest"},      // first row wins
                              {" ", "x"},                   // no number
                              {"0644444444", ""},
                              {"0655555555", "Caen"}}));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->sourceRows, 7u);
    // The skipped rows are the second 0622222222, whose Brest is never used, and the row with a
    // blank number.
    EXPECT_EQ(plan->skipped, 2u);
    EXPECT_EQ(plan->unchanged, 2u);  // same, twin_a
    EXPECT_EQ(plan->updated, 2u);    // spaced, twin_b
    EXPECT_EQ(plan->missing, 2u);    // gone, and the row whose key is empty
    EXPECT_EQ(plan->missingSample, (std::vector<std::string>{"0633333333", "inconnu"}));
    EXPECT_EQ(plan->added, 2u);
    EXPECT_EQ(plan->addedSample, (std::vector<std::string>{"0644444444", "0655555555"}));
    EXPECT_EQ(cell(spaced), "Lyon ") << "a preview writes nothing";

    ASSERT_TRUE(compare(data({{"6 12 34 56 78", "Paris "}, {"0611111111", "Lyon"}, {"0622222222", "Nice"},
                              {"0622222222", "Brest"}, {" ", "x"}, {"0644444444", ""}, {"0655555555", "Caen"}}),
                        true));
    EXPECT_EQ(cell(same), "Paris");
    EXPECT_EQ(cell(spaced), "Lyon");
    EXPECT_EQ(cell(twin_b), "Nice");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE phone IN ('0633333333', 'inconnu')"), 0);
    // The total stays at 6 because two rows are deleted and two added.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 6);
    // An empty source cell is stored as NULL, not as empty text, and a new row records the source
    // label.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE phone = '0644444444' AND c" + std::to_string(city) +
                     " IS NULL AND source = 'clients.csv'"),
              1);
    // The outer test is for a failed read, the inner one for a campaign with no stored source.
    auto stored = list_source::get(doc);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->lastSync, "2025-03-04T10:00:00Z");
}

// With removal off, the absent row is still counted as missing but stays in the list untouched.
TEST_F(RefreshCompare, EmptiedCellBecomesNullAndKeptRowsStayWithoutRemoveMissing) {
    const auto emptied = add_row("0611111111", {{city, "Lyon"}});
    const auto kept = add_row("0633333333", {{city, "Nice"}});
    source.removeMissing = false;
    std::vector<std::vector<std::string>> rows = {{"0611111111", " "}};
    // Seven new numbers exceed the sample: added counts them all, while addedSample stops at five.
    for (int i = 0; i < 7; ++i) rows.push_back({"070000000" + std::to_string(i), ""});
    auto plan = compare(data(rows), true);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->updated, 1u);
    EXPECT_EQ(plan->missing, 1u);
    EXPECT_EQ(plan->added, 7u);
    EXPECT_EQ(plan->addedSample.size(), 5u);
    EXPECT_EQ(cell(emptied), "<null>");
    EXPECT_EQ(cell(kept), "Nice");
}

TEST_F(RefreshCompare, AFailingApplyLeavesTheListAsItWas) {
    const auto row = add_row("0611111111", {{city, "Lyon"}});
    add_row("0633333333");
    // The insertion of the new number fails after the update and the deletion have run.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON recipients BEGIN SELECT RAISE(ABORT, 'plein'); END");
    // This source calls for all three kinds of write: a changed city, a deletion for the absent
    // 0633333333 and an insertion.
    auto applied = compare(data({{"0611111111", "Paris"}, {"0644444444", ""}}), true);
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().find("plein"), std::string::npos) << applied.error();
    EXPECT_EQ(cell(row), "Lyon");
    // Both original rows must be back, including the one already deleted when the insertion
    // failed.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    auto stored = list_source::get(doc);
    EXPECT_TRUE(stored && !*stored) << "no lastSync stored";
}

// Column ids become part of the SQL text, so they are checked against the campaign's own columns
// first. The fixture adds a single column, so city + 1 names none.
TEST_F(RefreshCompare, ColumnIdsReachSqlOnlyWhenTheCampaignHasThem) {
    add_row("0611111111");
    EXPECT_EQ(list_source::mapped_rows(doc, {city + 1}).error(), "Colonne introuvable.");
    EXPECT_EQ(list_source::update_cells(doc, {{.row = 1, .column = city + 1, .text = "x"}}).error(),
              "Colonne introuvable.");
    EXPECT_TRUE(list_source::update_cells(doc, {{.row = 1, .column = city, .text = "x"}}));
    EXPECT_EQ(cell(1), "x");
}

}  // namespace
}  // namespace tolvix
