// The zip-based workbooks (xlsx, xlsm, ods) through the import's source reader, from the fixtures that
// fixtures/make_sheets.sh makes out of cells.fods, and from crafted archives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "import/source.h"
#include "import/zip_archive.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace tolvix::import {
namespace {

const std::filesystem::path kFixtures = TOLVIX_SHEET_FIXTURES;

// Goes through read_source, so the way the import picks a reader for the file is exercised along
// with the reader itself. Without a sheet name the first sheet is read. The header flag defaults
// to true, which takes the first used row as headers; false keeps that row as data, and
// std::nullopt leaves the decision to the import.
Result<SourceTable> read(const std::filesystem::path& path, std::optional<std::string> sheet = std::nullopt,
                         std::optional<bool> header = true) {
    return read_source(Source{ExcelSource{path, std::move(sheet), header}}, nullptr);
}

// The default of SIZE_MAX copies the whole file, because substr stops at the end of the string; a
// smaller value keeps that many leading bytes. A source that cannot be opened gives an empty copy
// and no error here, so a missing fixture shows up later as a failed read.
void copy_bytes(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t keep = SIZE_MAX) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream closes at the end of this statement, so the copy is complete on disk
    // before a test reads it.
    std::ofstream(to, std::ios::binary) << bytes.substr(0, keep);
}

// The "Cellules" sheet: one case per row (column B), its value in C and a second value in D.
std::map<std::string, std::pair<std::string, std::string>> by_case(const SourceTable& table) {
    // Columns are counted inside the used range, so index 0 is sheet column B. A label met twice
    // keeps its last row, so the size of this map does not prove how many rows were read.
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        out[std::string(table.rows.cell(r, 0))] = {std::string(table.rows.cell(r, 1)), std::string(table.rows.cell(r, 2))};
    return out;
}

TEST(WorkbookCells, TheSameCellsGiveTheSameTextsFromXlsxXlsmAndOds) {
    // Several expected texts are edge cases. 13:30 alone is serial 0.5625, which falls on day 0
    // and gives 31/12/1899, while the ods keeps a duration. 23:59:59.9 is cut to 23:59 and not
    // rounded into the next day. Serial 60 is the 29/02/1900 that Excel counts but the calendar
    // lacks; it is written as the 28th, like serial 59. An error value reads as empty text.
    struct Case {
        std::string_view name, xlsx, ods, second = "";
    };
    // Dates differ by design: a serial date is written out, an OpenDocument date keeps its ISO text.
    const Case cases[] = {
        {"entier", "42", "42"},
        {"négatif", "-7", "-7"},
        {"mobile", "612345678", "612345678"},
        {"demi", "0.5", "0.5"},
        {"somme", "0.30000000000000004", "0.30000000000000004"},
        {"seize chiffres", "1234567890123456", "1234567890123456"},
        {"pourcentage", "0.25", "0.25"},
        {"texte", "Dupont", "Dupont", "  Jean  Marie "},
        {"vrai", "VRAI", "VRAI"},
        {"faux", "FAUX", "FAUX"},
        {"erreur", "", ""},
        {"formule", "84", "84", "Dupont!"},
        {"date", "15/03/2023", "2023-03-15"},
        {"date et heure", "15/03/2023 12:00", "2023-03-15T12:00:00"},
        {"presque minuit", "15/03/2023 23:59", "2023-03-15T23:59:59.9"},
        {"série 59", "28/02/1900", "1900-02-27"},
        {"série 60", "28/02/1900", "1900-02-28"},
        {"heure", "31/12/1899 13:30", "PT13H30M00S"},
        {"vide", "", ""},
        {"fin", "deux\nlignes", "deux\nlignes"},
    };
    for (std::string_view file : {"cells.xlsx", "cells.xlsm", "cells.ods"}) {
        SCOPED_TRACE(file);
        auto table = read(kFixtures / file);
        ASSERT_TRUE(table) << table.error();
        // Data from B3: the first used row gives the headers, column A (styled but empty) is not part of it.
        EXPECT_EQ(table->headers, (std::vector<std::string>{"Cas", "Valeur", "Note"}));
        // Every row from 4 to 23, none of the million empty rows the ods ends with.
        ASSERT_EQ(table->rows.size(), std::size(cases));
        // The row count was checked first because by_case merges repeated labels. With 20 rows and
        // 20 different labels all found, each row belongs to exactly one case.
        auto cells = by_case(*table);
        bool ods = std::string_view(file).ends_with(".ods");
        for (const auto& c : cases) {
            // Looking up with find, not with brackets, stops at a missing label and names it;
            // brackets would insert an empty entry and make the "vide" and "erreur" cases pass
            // without a row.
            auto found = cells.find(std::string(c.name));
            ASSERT_NE(found, cells.end()) << c.name;
            EXPECT_EQ(found->second.first, ods ? c.ods : c.xlsx) << c.name;
            EXPECT_EQ(found->second.second, c.second) << c.name;
        }
        EXPECT_EQ(table->sheets, (std::vector<std::string>{"Cellules", "Été 2024"}));
        EXPECT_EQ(table->sheet, "Cellules");
        EXPECT_EQ(table->label, file);
        EXPECT_TRUE(table->header);
        EXPECT_FALSE(table->encoding || table->delimiter || table->phonesOnly);
    }
}

TEST(WorkbookCells, The1904DateSystemGivesTheSameDates) {
    // Serials count from 01/01/1904 here, 1462 less than in the 1900 system: 15/03/2023 is 43538
    // instead of 45000. A reader that ignored the workbook's date setting would be about four
    // years off. Plain numbers such as "mobile" must not shift.
    auto table = read(kFixtures / "cells_1904.xlsx");
    ASSERT_TRUE(table) << table.error();
    auto cells = by_case(*table);
    EXPECT_EQ(cells["date"].first, "15/03/2023");
    EXPECT_EQ(cells["date et heure"].first, "15/03/2023 12:00");
    EXPECT_EQ(cells["presque minuit"].first, "15/03/2023 23:59");
    // This day lies before the 1904 epoch, so its serial is negative, -1402, and must still be
    // written as a date.
    EXPECT_EQ(cells["série 60"].first, "28/02/1900");
    // A time without a day shows the epoch itself, which is why this is the one text that differs
    // from the 1900 workbook's among those checked here.
    EXPECT_EQ(cells["heure"].first, "01/01/1904 13:30");
    EXPECT_EQ(cells["mobile"].first, "612345678");
}

TEST(WorkbookSheets, ChoosingASheetByItsExactName) {
    for (std::string_view file : {"cells.xlsx", "cells.ods"}) {
        SCOPED_TRACE(file);
        // The header argument is std::nullopt, so the import has to recognise by itself that "Nom"
        // and "Téléphone" are headers. One row is then left as data.
        auto second = read(kFixtures / file, "Été 2024", std::nullopt);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->sheet, "Été 2024");
        EXPECT_EQ(second->headers, (std::vector<std::string>{"Nom", "Téléphone"}));
        EXPECT_EQ(second->rows.row(0), (std::vector<std::string>{"Durand", "612345678"}));
        EXPECT_EQ(second->rows.size(), 1u);
        // Differs from the real sheet name "Cellules" by its first letter's case alone. The read
        // must fail and not fall back to the first sheet.
        auto wrong_case = read(kFixtures / file, "cellules");
        ASSERT_FALSE(wrong_case);
        EXPECT_EQ(wrong_case.error(), "La feuille «\u00A0cellules\u00A0» n'existe pas dans ce classeur.");
    }
}

TEST(WorkbookFormats, UnknownExtensionsAreTriedFormatByFormat) {
    // The upper-case extensions hold good workbooks and must read like the lower-case ones, with
    // the label keeping the file name's own case. The text file shows how the search ends when no
    // format fits: an error, not a table with one odd column.
    test::TempDir dir;
    copy_bytes(kFixtures / "cells.xlsx", dir / "LISTE.XLSX");
    copy_bytes(kFixtures / "cells.ods", dir / "liste.ODS");
    std::ofstream(dir / "notes.txt") << "Nom;Téléphone\n";
    for (std::string_view name : {"LISTE.XLSX", "liste.ODS"}) {
        auto table = read(dir / std::string(name));
        ASSERT_TRUE(table) << table.error();
        EXPECT_EQ(table->label, name);
        EXPECT_EQ(table->rows.size(), 20u);
    }
    auto text = read(dir / "notes.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Lecture de «\u00A0notes.txt\u00A0» impossible : Cannot detect file format");
}

TEST(WorkbookFaults, DamagedFilesGiveTheirReadErrors) {
    test::TempDir dir;
    // A zip archive keeps its directory of entries at the end, so keeping the first 3000 bytes of
    // a longer archive loses that directory and the entries cannot be listed.
    copy_bytes(kFixtures / "cells.xlsx", dir / "coupé.xlsx", 3000);
    copy_bytes(kFixtures / "cells.ods", dir / "coupé.ods", 3000);
    // The last name was not created, so a missing file has to fail with the same opening words as
    // a damaged one. The rest of the message depends on the cause and is left unchecked.
    for (std::string_view name : {"coupé.xlsx", "coupé.ods", "absent.xlsx"}) {
        auto table = read(dir / std::string(name));
        ASSERT_FALSE(table) << name;
        EXPECT_TRUE(table.error().starts_with("Lecture de «\u00A0" + std::string(name) + "\u00A0» impossible : ")) << table.error();
    }
    // The cell is not closed before its row ends. The archive and the workbook part are sound, so
    // the failure comes while the sheet is read and the message names the sheet, not the file.
    test::write_zip(dir / "xml.xlsx", test::xlsx_parts(test::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></row>)")));
    auto bad_xml = read(dir / "xml.xlsx");
    ASSERT_FALSE(bad_xml);
    EXPECT_TRUE(bad_xml.error().starts_with("Lecture de la feuille «\u00A0Feuil1\u00A0» impossible : malformed XML")) << bad_xml.error();

    // Entity declarations never reach the parser's expansion.
    test::write_zip(dir / "dtd.xlsx",
                    test::xlsx_parts(R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;">]>)"
                                     R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                                     R"(<sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)"));
    // Entity b stands for three times the ten letters of a. A reader that expanded it would return
    // a cell of 30 letters; the expected result is an error on the sheet.
    auto dtd = read(dir / "dtd.xlsx");
    ASSERT_FALSE(dtd);
    EXPECT_TRUE(dtd.error().starts_with("Lecture de la feuille «\u00A0Feuil1\u00A0» impossible : ")) << dtd.error();
}

TEST(WorkbookFaults, AZipBombIsRefusedBeforeItInflates) {
    test::TempDir dir;
    // 40 MiB of blanks inside the sheet compress about a thousandfold: far beyond any real sheet.
    std::string sheet = test::sheet_xml(std::string(40 << 20, ' '));
    test::write_zip(dir / "bombe.xlsx", test::xlsx_parts(sheet));
    sheet = {};
    auto table = read(dir / "bombe.xlsx");
    ASSERT_FALSE(table);
    // Both archives below must end in this same text, whether the size is declared honestly or
    // found out during inflation.
    const std::string too_large = "the entry xl/worksheets/sheet1.xml is too large once uncompressed";
    EXPECT_EQ(table.error(), "Lecture de «\u00A0bombe.xlsx\u00A0» impossible : " + too_large);

    // The same archive with sizes that lie (a tiny uncompressed size in both headers): stopped while inflating.
    std::ifstream in(dir / "bombe.xlsx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string name = "xl/worksheets/sheet1.xml";
    int patched = 0;
    // The replacements have the length of what they replace, so later positions stay valid. An
    // occurrence of the name counts as a header only when a zip signature stands at the right
    // distance before it; the bounds checks keep the subtraction from wrapping below zero.
    for (std::size_t at = 0; (at = bytes.find(name, at)) != std::string::npos; at += name.size()) {
        // Local header: name at 30, uncompressed size at 22; central directory: name at 46, size at 24.
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) {
            // The four bytes are little-endian 0x00000400, a claim of 1024 bytes for a sheet of
            // more than 40 MiB. The explicit length 4 matters, because the literal starts with a
            // zero byte and would otherwise give an empty string.
            bytes.replace(at - 30 + 22, 4, std::string("\x00\x04\x00\x00", 4));
            ++patched;
        } else if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) {
            bytes.replace(at - 46 + 24, 4, std::string("\x00\x04\x00\x00", 4));
            ++patched;
        }
    }
    // Without this check the test could pass for the wrong reason: an archive left unpatched would
    // be refused with the same message, on its declared size.
    ASSERT_EQ(patched, 2);
    std::ofstream(dir / "menteuse.xlsx", std::ios::binary) << bytes;
    auto lying = read(dir / "menteuse.xlsx");
    ASSERT_FALSE(lying);
    EXPECT_EQ(lying.error(), "Lecture de «\u00A0menteuse.xlsx\u00A0» impossible : " + too_large);
}

TEST(WorkbookFaults, AnEntryNameLeavingTheArchiveIsRefused) {
    test::TempDir dir;
    // The names cover a plain climb, a climb hidden behind a folder (one level down, two up), an
    // absolute path, backslashes as separators and a drive letter.
    for (std::string_view evil : {"../../etc/cron.d/x", "xl/../../x.xml", "/etc/passwd", "xl\\..\\..\\x", "C:/x"}) {
        auto parts = test::xlsx_parts(test::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
        // The extra entry is not one the workbook refers to. Its mere presence must cause the
        // refusal of the whole archive, although the other parts make a readable workbook.
        parts.emplace_back(std::string(evil), "x");
        test::write_zip(dir / "evasion.xlsx", parts);
        auto table = read(dir / "evasion.xlsx");
        ASSERT_FALSE(table) << evil;
        EXPECT_EQ(table.error(), "Lecture de «\u00A0evasion.xlsx\u00A0» impossible : the archive holds an entry whose name leaves it: " +
                                     std::string(evil));
    }
    // Targets are resolved from the folder of the part that names them, here "xl". A leading slash
    // counts from the archive's root and is accepted, unlike in an entry's own name. One ".."
    // reaches the root; a second would leave the archive and gives std::nullopt.
    EXPECT_EQ(resolve_part("xl/workbook.xml", "worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "/xl/styles.xml"), "xl/styles.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "../docProps/x.xml"), "docProps/x.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "../../x.xml"), std::nullopt);
}

TEST(WorkbookXlsx, CellsWithoutReferencesSharedAndInlineStrings) {
    test::TempDir dir;
    // Cells and rows without "r" follow the previous ones; a rich shared string joins its runs and skips its
    // phonetic reading; "_x000D_" is an escaped carriage return; a formula without cached value holds nothing.
    std::string strings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Nom</t></si>)"
        R"(<si><r><t>Du</t></r><r><t xml:space="preserve">pont </t></r><rPh><t>デュポン</t></rPh></si>)"
        R"(<si><t>a_x000D_b_x005F_x0041_</t></si></sst>)";
    // The second row's last two cells hold no text: a formula without a value, and index 99 in a
    // list of three strings. The third row jumps to number 5 and starts at C5, so rows 3 and 4
    // exist only as a gap.
    std::string data = R"(<row><c t="s"><v>0</v></c><c t="inlineStr"><is><t>Ville</t></is></c></row>)"
                       R"(<row><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c><f>A1</f></c><c t="s"><v>99</v></c></row>)"
                       R"(<row r="5"><c r="C5" t="b"><v>1</v></c></row>)";
    test::write_zip(dir / "brut.xlsx", test::xlsx_parts(test::sheet_xml(data), strings));
    auto table = read(dir / "brut.xlsx");
    ASSERT_TRUE(table) << table.error();
    // C5 stretches the table to a third column, whose header cell is missing and gets the made-up
    // name "Colonne 3". Column D held nothing but the string index out of range, so it does not
    // count as used.
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Nom", "Ville", "Colonne 3"}));
    // "_x005F_" stands for an underscore, so "_x005F_x0041_" becomes "_x0041_". The decoded text
    // must not be decoded again, or it would turn into "A". The two empty rows are sheet rows 3
    // and 4.
    EXPECT_EQ(table->rows, CellRows({{"Dupont ", "a\rb_x0041_", ""}, {"", "", ""}, {"", "", ""}, {"", "", "VRAI"}}));
}

// Repeats are expanded only where a value lies; paragraphs join with line feeds; the layout between them, a
// cell's comments and a table nested in a cell are not its text.
TEST(WorkbookOds, RepeatedCellsAndRowsHoldingValuesAreExpanded) {
    test::TempDir dir;
    std::string content = test::ods_content(
        R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="3">)"
        R"(<table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="2"><text:p>1</text:p></table:table-cell>)"
        R"(</table:table-row><table:table-row><table:covered-table-cell/><table:table-cell>)"
        "\n  <text:p>libre</text:p>\n  <text:p>deux<text:s text:c=\"3\"/>x<text:tab/>y</text:p>\n"
        R"(<office:annotation><text:p>note</text:p></office:annotation></table:table-cell>)"
        R"(<table:table-cell><table:table><table:table-row><table:table-cell><text:p>dedans</text:p></table:table-cell>)"
        R"(</table:table-row></table:table></table:table-cell></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell><text:p>après</text:p>)"
        R"(</table:table-cell></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048572"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(</table:table>)");
    test::write_zip(dir / "r.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
    // The header flag is false, so the first repeated row stays in the data and all three copies
    // can be compared.
    auto table = read(dir / "r.ods", std::nullopt, false);
    ASSERT_TRUE(table) << table.error();
    // Column A has no value in any row, so the table starts at B. The first row's ones lie in C
    // and D, "libre" in B and "après" in C. The covered cell still takes up a column; without it
    // "libre" would move to A and widen the table.
    EXPECT_EQ(table->rows, CellRows({{"", "1", "1"}, {"", "1", "1"}, {"", "1", "1"}, {"libre\ndeux   x\ty", "", ""},
                                  {"", "après", ""}}));

    // A value repeated over more cells than memory can hold is refused, not expanded.
    std::string huge = test::ods_content(
        R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="1000000">)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="16384"/>)"
        R"(</table:table-row></table:table>)");
    // And so is a long text repeated until it would fill gigabytes.
    std::string wordy = test::ods_content(
        R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="64">)"
        R"(<table:table-cell office:value-type="string" table:number-columns-repeated="1024"><text:p>)" +
        std::string(1 << 16, 'x') + R"(</text:p></table:table-cell></table:table-row></table:table>)");
    // One million rows of 16384 cells are over 16 thousand million values. Neither archive holds a
    // mimetype entry, yet both are read as far as sheet A, which the messages name.
    test::write_zip(dir / "huge.ods", {{"content.xml", huge}});
    // Here the cells are few, 64 times 1024 or 65536, but each holds 65536 letters, 4 GiB in all.
    // A limit on the number of cells alone would need to be very low to catch this.
    test::write_zip(dir / "wordy.ods", {{"content.xml", wordy}});
    for (std::string_view name : {"huge.ods", "wordy.ods"}) {
        auto refused = read(dir / std::string(name));
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().starts_with("Lecture de la feuille «\u00A0A\u00A0» impossible : the sheet is too large"))
            << refused.error();
    }
}

// A row wider than a campaign can hold columns is refused before each of its cells gets a column's name.
TEST(WorkbookOds, ARowOfMoreCellsThanACampaignHoldsColumnsIsRefused) {
    test::TempDir dir;
    // The first row has a single cell, so the width comes from the repeat count in the second row.
    const auto sheet = [](std::size_t wide) {
        return test::ods_content(
            R"(<table:table table:name="A"><table:table-row><table:table-cell><text:p>Nom</text:p></table:table-cell>)"
            R"(</table:table-row><table:table-row><table:table-cell office:value-type="float" office:value="1" )"
            R"(table:number-columns-repeated=")" + std::to_string(wide) + R"("/></table:table-row></table:table>)");
    };
    // The two files sit on either side of the limit: exactly field_limit() cells are accepted, one
    // more is refused.
    test::write_zip(dir / "juste.ods", {{"content.xml", sheet(field_limit())}});
    test::write_zip(dir / "large.ods", {{"content.xml", sheet(field_limit() + 1)}});
    auto fits = read(dir / "juste.ods");
    ASSERT_TRUE(fits) << fits.error();
    // One header comes from the sheet, the others are made up to match the widest row.
    EXPECT_EQ(fits->headers.size(), field_limit());
    auto refused = read(dir / "large.ods");
    ASSERT_FALSE(refused);
    // The limit is written out as 1986 in this text, so a change of field_limit() has to be made
    // here too. Rows are numbered from 1, which makes the wide one row 2.
    EXPECT_EQ(refused.error(), "Lecture de «\u00A0large.ods\u00A0» impossible : la ligne 2 compte plus de 1\u202f986 champs, plus de "
                               "colonnes qu'une campagne ne peut en contenir.");
}

TEST(WorkbookSheets, AWorkbookWithoutSheets) {
    test::TempDir dir;
    test::write_zip(dir / "vide.ods", {{"content.xml", test::ods_content("")}});
    auto none = read(dir / "vide.ods");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Ce classeur ne contient aucune feuille.");
    // Asking for a sheet by name gives the message about that name, even when there is no sheet at
    // all.
    auto named = read(dir / "vide.ods", "Feuil1");
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), "La feuille «\u00A0Feuil1\u00A0» n'existe pas dans ce classeur.");
    // An empty sheet gives no rows and no headers.
    test::write_zip(dir / "blanc.xlsx", test::xlsx_parts(test::sheet_xml("")));
    // A sheet without cells is a success with an empty table, unlike a workbook without sheets.
    auto blank = read(dir / "blanc.xlsx");
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_TRUE(blank->rows.empty() && blank->headers.empty());
    EXPECT_EQ(blank->sheets, std::vector<std::string>{"Feuil1"});
}

}  // namespace
}  // namespace tolvix::import
