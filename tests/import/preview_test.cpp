/*
 * Checks build_preview, which proposes what to do with each source column before anything is
 * imported. The phone column is settled first: the connector's choice, then a mobile name, then a
 * phone name, then the cell contents. The other columns go to an existing column with the same
 * folded name, become a new column or are ignored. Most tests pass staged rows through the
 * fixture's helper; the last two also read a CSV file and pasted text.
 */
#include <gtest/gtest.h>

#include "import/preview.h"
#include "import_fixture.h"

namespace tolvix {
namespace {

using import::ColumnTarget;
using import::IgnoreTarget;
using import::NewColumnTarget;
using import::PhoneTarget;
using import::Target;
using Rows = std::vector<std::vector<std::string>>;

// Keeps the staged rows as a member because build_preview receives them by pointer: they stay
// alive for as long as the test may look at the preview.
class BuildPreview : public test::ImportFixture {
protected:
    // Replaces the rows of the previous call, so each case starts from its own data. `chosen` is
    // the index of the phone column picked by a connector, if there is one.
    Result<import::ImportPreview> preview(std::vector<std::string> headers, Rows rows,
                                          std::optional<std::size_t> chosen = std::nullopt) {
        staged = import::StagedRows{"Liste", std::move(headers), std::move(rows), chosen};
        return import::build_preview(doc, import::StagedSource{}, &staged);
    }
    // Gives the first phone column, or nullopt if there is none. It would not notice a second one;
    // the tests that compare the whole mapping do.
    std::optional<std::size_t> phone_of(const import::ImportPreview& p) {
        for (std::size_t i = 0; i < p.mapping.size(); ++i)
            if (std::holds_alternative<PhoneTarget>(p.mapping[i])) return i;
        return std::nullopt;
    }
    import::StagedRows staged;
};

// Each case isolates one step of the choice. Names must match whole once folded, so "Téléphone
// fixe" loses to "GSM" even though the GSM cell is empty. By content a mobile weighs more than a
// landline: two mobiles against three landlines pick column 0, where a plain count of valid
// numbers would pick column 1. A chosen index of 5 with two headers is passed over and the names
// decide.
TEST_F(BuildPreview, FindsThePhoneColumnByNameThenByContent) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        Rows rows;
        std::optional<std::size_t> phone;
        std::optional<std::size_t> chosen = std::nullopt;
    } cases[] = {
        {"the connector's chosen number wins over a mobile name",
         {"Téléphone", "Nom", "Mobile", "Fixe"},
         {{"0145678912", "Dupont", "", "0145678912"}},
         0,
         0},
        {"a chosen column past the headers is not taken", {"Nom", "Mobile"}, {{"Dupont", "0612345678"}}, 1, 5},
        {"a mobile name wins over a phone name to its left",
         {"Téléphone", "Portable"},
         {{"0145678912", "0612345678"}},
         1},
        {"a phone name when no mobile name", {"Nom", "Tél."}, {{"Dupont", "x"}}, 1},
        {"whole folded names only", {"Téléphone fixe", "GSM"}, {{"0145678912", ""}}, 1},
        {"no name matches: content",
         {"N° de téléphone", "Nom"},
         {{"0612345678", "Dupont"}, {"0698765432", "Martin"}},
         0},
        {"equal scores: the rightmost", {"A", "B"}, {{"0612345678", "0698765432"}, {"0611111111", "0622222222"}}, 1},
        {"two mobiles outscore three landlines",
         {"Autre", "Fixe"},
         {{"0612345678", "0145678912"}, {"0698765432", "0145678913"}, {"x", "0145678914"}},
         0},
        {"nine digits score as mobiles",
         {"Nom", "Numéro perso"},
         {{"75011", "612345678"}, {"75012", "6 98 76 54 32"}},
         1},
        {"no digit anywhere: none", {"Nom", "Ville"}, {{"Dupont", "Paris"}}, std::nullopt},
        {"digits but no valid number: none", {"Code", "Ville"}, {{"75011", "Paris"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = preview(c.headers, c.rows, c.chosen);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(phone_of(*got), c.phone) << c.what;
    }
}

TEST_F(BuildPreview, ContentGuessReadsOnlyTheFirstRows) {
    // Within the first kGuessRows rows only column B holds numbers. Reading further would add 300
    // mobiles to column A, which weigh more than landlines.
    Rows rows(import::kGuessRows, {"x", "0145678912"});
    for (int i = 0; i < 300; ++i) rows.push_back({"0612345678", "y"});
    auto got = preview({"A", "B"}, rows);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(phone_of(*got), 1u);
}

TEST_F(BuildPreview, MapsByMergeKeyAndProposesTheRest) {
    // Added before the cases are built, so that "Prénom" and "prenom" both fold onto one existing
    // column and compete for it.
    const std::int64_t prenom = column("Prénom");
    const std::int64_t nom = column_ids[0];
    // The mapping has one target per header, in header order. A new column needs a filled cell,
    // and a single space does not count; an existing column such as "Ville" stays mapped even when
    // all its cells are empty. In the last case "Ville" matches by name but holds the only phone
    // number, so the phone target takes its place.
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        Rows rows;
        std::vector<Target> mapping;
    } cases[] = {
        {"same key twice: the leftmost keeps the column",
         {"Mobile", "Prénom", "prenom", "NOM"},
         {{"0612345678", "Léa", "Lea", ""}},
         {PhoneTarget{}, ColumnTarget{prenom}, IgnoreTarget{}, ColumnTarget{nom}}},
        {"new names keep their text, even when they fold alike",
         {"Mobile", "Code client", "code client"},
         {{"0612345678", "A1", "a1"}},
         {PhoneTarget{}, NewColumnTarget{"Code client"}, NewColumnTarget{"code client"}}},
        {"a new column with no cell filled is ignored",
         {"Mobile", "Remarque", "Ville"},
         {{"0612345678", " ", ""}, {"0698765432", "", ""}},
         {PhoneTarget{}, IgnoreTarget{}, ColumnTarget{column_ids[1]}}},
        {"without data rows every new column is ignored", {"Mobile", "Âge"}, {}, {PhoneTarget{}, IgnoreTarget{}}},
        {"the content guess replaces a column match",
         {"Nom", "Ville"},
         {{"Dupont", "0612345678"}},
         {ColumnTarget{nom}, PhoneTarget{}}},
    };
    for (const auto& c : cases) {
        auto got = preview(c.headers, c.rows);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(got->mapping, c.mapping) << c.what;
    }
}

TEST_F(BuildPreview, SamplesTwentyRowsAsReadAndCountsTheFilledOnes) {
    std::string text = "Nom;Mobile\r\n";
    // Rows 3, 11 and 19 hold only spaces, which leaves 25 - 3 = 22 filled rows. All three lie
    // within the first twenty.
    for (int i = 0; i < 25; ++i) text += i % 8 == 3 ? " ; \r\n" : " Dupont " + std::to_string(i) + ";0612345678\r\n";
    auto got = import::build_preview(doc, csv("liste.csv", text), nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->totalRows, 22u);
    // The sample takes the first twenty rows whether filled or not, unlike the total, so that it
    // shows the file as it is.
    ASSERT_EQ(got->sample.size(), 20u);
    // The leading space is kept: trimming is not part of the preview.
    EXPECT_EQ(got->sample[0], (std::vector<std::string>{" Dupont 0", "0612345678"}));
    EXPECT_EQ(got->sample[3], (std::vector<std::string>{" ", " "}));
    EXPECT_EQ(got->headers, (std::vector<std::string>{"Nom", "Mobile"}));
    EXPECT_TRUE(got->header);
    EXPECT_EQ(got->delimiter, U';');
    // The file is plain ASCII without a mark, so nothing in it points to another encoding and this
    // is the name reported.
    EXPECT_EQ(got->encoding, "windows-1252");
    EXPECT_TRUE(got->sheets.empty());
    EXPECT_FALSE(got->sheet);
    EXPECT_FALSE(got->phonesOnly);
    EXPECT_EQ(got->mapping, (std::vector<Target>{ColumnTarget{column_ids[0]}, PhoneTarget{}}));
}

TEST_F(BuildPreview, PastedNumbersAndReaderErrors) {
    auto pasted = import::build_preview(doc, import::PasteSource{"Appeler 06 12 34 56 78 ou le 0698765432."}, nullptr);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(pasted->phonesOnly);
    EXPECT_FALSE(pasted->delimiter);
    EXPECT_EQ(pasted->totalRows, 2u);
    EXPECT_EQ(pasted->mapping, (std::vector<Target>{PhoneTarget{}}));

    // A null pointer stands for staged rows that are gone, and must give a message the user can
    // act on.
    auto gone = import::build_preview(doc, import::StagedSource{}, nullptr);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Les données à importer ne sont plus disponibles : relancez l'import.");
    auto missing = import::build_preview(
        doc, import::CsvSource{dir / "absent.csv", std::nullopt, std::nullopt, std::nullopt}, nullptr);
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tolvix
