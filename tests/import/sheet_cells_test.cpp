/*
 * Checks the steps between a workbook's cells and a table of text, each called on its own without
 * a workbook. cell_text writes one typed cell, and two functions tell from a number format whether
 * a number is a date. SheetGrid gathers texts by position, then hands over the used rectangle
 * through take_rows, which consumes the grid. choose_sheet turns an optional sheet name into an
 * index.
 */
#include "import/sheet_cells.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace tolvix::import {
namespace {

constexpr auto k1900 = DateSystem::from1900;

TEST(SheetCellText, EachKindGivesItsText) {
    // `dates` matters only for a NumberCell whose second member is true; the other cells ignore
    // it.
    struct Case {
        SheetCell cell;
        DateSystem dates;
        std::string_view text;
    };
    // Dates count days, with the time as the fraction: 45000.5 is noon on 15/03/2023. A time of
    // exactly midnight is left out. So 59.9996 s rounds to 60.000 s and shows 00:01, while 59.9994
    // s becomes 59.999 s and shows 00:00. The 1900 system counts a 29 February that never existed,
    // so 59 and 60 both give 28/02/1900. Serial 43538 from 1904 is the same day as 45000 from
    // 1900, 1462 days apart. Past 31/12/9999 the number itself is written.
    const Case cases[] = {
        {IntegerCell{-42}, k1900, "-42"},
        {NumberCell{612345678}, k1900, "612345678"},
        {NumberCell{0.5}, k1900, "0.5"},
        {NumberCell{12.5}, k1900, "12.5"},
        {NumberCell{0.1 + 0.2}, k1900, "0.30000000000000004"},
        {NumberCell{-3.0}, k1900, "-3"},
        {NumberCell{-0.0}, k1900, "0"},
        {NumberCell{999999999999999}, k1900, "999999999999999"},
        {NumberCell{1234567890123456}, k1900, "1234567890123456"},
        {NumberCell{1e16}, k1900, "10000000000000000"},
        {NumberCell{1e-7}, k1900, "0.0000001"},
        {NumberCell{-1.25e-5}, k1900, "-0.0000125"},
        {NumberCell{123456789012345.6}, k1900, "123456789012345.6"},
        {NumberCell{1.5e15}, k1900, "1500000000000000"},
        {NumberCell{45000, true}, k1900, "15/03/2023"},
        {NumberCell{45000.5, true}, k1900, "15/03/2023 12:00"},
        {NumberCell{45000 + 86399.9 / 86400, true}, k1900, "15/03/2023 23:59"},
        // Rounded to the millisecond first, then the seconds dropped.
        {NumberCell{45000 + 0.0004 / 86400, true}, k1900, "15/03/2023"},
        {NumberCell{45000 + 59.9996 / 86400, true}, k1900, "15/03/2023 00:01"},
        {NumberCell{45000 + 59.9994 / 86400, true}, k1900, "15/03/2023 00:00"},
        {NumberCell{59, true}, k1900, "28/02/1900"},
        {NumberCell{60, true}, k1900, "28/02/1900"},
        {NumberCell{61, true}, k1900, "01/03/1900"},
        {NumberCell{1, true}, k1900, "01/01/1900"},
        {NumberCell{0.75, true}, k1900, "31/12/1899 18:00"},
        {NumberCell{43538, true}, DateSystem::from1904, "15/03/2023"},
        {NumberCell{2958465, true}, k1900, "31/12/9999"},
        {NumberCell{2958466, true}, k1900, "2958466"},
        {NumberCell{-700000.5, true}, k1900, "-700000.5"},
        {BooleanCell{true}, k1900, "VRAI"},
        {BooleanCell{false}, k1900, "FAUX"},
        {ErrorCell{}, k1900, ""},
        {EmptyCell{}, k1900, ""},
        {TextCell{" 2024-03-01 "}, k1900, " 2024-03-01 "},
    };
    for (const auto& c : cases) {
        // The index printed on failure tells which kind of cell it was, since several cases share
        // an empty text.
        EXPECT_EQ(cell_text(c.cell, c.dates), c.text) << c.cell.index() << " " << c.text;
    }
    // Kept out of the table because its text is built at run time, and the table's string_view
    // would outlive that string. The number is far out of the date range, so it is written in
    // full, its shortest digits padded with zeros and without an exponent.
    EXPECT_EQ(cell_text(NumberCell{1e300, true}, k1900), "1" + std::string(300, '0'));
}

TEST(SheetCellText, BooleansIgnoreTheInterfaceLanguage) {
    // The language is shared by the whole program, so it must be set back for the tests that
    // follow. EXPECT is used in between because a failed ASSERT would leave the function before
    // the reset.
    i18n::set_english(true);
    EXPECT_EQ(cell_text(BooleanCell{true}, k1900), "VRAI");
    i18n::set_english(false);
}

TEST(SheetDateFormats, CodesAndBuiltInNumbers) {
    // A bracket with a locale or a colour does not count, but [h], an elapsed time, does.
    for (std::string_view code : {"dd/mm/yyyy", "d-mmm-yy", "h:mm AM/PM", "[h]:mm:ss", "[$-40C]dddd d mmmm yyyy",
                                  "yyyy-mm-dd;@", "mm:ss.0", "[Red]dd/mm/yy"})
        EXPECT_TRUE(is_date_format_code(code)) << code;
    // Letters such as d, y and h stand here inside quotes, after a backslash or in a colour name,
    // and must not turn the number into a date.
    for (std::string_view code : {"General", "0.00", "0.00E+00", "#,##0 \"days\"", "0\\d", "[Red]0.00", "@",
                                  "_-* #,##0.00 [$€-40C]_-", "0;[Red]-0 \"h\""})
        EXPECT_FALSE(is_date_format_code(code)) << code;
    // Built-in formats are known by number alone. The second list holds close neighbours such as
    // 13, 23, 44 and 48, to pin the edges of the ranges.
    for (int id : {14, 15, 22, 45, 47}) EXPECT_TRUE(is_builtin_date_format(id)) << id;
    for (int id : {0, 1, 2, 10, 11, 12, 13, 23, 37, 44, 48, 49}) EXPECT_FALSE(is_builtin_date_format(id)) << id;
}

TEST(SheetGrid, RectangleFromFirstToLastUsedCellInAnyOrder) {
    // Rows and columns count from zero, so (2, 1) is B3 and (4, 3) is D5.
    SheetGrid grid;
    // Data from B3 to D5 given out of order, a cell given twice, row 4 empty.
    ASSERT_TRUE(grid.add(4, 3, "d5"));
    ASSERT_TRUE(grid.add(2, 1, "b3"));
    ASSERT_TRUE(grid.add(2, 2, "old"));
    ASSERT_TRUE(grid.add(2, 2, "c3"));
    CellRows rows = std::move(grid).take_rows();
    // The rectangle starts at the first used row and column: rows 1 and 2 and column A are gone,
    // while the empty row 4 stays because it lies inside.
    EXPECT_EQ(rows, CellRows({{"b3", "c3", ""}, {"", "", ""}, {"", "", "d5"}}));
}

// Cells in reading order go straight into the table; the first one out of order sends the grid to the sorting
// path. Either way the rectangle and the last cell given at a place are the same.
TEST(SheetGrid, SameRectangleWhateverTheOrderCellsComeIn) {
    struct Given {
        std::uint32_t row, col;
        std::string_view text;
    };
    struct Case {
        const char* what;
        std::vector<Given> cells;
        std::vector<std::vector<std::string>> want;
    };
    // An empty text is still a cell. It replaces what was there before, and at (1, 2) it stretches
    // a single cell to two rows of three. A first cell in column B does not fix the left edge: a
    // later one in column A moves it.
    const Case cases[] = {
        {"in order from A1, with gaps and a short row",
         {{0, 0, "a1"}, {0, 2, "c1"}, {2, 1, "b3"}},
         {{"a1", "", "c1"}, {"", "", ""}, {"", "b3", ""}}},
        {"in order from column B", {{1, 1, "b2"}, {2, 2, "c3"}, {3, 1, "b4"}}, {{"b2", ""}, {"", "c3"}, {"b4", ""}}},
        {"a later cell left of the first one", {{0, 1, "b1"}, {1, 0, "a2"}}, {{"", "b1"}, {"a2", ""}}},
        {"in order, then a place given again",
         {{0, 0, "a1"}, {0, 1, "old"}, {1, 0, "a2"}, {0, 1, "b1"}},
         {{"a1", "b1"}, {"a2", ""}}},
        {"an empty text given last at a place", {{0, 0, "a1"}, {0, 1, "x"}, {0, 1, ""}}, {{"a1", ""}}},
        {"an empty text widens the rectangle", {{0, 0, "a1"}, {1, 2, ""}}, {{"a1", "", ""}, {"", "", ""}}},
        {"in order, then an earlier row", {{1, 0, "a2"}, {1, 1, "b2"}, {0, 1, "b1"}}, {{"", "b1"}, {"a2", "b2"}}},
    };
    for (const auto& c : cases) {
        SheetGrid grid;
        for (const auto& cell : c.cells) ASSERT_TRUE(grid.add(cell.row, cell.col, cell.text)) << c.what;
        EXPECT_EQ(std::move(grid).take_rows(), CellRows(c.want)) << c.what;
    }
}

TEST(SheetGrid, RefusesARectangleBeyondTheBudget) {
    SheetGrid grid;
    ASSERT_TRUE(grid.add(0, 0, "a"));
    // The budget counts the whole rectangle, not the cells given: from A1 this one would span
    // 1,048,576 x 16,384, over 17 billion places for two texts.
    EXPECT_FALSE(grid.add(1'048'575, 16'383, "far"));
    // A refused cell must leave the grid as it was. Had its bounds been kept, this small rectangle
    // of 1001 x 11 would be refused as well.
    EXPECT_TRUE(grid.add(1000, 10, "near"));
    // Every 32-bit row, or every 32-bit column: a height or width that must not wrap to nothing.
    EXPECT_FALSE(grid.add(UINT32_MAX, 0, "last row"));
    EXPECT_FALSE(grid.add(0, UINT32_MAX, "last column"));
    EXPECT_TRUE(SheetGrid().empty());
    EXPECT_TRUE(std::move(SheetGrid()).take_rows().empty());
}

TEST(SheetChoice, ExactNameElseFirstSheet) {
    std::vector<std::string> sheets{"Feuil1", "Été"};
    EXPECT_EQ(choose_sheet(sheets, std::nullopt), 0u);
    EXPECT_EQ(choose_sheet(sheets, "Été"), 1u);
    // A name that differs only in case is an error. Falling back to the first sheet would import
    // the wrong data without a word.
    EXPECT_EQ(choose_sheet(sheets, "feuil1").error(), "La feuille «\u00A0feuil1\u00A0» n'existe pas dans ce classeur.");
    // With no sheets at all, a requested name is what the message reports.
    EXPECT_EQ(choose_sheet({}, "Feuil1").error(), "La feuille «\u00A0Feuil1\u00A0» n'existe pas dans ce classeur.");
    EXPECT_EQ(choose_sheet({}, std::nullopt).error(), "Ce classeur ne contient aucune feuille.");
}

}  // namespace
}  // namespace tolvix::import
