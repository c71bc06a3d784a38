/*
 * Checks the step that gives every source the same shape: a list of column names and rows as wide
 * as the widest record. split_header does this for raw records and decides whether the first one
 * holds titles. read_source is tried with staged rows, which bring their own names, and the
 * remaining tests cover phone numbers that lost their zero and the label made from a path.
 */
#include <gtest/gtest.h>

#include "import/source.h"

using namespace tolvix::import;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the rows into plain vectors, so that padding shows up in the comparison as empty strings.
std::vector<std::vector<std::string>> all(const CellRows& rows) {
    Rows out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

}  // namespace

TEST(SplitHeader, NamesWidthAndHeaderGuess) {
    // `option` forces the answer when set; nullopt leaves it to a guess from the first record. A
    // phone number there means data, but 75011 does not, so it becomes a column name. The width
    // comes from the longest record: lengths 2, 5 and 3 give five columns. Names are trimmed and
    // blank ones numbered by position, while data cells keep their spaces.
    struct Case {
        const char* what;
        Rows records;
        std::optional<bool> option;
        std::vector<std::string> headers;
        Rows rows;
        bool header;
    } cases[] = {
        {"no header, ragged", {{"a", "b"}, {"1", "2", "3", "4", "5"}, {"x", "y", "z"}}, false,
         {"Colonne 1", "Colonne 2", "Colonne 3", "Colonne 4", "Colonne 5"},
         {{"a", "b", "", "", ""}, {"1", "2", "3", "4", "5"}, {"x", "y", "z", "", ""}}, false},
        {"blank middle name", {{"Nom", " ", "Ville"}}, true, {"Nom", "Colonne 2", "Ville"}, {}, true},
        {"short header row", {{" Nom ", "Tel"}, {"a", " b ", "c", "d"}}, true, {"Nom", "Tel", "Colonne 3", "Colonne 4"},
         {{"a", " b ", "c", "d"}}, true},
        {"guess: titles", {{"Nom", "Téléphone"}, {"Dupont", "0612345678"}}, std::nullopt, {"Nom", "Téléphone"},
         {{"Dupont", "0612345678"}}, true},
        {"guess: a phone makes data", {{"Dupont", " 06 12 34 56 78 "}}, std::nullopt, {"Colonne 1", "Colonne 2"},
         {{"Dupont", " 06 12 34 56 78 "}}, false},
        {"guess: a postal code is no phone", {{"Ville", "75011"}, {"Paris", "75011"}}, std::nullopt, {"Ville", "75011"},
         {{"Paris", "75011"}}, true},
        {"empty", {}, std::nullopt, {}, {}, false},
        {"empty with option", {}, true, {}, {}, true},
    };
    for (const auto& c : cases) {
        auto shaped = split_header(CellRows(c.records), c.option);
        EXPECT_EQ(shaped.headers, c.headers) << c.what;
        EXPECT_EQ(all(shaped.rows), c.rows) << c.what;
        EXPECT_EQ(shaped.header, c.header) << c.what;
    }
}

// A spreadsheet that stores 0612345678 as a number drops the zero and leaves nine digits. The cell
// must have exactly nine, the first not zero, with plain spaces, dots or dashes between them; a
// no-break space or a letter rules it out.
TEST(LostLeadingZero, OnlyNineDigitFrenchForms) {
    struct Case {
        const char* cell;
        bool lost;
    } cases[] = {
        {"6 12 34 56 78", true},  {"612345678", true},   {" 6.12.34.56.78 ", true}, {"6-12-34-56-78", true},
        {"+33612345678", false},  {"0612345678", false}, {"6123456789", false},     {"61234567", false},
        {"6\u00A012\u00A034\u00A056\u00A078", false},    {"012345678", false},      {"6 12 34 56 7a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lost_leading_zero(c.cell), c.lost) << c.cell;
}

TEST(ReadSource, StagedRowsAndLabels) {
    // The second name is blank and the second row is wider than the names, so columns 2 and 3 are
    // both numbered and the first row is padded.
    StagedRows staged{"Liste « VIP »", {"Mobile", " "}, {{"0612345678"}, {"0698765432", "x", "y"}}};
    auto table = read_source(StagedSource{}, &staged);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->label, "Liste « VIP »");
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Mobile", "Colonne 2", "Colonne 3"}));
    EXPECT_EQ(all(table->rows), (Rows{{"0612345678", "", ""}, {"0698765432", "x", "y"}}));
    EXPECT_TRUE(table->header);

    auto gone = read_source(StagedSource{}, nullptr);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Les données à importer ne sont plus disponibles : relancez l'import.");

    EXPECT_EQ(source_label("/tmp/dossier/liste clients.csv"), "liste clients.csv");
    // A path that ends in a slash has no file name, so a general word is used.
    EXPECT_EQ(source_label("/tmp/dossier/"), "Fichier");
    // E9 alone is not valid UTF-8. The label is shown to the user, so the byte is replaced rather
    // than passed on.
    EXPECT_EQ(source_label("/tmp/caf\xE9.csv"), "caf\uFFFD.csv");
}
