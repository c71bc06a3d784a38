/*
 * Runs store::replace_in_cells on a campaign document: each test adds rows, replaces text in
 * chosen rows or in all of them, then compares the returned count with what SQL reads back. The
 * call's last argument decides whether it writes or only counts. Replacements run inside act carry
 * a label, which undo() returns once it has put the old values back.
 */
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "store/replace.h"

namespace tolvix {
namespace {

class FindReplace : public test::SessionFixture {
protected:
    // quote() keeps NULL apart from an empty string, so a test can tell that an emptied cell is
    // stored as NULL.
    std::string cell(std::int64_t row) {
        return text("SELECT quote(c" + std::to_string(column_ids[0]) + ") FROM recipients WHERE id = " + std::to_string(row));
    }
    Replace in_column(std::string find, std::string replace, bool matchCase = false, bool wholeCell = false) {
        return Replace{FieldColumn{column_ids[0]}, std::move(find), std::move(replace), matchCase, wholeCell};
    }
};

TEST_F(FindReplace, CellCasesAsATable) {
    struct Case {
        std::string cell, find, replace;
        bool matchCase, wholeCell;
        std::string after;  // quoted, as SQLite's quote() gives it
    };
    // Matches are taken left to right without overlap: "aa" in "aaaaa" matches at 0 and 2, leaving
    // one "a", hence "bba". The replacement goes in as written, so "\1" is no group reference, and
    // ß does not fold to "ss". With wholeCell the find text must cover the entire cell, which is
    // why "Paris x" stays.
    const Case cases[] = {
        {"a.b.c", ".", "-", false, false, "'a-b-c'"},
        {"abc", ".", "-", false, false, "'abc'"},
        {"a+b aab", "a+b", "X", false, false, "'X aab'"},
        {"Dupont DUPONT dupont", "dupont", "D", false, false, "'D D D'"},
        {"Dupont DUPONT dupont", "dupont", "D", true, false, "'Dupont DUPONT D'"},
        {"banana", "an", "AN", true, false, "'bANANa'"},
        {"ÉCOLE", "école", "x", false, false, "'x'"},
        {"a\\1b", "1", "\\1", false, false, "'a\\\\1b'"},
        {"aaaaa", "aa", "b", true, false, "'bba'"},
        {"\u212Aelvin KELVIN", "k", "K", false, false, "'Kelvin KELVIN'"},  // the Kelvin sign folds to k
        {"Straße STRASSE", "straße", "rue", false, false, "'rue STRASSE'"},
        {"PARIS", "paris", "Paris", false, true, "'Paris'"},
        {"PARIS", "paris", "Paris", true, true, "'PARIS'"},
        {"Paris x", "paris", "Lyon", false, true, "'Paris x'"},
        {"Ville", "ville", "", false, true, "NULL"},
    };
    for (const auto& c : cases) {
        // Rows from earlier cases remain in the table, so the replacement targets just the new id;
        // otherwise the count would include them.
        auto ids = add({{"0612345678", {{column_ids[0], c.cell}}}});
        auto counted = act("Remplacer", [&] {
            return store::replace_in_cells(doc, TargetIds{ids}, in_column(c.find, c.replace, c.matchCase, c.wholeCell), true);
        });
        ASSERT_TRUE(counted) << counted.error();
        // A case expects a count of one exactly when its result differs from the quoted input.
        // This holds as long as no cell in the table contains a single quote, which quote() would
        // double.
        const bool changes = c.after != "'" + c.cell + "'";
        EXPECT_EQ(counted->cells, changes ? 1u : 0u) << c.cell << " / " << c.find;
        EXPECT_EQ(cell(ids[0]), c.after) << c.cell << " / " << c.find;
    }
}

TEST_F(FindReplace, AFindTextOfAnyLengthIsSearchedLiterally) {
    // The repeated piece is full of regular expression signs and grows past 1 MiB, so the search
    // has to treat them as plain characters and accept a pattern of that size.
    std::string big;
    while (big.size() < (1u << 20)) big += "Été (1) [x]* ";
    auto ids = add({{"0612345678", {{column_ids[0], "<" + big + ">"}}}});
    std::string lowered = big;
    // É takes two bytes in UTF-8, hence the length of 2. Lowering this one letter is enough to
    // make the find text differ from the cell when case counts.
    lowered.replace(0, 2, "\u00e9");  // É → é: found without match case
    for (bool matchCase : {true, false}) {
        auto counted = act("Remplacer", [&] {
            return store::replace_in_cells(doc, TargetIds{ids}, in_column(matchCase ? big : lowered, "=", matchCase), true);
        });
        ASSERT_TRUE(counted) << counted.error().substr(0, 200);
        EXPECT_EQ(counted->cells, 1u);
        EXPECT_EQ(cell(ids[0]), "'<=>'");
        // The undo also restores the long cell for the second pass, which would otherwise find
        // only "<=>".
        EXPECT_EQ(undo(), "Remplacer");
    }
}

TEST_F(FindReplace, EmptyFindIsRefusedOutsideWholeCellAndFindsEmptyFieldsInIt) {
    auto ids = add({{"", {{column_ids[0], ""}}}, {"0612345678", {}}, {"0698765432", {{column_ids[0], "x"}}}});
    // An empty text would match between any two characters, so it is accepted only with wholeCell,
    // where it means an empty field.
    auto refused = store::replace_in_cells(doc, TargetAll{}, Replace{std::nullopt, "", "y", false, false}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Indiquez le texte à rechercher.");

    // Replacing empty with empty changes no value, so nothing is counted although empty fields do
    // match.
    auto nothing = store::replace_in_cells(doc, TargetAll{}, Replace{std::nullopt, "", "", false, true}, true);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->cells, 0u);

    // Without a field: the phone and both columns. Row 1: the phone and two cells; row 2: two cells; row 3: one.
    auto filled = act("Remplacer", [&] {
        return store::replace_in_cells(doc, TargetAll{}, Replace{std::nullopt, "", "0611111111", false, true}, true);
    });
    ASSERT_TRUE(filled) << filled.error();
    // Six fields over three rows: 3 + 2 + 1. The first number counts fields, the second rows.
    EXPECT_EQ(*filled, (ReplaceCount{6, 3}));
    // Filling the phone also recomputes the msisdn, from 0611111111 to 33611111111.
    EXPECT_EQ(text("SELECT msisdn FROM recipients WHERE id = " + std::to_string(ids[0])), "33611111111");
}

TEST_F(FindReplace, PhoneReplacementsAreNormalisedAndTrimmed) {
    auto ids = add({{"0033612345678", {}}, {"0612345678", {}}});
    // Only the first row contains "0033". Passing false gives the count without writing, and the
    // undo log must have gained no entry after last_seq.
    auto preview = store::replace_in_cells(doc, TargetAll{}, Replace{FieldPhone{}, "0033", "+33", false, false}, false);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, (ReplaceCount{1, 1}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog WHERE seq > " + std::to_string(doc.last_seq)), 0);
    auto applied = act("Remplacer", [&] {
        return store::replace_in_cells(doc, TargetAll{}, Replace{FieldPhone{}, "0033", "+33", false, false}, true);
    });
    ASSERT_TRUE(applied);
    // The preview has to announce exactly what applying it then changes.
    EXPECT_EQ(*applied, *preview);
    EXPECT_EQ(text("SELECT phone || ' ' || msisdn || ' ' || country || number_ok || mobile FROM recipients WHERE id = " +
                   std::to_string(ids[0])),
              "+33612345678 33612345678 FR11");

    // Only spaces added at the ends: nothing to count, since the stored value would not change.
    auto spaces = store::replace_in_cells(doc, TargetAll{}, Replace{FieldPhone{}, "0612345678", " 0612345678 ", true, true}, true);
    ASSERT_TRUE(spaces);
    EXPECT_EQ(spaces->cells, 0u);

    // Emptying a phone keeps the row and clears its msisdn and number_ok. In SQL, joining NULL
    // gives NULL, so "||0" also shows that phone and msisdn are empty strings here, unlike an
    // emptied column cell.
    auto emptied = store::replace_in_cells(doc, TargetAll{}, Replace{FieldPhone{}, "0612345678", "", true, true}, true);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(text("SELECT phone || '|' || msisdn || '|' || number_ok FROM recipients WHERE id = " + std::to_string(ids[1])),
              "||0");
}

TEST_F(FindReplace, OnlyTheSelectionChangesInChunksAndUndoRestoresIt) {
    std::vector<RowIn> rows;
    for (int i = 0; i < 1300; ++i) rows.push_back({"0612345678", {{column_ids[0], "ab"}}});
    auto ids = add(rows);
    // The last 66 of the 1300 rows are left out, to show that a large selection doesn't spill over
    // onto its neighbours.
    std::vector<std::int64_t> chosen(ids.begin(), ids.begin() + 1234);
    auto counted = act("Remplacer", [&] { return store::replace_in_cells(doc, TargetIds{chosen}, in_column("b", "c"), true); });
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, (ReplaceCount{1234, 1234}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE c" + std::to_string(column_ids[0]) + " = 'ac'"), 1234);
    EXPECT_EQ(undo(), "Remplacer");
    // All 1300 rows read "ab" again: 1234 restored by a single undo, and 66 that were never
    // touched.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE c" + std::to_string(column_ids[0]) + " = 'ab'"), 1300);

    // An unknown column id is an error, not a replacement that finds nothing.
    auto missing = store::replace_in_cells(doc, TargetAll{}, Replace{FieldColumn{999}, "a", "b", false, false}, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Colonne introuvable.");
}

}  // namespace
}  // namespace tolvix
