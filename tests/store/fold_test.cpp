/*
 * Tables of input and expected output pin down how text is folded and how line breaks are
 * normalised. smstext::fold reduces a label to a key of plain letters, digits and single
 * underscores, while results::fold keeps spaces, punctuation and other scripts. The SQL functions
 * run through the fixture's campaign connection.
 */
#include <gtest/gtest.h>

#include "results/fold.h"
#include "store_fixture.h"
#include "text/smstext_fold/fold.h"

namespace tolvix {
namespace {

TEST(NameFold, LabelsBecomeKeys) {
    // Dropped characters act as separators: a run of them becomes one underscore, and none stays
    // at either end. Ā, Ł and ź are dropped while ó folds, so "Ā Łódź" gives "od".
    const std::pair<const char*, const char*> cases[] = {
        {"  Prénom  ", "prenom"},
        {"Date de naissance", "date_de_naissance"},
        {"N° client", "n_client"},
        {"Straße", "strasse"},
        {"Œuvre", "oeuvre"},
        {"E-MAIL", "e_mail"},
        {"___", ""},
        {"- -", ""},
        {"   ", ""},
        {"a__b", "a_b"},
        {"Ðx", "x"},
        {"été 2024 !", "ete_2024"},
        {"\t\v\r\nÆther\0", "aether"},
        {"Ā Łódź", "od"},
        {"x\xff" "y", "x_y"},
    };
    for (auto [label, key] : cases) EXPECT_EQ(smstext::fold(label), key) << label;
}

TEST(NameFold, KeyFoldsToItself) {
    for (const char* key : {"prenom", "date_de_naissance", "a1_b2"}) EXPECT_EQ(smstext::fold(key), key);
}

TEST(SearchFold, LowersAndStripsLatinAccentsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"ÉCOLE", "ecole"},
        {"Ðiana", "ðiana"},
        {"N°", "n°"},
        {"Œ", "oe"},
        {"a\t  b", "a\t  b"},
        {"ΑΒΓ", "αβγ"},
        // Alone or word-final, a capital sigma is one code point and folds to σ, never to ς.
        {"ΟΔΟΣ", "οδοσ"},
        {"\xC4\xB0", "i\xCC\x87"},
        {"ÀÉÎÕÜŸÇÑßÆ", "aeiouycnssae"},
        {"ĀŁ", "āł"},
    };
    for (auto [text, folded] : cases) EXPECT_EQ(results::fold(text), folded) << text;
}

TEST(Newlines, EveryBreakBecomesOneLineFeed) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"a\nb c", "a\nb c"}, {"\r", "\n"}};
    for (auto [text, normal] : cases) EXPECT_EQ(smstext::normalize_newlines(text), normal);
}

class TolFold : public test::CampaignFixture {};

TEST_F(TolFold, FoldsTextAndGivesEmptyForEverythingElse) {
    auto stmt = doc.conn.prepare(
        "SELECT tol_fold('ÉCOLE'), tol_fold(NULL), tol_fold(12), tol_fold(1.5), tol_fold(x'41'), "
        "tol_fold(CAST(x'ff41' AS TEXT)), typeof(tol_fold(NULL))");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0), "ecole");
    // An SQL NULL would read as an empty optional and fail here, so unsupported values must give a
    // real empty string.
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(stmt->optional_text(c), "") << c;
    EXPECT_EQ(stmt->text(6), "text");
}

TEST_F(TolFold, CellsFoldAsTheirJoinedText) {
    auto stmt = doc.conn.prepare(
        "SELECT tol_fold_cells('06 12', 'École', '') = tol_fold('06 12' || char(1) || 'École' || char(1) || ''), "
        "tol_fold_cells('ΣA', 12), tol_fold_cells('a', NULL), tol_fold_cells('a', CAST(x'ff' AS TEXT))");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    // Joining with char(1) keeps cell borders visible in the folded text.
    EXPECT_EQ(stmt->integer(0), 1);
    // Unlike tol_fold(12), a number among the cells keeps its digits.
    EXPECT_EQ(stmt->text(1), "σa\x01" "12");
    // One NULL or badly encoded cell empties the whole result.
    EXPECT_EQ(stmt->text(2), "");
    EXPECT_EQ(stmt->text(3), "");
}

}  // namespace
}  // namespace tolvix
