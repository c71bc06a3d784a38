/*
 * Checks the reader of binary Excel workbooks (xls) on files that are mostly built in memory by
 * the xls writer, so that single records and bytes can be chosen or damaged. A test fills a
 * workbook with sheets, writes it to a temporary folder, reads it back and compares the cell texts
 * or the exact error. The cell cases and their expected rows come from shared helpers, and the
 * same table is written once as BIFF8 and once as BIFF5. Most tests call the xls reader directly;
 * the last two go through the general source reader, with saved fixtures and with upper-case
 * extensions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "import/source.h"
#include "import/xls.h"
#include "binary_cells.h"
#include "xls_writer.h"
#include "../unit/temp_dir.h"

using namespace tolvix;
namespace xw = tolvix::test::xls;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the rows into plain vectors, so that a whole table can be compared with a literal in one
// check.
Rows all(const import::CellRows& rows) {
    Rows out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

// Calls the xls reader directly, without the choice of a format by extension. The header flag
// defaults to std::nullopt here, so the reader decides for itself whether the first row holds
// headers.
Result<import::SourceTable> read(const std::filesystem::path& path, std::optional<std::string> sheet = std::nullopt,
                                 std::optional<bool> header = std::nullopt) {
    return import::read_xls(import::ExcelSource{path, std::move(sheet), header});
}

// The view carries its own length, so zero bytes inside a damaged file are written too. An
// existing file is replaced, which lets one path serve several cases.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// BIFF5 has no shared strings and one byte per character: its texts go in LABEL records, the one outside the
// code page shortened to what it holds.
constexpr const char* kTextInCodePage = "Éloïse";

// The shared cell table from B3 on, with formatting alone in A1 and B41, and a second sheet; an Excel 95
// workbook in the given code page when one is given.
xw::Workbook table_book(std::uint16_t biff5_code_page = 0) {
    xw::Workbook book = xw::standard_book();
    book.biff5_code_page = biff5_code_page;
    const bool biff5 = biff5_code_page != 0;
    if (!biff5) book.shared_strings = test::kSharedStrings;
    // In BIFF5 the same text goes into the cell itself, so both kinds of workbook have the same
    // expected rows.
    auto shared = [&](xw::Sheet& sheet, std::uint16_t row, std::uint16_t col, std::size_t index) -> xw::Sheet& {
        if (biff5) return sheet.label(row, col, test::kSharedStrings[index]);
        return sheet.shared(row, col, static_cast<std::uint32_t>(index));
    };
    // The sheet encodes its own texts and needs the same code page as the workbook, which encodes
    // the sheet names and formats.
    xw::Sheet sheet(biff5_code_page);
    // A1 has a format but no value. If it counted as used, the table would start at A1 instead of
    // B3 and the headers would be empty.
    sheet.blank(0, 0, 1);
    shared(sheet, 2, 1, 0).label(2, 2, "valeur");
    // Rows count from 0 here, so 3 is sheet row 4, right below the headers in row 3.
    std::uint16_t r = 3;
    for (const auto& c : test::cell_cases()) {
        sheet.label(r, 1, c.label);
        switch (c.kind) {
            case test::CellKind::rk: sheet.rk(r, 2, c.rk, c.style); break;
            case test::CellKind::real: sheet.number(r, 2, c.number, c.style); break;
            // This one case differs between the formats, and the Excel 95 test adjusts its
            // expected row to match.
            case test::CellKind::text: sheet.label(r, 2, biff5 ? kTextInCodePage : c.text); break;
            case test::CellKind::shared: shared(sheet, r, 2, static_cast<std::size_t>(c.number)); break;
            case test::CellKind::boolean: sheet.boolean(r, 2, c.number != 0); break;
            case test::CellKind::error: sheet.error(r, 2, static_cast<std::uint8_t>(c.number)); break;
            case test::CellKind::formula_number: sheet.formula_number(r, 2, c.number, c.style); break;
            case test::CellKind::formula_text: sheet.formula_text(r, 2, c.text); break;
            case test::CellKind::formula_boolean: sheet.formula_boolean(r, 2, c.number != 0); break;
            case test::CellKind::formula_error: sheet.formula_error(r, 2, static_cast<std::uint8_t>(c.number)); break;
            case test::CellKind::blank: sheet.blank(r, 2, c.style); break;
        }
        ++r;
    }
    // "fin" skips one row, so an empty row inside the table has to be kept. The formatted blank at
    // B41 must not lengthen the table.
    sheet.label(static_cast<std::uint16_t>(r + 1), 1, "fin").blank(40, 1, 2);
    book.sheets.emplace_back("Données", sheet);
    xw::Sheet second(biff5_code_page);
    second.label(0, 0, "x");
    book.sheets.emplace_back("Deux", second);
    return book;
}

}  // namespace

TEST(ReadXls, CellTableFromB3) {
    test::TempDir dir;
    xw::write(dir / "classeur.xls", table_book());
    auto table = read(dir / "classeur.xls");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "classeur.xls");
    EXPECT_EQ(table->sheets, (std::vector<std::string>{"Données", "Deux"}));
    EXPECT_EQ(table->sheet, "Données");
    // No header flag was passed, so this is the reader's own decision.
    EXPECT_TRUE(table->header);
    EXPECT_EQ(table->headers, (std::vector<std::string>{"cas", "valeur"}));
    EXPECT_EQ(all(table->rows), test::expected_rows());
}

// Excel 5.0 and 95 store one byte per character in the code page their CODEPAGE record names.
TEST(ReadXls, Excel95WorkbooksReadInTheirCodePage) {
    test::TempDir dir;
    xw::write(dir / "ancien.xls", table_book(1252));
    auto table = read(dir / "ancien.xls");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->sheets, (std::vector<std::string>{"Données", "Deux"}));
    EXPECT_EQ(table->headers, (std::vector<std::string>{"cas", "valeur"}));
    auto expected = test::expected_rows();
    // The expected rows are written for BIFF8; the row labelled "texte" is the only one whose
    // value changes.
    for (auto& row : expected)
        if (row[0] == "texte") row[1] = kTextInCodePage;
    EXPECT_EQ(all(table->rows), expected);

    xw::Workbook cyrillic = xw::standard_book();
    cyrillic.biff5_code_page = 1251;
    cyrillic.formats = {{164, "DD.MM.YYYY \"г.\""}};
    // Cells refer to formats by position in this list, so index 1 leads to format 164 and turns
    // 45000 into 15/03/2023.
    cyrillic.cell_formats = {0, 164};
    xw::Sheet sheet(1251);
    sheet.label(0, 0, "Фамилия").label(0, 1, "Телефон").label(1, 0, "Иванов").label(1, 1, "06 12 34 56 78");
    sheet.formula_text(2, 0, "Пётр").number(2, 1, 45000, 1);
    cyrillic.sheets.emplace_back("Список", sheet);
    xw::write(dir / "кириллица.xls", cyrillic);
    auto read_back = read(dir / "кириллица.xls");
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->sheets, (std::vector<std::string>{"Список"}));
    EXPECT_EQ(read_back->headers, (std::vector<std::string>{"Фамилия", "Телефон"}));
    // The date format's code holds a quoted word in the code page.
    EXPECT_EQ(all(read_back->rows), (Rows{{"Иванов", "06 12 34 56 78"}, {"Пётр", "15/03/2023"}}));
}

TEST(ReadXls, SheetChoiceAnd1904Dates) {
    test::TempDir dir;
    xw::write(dir / "classeur.xls", table_book());
    auto second = read(dir / "classeur.xls", "Deux");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->sheet, "Deux");
    EXPECT_EQ(second->headers, (std::vector<std::string>{"x"}));
    auto wrong_case = read(dir / "classeur.xls", "deux");
    ASSERT_FALSE(wrong_case);
    EXPECT_EQ(wrong_case.error(), "La feuille «\u00A0deux\u00A0» n'existe pas dans ce classeur.");

    xw::Workbook book = xw::standard_book();
    book.date1904 = true;
    xw::Sheet sheet;
    // In the 1904 system 45000 is 16/03/2027, 1462 days later than in the 1900 system, and serial
    // 0 is a real day, 01/01/1904. A quarter of a day is 06:00. The last cell has the same 45000
    // with the general format and stays a number.
    sheet.number(0, 0, 0, 1).number(0, 1, 45000, 1).number(0, 2, 45000.25, 2).number(0, 3, 45000);
    book.sheets.emplace_back("Feuil1", sheet);
    xw::write(dir / "1904.xls", book);
    auto dates = read(dir / "1904.xls", std::nullopt, false);
    ASSERT_TRUE(dates) << dates.error();
    EXPECT_EQ(all(dates->rows), (Rows{{"01/01/1904", "16/03/2027", "16/03/2027 06:00", "45000"}}));

    xw::write(dir / "sans.xls", xw::standard_book());
    auto none = read(dir / "sans.xls");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Ce classeur ne contient aucune feuille.");
}

TEST(ReadXls, RecordsThatSpanOrNest) {
    // Shared strings cut into CONTINUE records mid-string (one-byte and two-byte characters), MULRK runs, and a
    // chart substream inside the sheet whose cached cells are not the sheet's.
    test::TempDir dir;
    xw::Workbook book = xw::standard_book();
    std::string narrow(120, 'a'), wide;
    for (int i = 0; i < 40; ++i) wide += "Ω";
    book.shared_strings = {narrow, wide, "Zoé", ""};
    // With 50 bytes per record, the 120 letters split into 39, 49 and 32, and the 40 omegas into
    // 7, 24 and 9. Each continued piece starts with a new flags byte, which the reader must not
    // take for a character.
    book.record_limit = 50;
    xw::Sheet sheet;
    sheet.shared(0, 0, 0).shared(0, 1, 1).shared(0, 2, 2).shared(0, 3, 3);
    // 0x3FE00000 is the upper half of the double 0.5, so the run mixes whole numbers with a
    // fraction.
    sheet.mulrk(1, 0, {test::rk_int(1), test::rk_int(2), 0x3FE00000});
    sheet.mulrk(2, 1, {test::rk_int(45000)}, 1);
    // The inner stream has its own start and end records. Its number at row 91, column J, would
    // stretch the table if it counted, and its end record must close the chart alone: the label
    // added after it still belongs to the sheet.
    sheet.raw(xw::record(0x0809, xw::u16(0x0600) + xw::u16(0x0020) + xw::u32(0) + xw::u32(0) + xw::u32(0)) +
              xw::record(0x0203, xw::u16(90) + xw::u16(9) + xw::u16(0) + xw::f64(99)) + xw::record(0x000A));
    sheet.label(3, 0, "après");
    book.sheets.emplace_back("Feuil1", sheet);
    xw::write(dir / "suites.xls", book);
    auto table = read(dir / "suites.xls", std::nullopt, false);
    ASSERT_TRUE(table) << table.error();
    // Column D is there only because of the empty shared string in D1; the sheet's other cells lie
    // in A to C.
    EXPECT_EQ(all(table->rows), (Rows{{narrow, wide, "Zoé", ""}, {"1", "2", "0.5", ""}, {"", "15/03/2023", "", ""},
                                      {"après", "", "", ""}}));
}

TEST(ReadXls, EncryptedAndDamagedFilesGiveTheirReadErrors) {
    test::TempDir dir;
    xw::Workbook book = table_book();
    // The writer adds the record that announces encryption but leaves the rest readable, so the
    // error has to come from that record.
    book.encrypted = true;
    xw::write(dir / "protégé.xls", book);
    auto encrypted = read(dir / "protégé.xls");
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error(), "Lecture de «\u00A0protégé.xls\u00A0» impossible : the workbook is encrypted (protected by a password)");

    std::string good = xw::compound_file(xw::workbook_stream(table_book()));
    std::string looping_fat = good;
    // The first stream sector's successor becomes itself: the chain must not be followed forever.
    std::memcpy(looping_fat.data() + 512 + 4 * 2, "\x02\x00\x00\x00", 4);
    std::string excel4 = xw::compound_file(
        xw::record(0x0809, xw::u16(0x0400) + xw::u16(0x0005) + xw::u32(0)) + xw::record(0x000A), "Book");
    // A small Workbook stream lives in the mini stream, whose size the root entry claims to be 3.75 GiB.
    std::string huge_mini = good;
    // The directory is at byte 1024, with 128 bytes per entry and the size at 120. The root's size
    // becomes 0xF0000000.
    std::memcpy(huge_mini.data() + 1024 + 120, "\x00\x00\x00\xF0", 4);
    // The workbook's own size drops to 100 bytes, below the 4096 under which a stream is looked up
    // in the mini stream.
    std::memcpy(huge_mini.data() + 1024 + 128 + 120, "\x64\x00\x00\x00", 4);
    struct Case {
        const char* what;
        std::string bytes;
        const char* description;
    } cases[] = {
        {"not a compound file", "PK\x03\x04 pas un classeur", "not a compound file"},
        {"cut short", good.substr(0, 1500), "the file is cut short"},
        {"looping sector chain", looping_fat, "damaged sector chain"},
        {"Excel 4 records", excel4, "only Excel 5.0 and later workbooks (BIFF5 and BIFF8) can be read"},
        {"mini stream larger than the file", huge_mini, "damaged stream size"},
    };
    for (const auto& c : cases) {
        write_bytes(dir / "abîmé.xls", c.bytes);
        auto damaged = read(dir / "abîmé.xls");
        ASSERT_FALSE(damaged) << c.what;
        EXPECT_EQ(damaged.error(), std::string("Lecture de «\u00A0abîmé.xls\u00A0» impossible : ") + c.description) << c.what;
    }

    // A sheet whose record runs past the stream's end fails as the sheet.
    xw::Workbook cut = xw::standard_book();
    xw::Sheet sheet;
    // The number record has a row and a column but no format index or value: 4 bytes where a full
    // one has 14.
    sheet.label(0, 0, "avant").raw(xw::record(0x0203, xw::u16(1) + xw::u16(0)));
    cut.sheets.emplace_back("Feuil1", sheet);
    xw::write(dir / "cellule.xls", cut);
    auto cell = read(dir / "cellule.xls");
    ASSERT_FALSE(cell);
    EXPECT_EQ(cell.error(), "Lecture de la feuille «\u00A0Feuil1\u00A0» impossible : damaged cell record");
}

TEST(ReadXls, LibreOfficeFixturesGiveTheXlsxTexts) {
    // cells.xls and cells_1904.xls are LibreOffice's saves of the workbook that the xlsx and ods tests read.
    const std::filesystem::path fixtures = TOLVIX_SHEET_FIXTURES;
    for (const char* file : {"cells.xls", "cells_1904.xls"}) {
        SCOPED_TRACE(file);
        auto table = import::read_source(import::ExcelSource{fixtures / file, std::nullopt, true}, nullptr);
        ASSERT_TRUE(table) << table.error();
        EXPECT_EQ(table->headers, (std::vector<std::string>{"Cas", "Valeur", "Note"}));
        EXPECT_EQ(table->sheets, (std::vector<std::string>{"Cellules", "Été 2024"}));
        // The two fixtures differ in their date system, which changes the expected text of a time
        // without a day.
        bool from1904 = std::string_view(file).find("1904") != std::string_view::npos;
        // LibreOffice saves a text formula's result in xls as the number 0, with no STRING record after it.
        EXPECT_EQ(all(table->rows), test::cellules_rows(from1904, "0"));
    }
}

TEST(ReadXls, UpperCaseExtensionsAreTriedFormatByFormat) {
    test::TempDir dir;
    xw::write(dir / "LISTE.XLS", table_book());
    // A list of plain text under an xls name must give an error and not be read as text.
    write_bytes(dir / "AUTRE.XLS", "Nom;Téléphone\n");
    auto table = import::read_source(import::ExcelSource{dir / "LISTE.XLS", "Deux", true}, nullptr);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->headers, (std::vector<std::string>{"x"}));
    auto other = import::read_source(import::ExcelSource{dir / "AUTRE.XLS", std::nullopt, true}, nullptr);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Lecture de «\u00A0AUTRE.XLS\u00A0» impossible : Cannot detect file format");
}
