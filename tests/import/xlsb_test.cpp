/*
 * Writes small .xlsb workbooks into a temporary directory, reads them back through the import code
 * and compares sheet names, headers and cell texts, or the French error message. Workbooks are
 * built record by record: a row call opens a row, and the cell calls chained after it belong to
 * that row until the next one. Some tests call read_xlsb directly, others go through read_source.
 * The third field of ExcelSource settles the header: true or false fixes it, and nullopt leaves it
 * to the reader.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "import/source.h"
#include "import/xlsb.h"
#include "binary_cells.h"
#include "xlsb_writer.h"
#include "../unit/temp_dir.h"

using namespace tolvix;
namespace xb = tolvix::test::xlsb;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows all(const import::CellRows& rows) {
    Rows out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

// Leaves the header question open with the last nullopt; without a sheet name the tests expect the
// first sheet.
Result<import::SourceTable> read(const std::filesystem::path& path, std::optional<std::string> sheet = std::nullopt) {
    return import::read_xlsb(import::ExcelSource{path, std::move(sheet), std::nullopt});
}

// The shared cell table from B3 on, formatting alone in A1 and B41 (which must not widen the rectangle), and a
// second sheet.
xb::Workbook table_book() {
    xb::Workbook book = xb::standard_book();
    book.shared_strings = test::kSharedStrings;
    xb::Sheet sheet;
    sheet.row(0).blank(0, 1);
    sheet.row(2).shared(1, 0).text(2, "valeur");
    std::uint32_t r = 3;
    for (const auto& c : test::cell_cases()) {
        // Opens the row and puts the label in column B; the switch then adds the value in column C
        // of the same row.
        sheet.row(r++).text(1, c.label);
        switch (c.kind) {
            case test::CellKind::rk: sheet.rk(2, c.rk, c.style); break;
            case test::CellKind::real: sheet.real(2, c.number, c.style); break;
            case test::CellKind::text: sheet.text(2, c.text); break;
            // The number field doubles as the string index here, as the truth value for booleans
            // and as the code for errors.
            case test::CellKind::shared: sheet.shared(2, static_cast<std::uint32_t>(c.number)); break;
            case test::CellKind::boolean: sheet.boolean(2, c.number != 0); break;
            case test::CellKind::error: sheet.error(2, static_cast<std::uint8_t>(c.number)); break;
            case test::CellKind::formula_number: sheet.formula_number(2, c.number, c.style); break;
            case test::CellKind::formula_text: sheet.formula_text(2, c.text); break;
            case test::CellKind::formula_boolean: sheet.formula_boolean(2, c.number != 0); break;
            case test::CellKind::formula_error: sheet.formula_error(2, static_cast<std::uint8_t>(c.number)); break;
            case test::CellKind::blank: sheet.blank(2, c.style); break;
        }
    }
    // r is already one past the last case, so this step skips that row number: no row record is
    // written for it.
    ++r;  // a row with no cells inside the rectangle
    sheet.row(r).text(1, "fin");
    sheet.row(40).blank(1, 2);
    book.sheets.emplace_back("Données", sheet);
    xb::Sheet second;
    second.row(0).text(0, "x");
    book.sheets.emplace_back("Deux", second);
    return book;
}

}  // namespace

// Neither sheet nor header is given: the first sheet is read, B3:C3 becomes the headers and the
// data starts at row 4.
TEST(ReadXlsb, CellTableFromB3) {
    test::TempDir dir;
    xb::write(dir / "classeur.xlsb", table_book());
    auto table = read(dir / "classeur.xlsb");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "classeur.xlsb");
    EXPECT_EQ(table->sheets, (std::vector<std::string>{"Données", "Deux"}));
    EXPECT_EQ(table->sheet, "Données");
    EXPECT_TRUE(table->header);
    EXPECT_EQ(table->headers, (std::vector<std::string>{"cas", "valeur"}));
    EXPECT_EQ(all(table->rows), test::expected_rows());
    EXPECT_FALSE(table->encoding || table->delimiter);
}

TEST(ReadXlsb, TheCellulesSheetGivesTheXlsxTexts) {
    // The workbook of fixtures/cells.fods, written with the records a spreadsheet program writes for each cell.
    test::TempDir dir;
    xb::Workbook book = xb::standard_book();
    book.cell_formats.push_back(9);   // 5: "0%"
    book.cell_formats.push_back(20);  // 6: "h:mm"
    book.shared_strings = {"Cas", "Valeur", "Note"};
    xb::Sheet sheet;
    sheet.row(0).blank(0, 3);
    sheet.row(2).shared(1, 0).shared(2, 1).shared(3, 2);
    std::uint32_t r = 3;
    // Writes the label in column B of a new row and returns the sheet, so the calls chained on it
    // fill that same row. r is captured by reference and moves on at each call, hence the order of
    // calls is the order of rows.
    auto next = [&](const char* name) -> xb::Sheet& { return sheet.row(r++).text(1, name); };
    next("entier").rk(2, test::rk_int(42));
    next("négatif").rk(2, test::rk_int(-7));
    next("mobile").real(2, 612345678);
    next("demi").real(2, 0.5);
    next("somme").real(2, 0.30000000000000004);
    // Sixteen digits, still below 2^53 (about 9.007e15), so the double holds the integer exactly
    // and a lost digit could only come from the conversion to text.
    next("seize chiffres").real(2, 1234567890123456);
    next("pourcentage").real(2, 0.25, 5);
    next("texte").text(2, "Dupont").text(3, "  Jean  Marie ");
    next("vrai").boolean(2, true);
    next("faux").boolean(2, false);
    next("erreur").error(2, 0x07);
    next("formule").formula_number(2, 84).formula_text(3, "Dupont!");
    next("date").real(2, 45000, 1);
    next("date et heure").real(2, 45000.5, 2);
    // A tenth of a second before midnight, in a format of whole seconds: rounding up would cross
    // into serial 45001, so date and time have to be worked out together.
    next("presque minuit").real(2, 45000 + 86399.9 / 86400, 2);
    // Excel's 1900 calendar counts a 29 February 1900 that never existed: serial 59 is 28
    // February, 60 is that false day, and 61 is 1 March.
    next("série 59").real(2, 59, 1);
    next("série 60").real(2, 60, 1);
    // 0.5625 of a day is 13.5 hours, so 13:30 through style 6.
    next("heure").real(2, 0.5625, 6);
    // Label alone: column C gets no record at all, unlike a blank record, which still carries a
    // style.
    next("vide");
    next("fin").text(2, "deux\nlignes");
    book.sheets.emplace_back("Cellules", sheet);
    xb::Sheet summer;
    summer.row(0).text(0, "Nom").text(1, "Téléphone").row(1).text(0, "Durand").real(1, 612345678);
    book.sheets.emplace_back("Été 2024", summer);
    xb::write(dir / "cells.xlsb", book);

    auto table = import::read_source(import::ExcelSource{dir / "cells.xlsb", std::nullopt, true}, nullptr);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Cas", "Valeur", "Note"}));
    EXPECT_EQ(table->sheets, (std::vector<std::string>{"Cellules", "Été 2024"}));
    EXPECT_EQ(all(table->rows), test::cellules_rows(false, "Dupont!"));
    auto second = import::read_source(import::ExcelSource{dir / "cells.xlsb", "Été 2024", std::nullopt}, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->headers, (std::vector<std::string>{"Nom", "Téléphone"}));
    EXPECT_EQ(all(second->rows), (Rows{{"Durand", "612345678"}}));
}

TEST(ReadXlsb, SheetChoiceAnd1904Dates) {
    test::TempDir dir;
    xb::write(dir / "classeur.xlsb", table_book());
    auto second = read(dir / "classeur.xlsb", "Deux");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->sheet, "Deux");
    EXPECT_EQ(second->headers, (std::vector<std::string>{"x"}));
    // Sheet names are matched with their case, so this one finds nothing and the error quotes it
    // as asked.
    auto wrong_case = read(dir / "classeur.xlsb", "deux");
    ASSERT_FALSE(wrong_case);
    EXPECT_EQ(wrong_case.error(), "La feuille «\u00A0deux\u00A0» n'existe pas dans ce classeur.");

    xb::Workbook book = xb::standard_book();
    book.date1904 = true;
    xb::Sheet sheet;
    // One row of four cells. In the 1904 system serial 0 is 1 January 1904, and 45000 falls 1462
    // days later than in the 1900 system: 16/03/2027 instead of 15/03/2023. The last cell has
    // style 0, General, so the same 45000 stays a number.
    sheet.row(0).real(0, 0, 1).real(1, 45000, 1).real(2, 45000.25, 2).real(3, 45000);
    book.sheets.emplace_back("Feuil1", sheet);
    xb::write(dir / "1904.xlsb", book);
    // A false header keeps the only row as data; taken as headers, it would leave no rows to
    // compare.
    auto dates = import::read_xlsb(import::ExcelSource{dir / "1904.xlsb", std::nullopt, false});
    ASSERT_TRUE(dates) << dates.error();
    EXPECT_EQ(all(dates->rows), (Rows{{"01/01/1904", "16/03/2027", "16/03/2027 06:00", "45000"}}));

    xb::Workbook empty = xb::standard_book();
    xb::write(dir / "sans.xlsb", empty);
    auto none = read(dir / "sans.xlsb");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Ce classeur ne contient aucune feuille.");
}

TEST(ReadXlsb, RecordsAcrossInflatedPieces) {
    // Enough rows that records straddle the pieces the archive inflates into, with two-byte record types and
    // unknown records among the cells.
    test::TempDir dir;
    xb::Workbook book = xb::standard_book();
    xb::Sheet sheet;
    for (std::uint32_t r = 0; r < 30000; ++r) {
        sheet.row(r).text(0, "ligne " + std::to_string(r)).real(1, r + 0.25);
        // Both the type and the size take two bytes here (80 08, then AC 02). The reader has to
        // skip the record by its size; a miscount would shift everything after it.
        if (r % 1000 == 0) sheet.raw(xb::record(0x0400, std::string(300, 'z')));
    }
    book.sheets.emplace_back("Grande", sheet);
    xb::write(dir / "grande.xlsb", book);
    // With no header row, the row index in the result equals r, which the label and the value of
    // each row both carry.
    auto table = import::read_xlsb(import::ExcelSource{dir / "grande.xlsb", std::nullopt, false});
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->rows.size(), 30000u);
    EXPECT_EQ(table->rows.cell(29999, 0), "ligne 29999");
    EXPECT_EQ(table->rows.cell(12345, 1), "12345.25");
}

TEST(ReadXlsb, DamagedFilesGiveTheirReadErrors) {
    test::TempDir dir;
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(dir / "pas_un_zip.xlsb") << "ceci n'est pas un classeur";
    }
    auto not_zip = read(dir / "pas_un_zip.xlsb");
    ASSERT_FALSE(not_zip);
    EXPECT_TRUE(not_zip.error().starts_with("Lecture de «\u00A0pas_un_zip.xlsb\u00A0» impossible : ")) << not_zip.error();

    struct Case {
        const char* what;
        // Bytes placed after one good row. In order: a text cell announcing 50 UTF-16 units but
        // bringing 2 bytes; a type 6 record of 0x40 = 64 bytes with just the 6 bytes of the two
        // closing records behind it; a size whose first four bytes all have the continuation bit,
        // running into a fifth where the format allows four; and column 16384, counted from zero,
        // where the last is 16383 (XFD).
        std::string tail;
    } cases[] = {
        {"record cut short", xb::record(0x0006, xb::u32(0) + xb::u32(0) + xb::u32(50) + "ab")},
        {"part ends inside a record", std::string("\x06\x40", 2)},
        {"size of five bytes", std::string("\x06\xFF\xFF\xFF\xFF\x01", 6)},
        {"column beyond the format's last", xb::record(0x0006, xb::u32(16384) + xb::u32(0) + xb::wide("x"))},
    };
    xb::Workbook escaping = xb::standard_book();
    escaping.sheets.emplace_back("Feuil1", xb::Sheet{});
    // Three steps up from xl/ go past the root of the archive, so reading must stop with an error
    // that quotes the target.
    escaping.first_sheet_target = "../../../etc/passwd";
    xb::write(dir / "fuite.xlsb", escaping);
    auto escaped = read(dir / "fuite.xlsb");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(),
              "Lecture de «\u00A0fuite.xlsb\u00A0» impossible : a relationship target leaves the archive: ../../../etc/passwd");

    for (const auto& c : cases) {
        xb::Workbook book = xb::standard_book();
        xb::Sheet sheet;
        // This cell is valid, yet the whole read must fail: the damage behind it may not yield a
        // partial table.
        sheet.row(0).text(0, "avant");
        sheet.raw(c.tail);
        book.sheets.emplace_back("Feuil1", sheet);
        xb::write(dir / "abime.xlsb", book);
        auto damaged = read(dir / "abime.xlsb");
        ASSERT_FALSE(damaged) << c.what;
        EXPECT_TRUE(damaged.error().starts_with("Lecture de la feuille «\u00A0Feuil1\u00A0» impossible : ")) << damaged.error();
    }
}

// Goes through read_source, which has to find the right reader in spite of the capitals. With the
// header set to true, the single row of "Deux" becomes the headers.
TEST(ReadXlsb, UpperCaseExtensionIsTriedFormatByFormat) {
    test::TempDir dir;
    xb::write(dir / "LISTE.XLSB", table_book());
    auto table = import::read_source(import::ExcelSource{dir / "LISTE.XLSB", "Deux", true}, nullptr);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->sheet, "Deux");
    EXPECT_EQ(table->headers, (std::vector<std::string>{"x"}));
}
