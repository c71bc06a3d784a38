/*
 * Checks how read_paste turns clipboard text into a table. A tab in the first line that has
 * content makes it a grid of cells, with titles guessed from the first row. Otherwise the text is
 * searched for phone-like numbers, which become the rows of a single column.
 */
#include <gtest/gtest.h>

#include "import/paste.h"

using namespace tolvix::import;

namespace {

// Copies the first column into strings, so that the rows of the list mode compare directly with
// the expected numbers.
std::vector<std::string> column(const SourceTable& t) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < t.rows.size(); ++r) out.emplace_back(t.rows.cell(r, 0));
    return out;
}

}  // namespace

TEST(ReadPaste, TabSeparatedCellsFromASpreadsheet) {
    // The blank lines in front must be skipped before the tab is looked for and the titles are
    // guessed.
    auto titled = read_paste("\r\n\nNom\tMobile\r\nDupont\t06 12 34 56 78\r\nMartin\t07 98 76 54 32\r\n");
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->label, "Copier / coller");
    EXPECT_EQ(titled->headers, (std::vector<std::string>{"Nom", "Mobile"}));
    EXPECT_EQ(titled->rows.size(), 2u);
    EXPECT_EQ(titled->delimiter, U'\t');
    EXPECT_TRUE(titled->header);
    EXPECT_FALSE(titled->phonesOnly);

    // A phone number in the first row marks it as data, so it stays a row and the columns get
    // numbered names.
    auto untitled = read_paste("06 12 34 56 78\tDupont\n07 98 76 54 32\tMartin\n");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->headers, (std::vector<std::string>{"Colonne 1", "Colonne 2"}));
    EXPECT_EQ(untitled->rows.size(), 2u);
    EXPECT_FALSE(untitled->header);
}

// The search goes by shape, not by validity: a date passes and the match is kept as typed. In
// "(0)6-12-34-56-78" it starts at the zero, which leaves a lone closing parenthesis.
TEST(ReadPaste, LooseNumbersFoundInText) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"Appeler le 06 12 34 56 78 ou le +33 7 98 76 54 32", {"06 12 34 56 78", "+33 7 98 76 54 32"}},
        {"612 34 56", {}},
        {"01.23.45.67.89", {"01.23.45.67.89"}},
        {"(0)6-12-34-56-78", {"0)6-12-34-56-78"}},
        {"le 12/03/2024", {"12/03/2024"}},
        {"aucun numéro ici", {}},
        {"premier ligne\n06 12 34 56 78\tDupont", {"06 12 34 56 78"}},  // a later tab keeps the list mode
        {"0612345678\n0612345678", {"0612345678", "0612345678"}},
        // Unicode-aware: a letter with an accent right before the digits is a word character, so no boundary.
        {"é0612345678 et n°0698765432", {"0698765432"}},
        {"bad \xFF byte 06 12 34 56 78", {"06 12 34 56 78"}},
    };
    for (const auto& c : cases) {
        auto got = read_paste(c.text);
        ASSERT_TRUE(got) << c.text;
        // Holds for the cases without a number too: finding nothing gives an empty table, not an
        // error.
        EXPECT_EQ(got->headers, std::vector<std::string>{"Téléphone"}) << c.text;
        EXPECT_TRUE(got->phonesOnly);
        EXPECT_FALSE(got->header);
        EXPECT_EQ(column(*got), c.rows) << c.text;
    }
}
