/*
 * Writes a workbook of one sheet as a ZIP stream, from front to back. open adds the fixed parts,
 * then starts the sheet's entry and leaves it open; rows are appended to that entry, and finish
 * closes the sheet's XML, the entry and the archive in that order. The heading row goes through
 * the same write_row as the data, with rows_ telling it apart. Texts are stored inside their
 * cells, so no table of shared strings has to be kept in memory until the end.
 */
#include "export/xlsx_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tolvix::export_ {

namespace {

constexpr std::size_t kFileBuffer = 64 * 1024;
// The longest text Excel accepts in one cell.
constexpr std::size_t kMaxCellChars = 32767;

// These are macros because only literals can be joined by standing side by side in the constants
// below.
#define TOLVIX_XML_HEAD R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
#define TOLVIX_MAIN_NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define TOLVIX_REL_NS "http://schemas.openxmlformats.org/package/2006/relationships"
#define TOLVIX_REL_TYPE "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

// Each part of the archive needs a type here. The .rels files get theirs from the extension; the
// workbook, the sheet and the styles each need an override, as the general xml type does not tell
// a reader what they are. A part added in open needs its entry too.
constexpr std::string_view kContentTypes =
    TOLVIX_XML_HEAD
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

// A reader starts from this relationship to find the workbook, so its target must match the name
// open gives that part.
constexpr std::string_view kRootRels =
    TOLVIX_XML_HEAD R"(<Relationships xmlns=")" TOLVIX_REL_NS R"(">)"
    R"(<Relationship Id="rId1" Type=")" TOLVIX_REL_TYPE R"(/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// Cut in two around the sheet's name, which open inserts. The rId1 in the second half must be the
// worksheet's Id in kWorkbookRels.
constexpr std::string_view kWorkbookHead =
    TOLVIX_XML_HEAD R"(<workbook xmlns=")" TOLVIX_MAIN_NS R"(" xmlns:r=")" TOLVIX_REL_TYPE R"("><sheets><sheet name=")";
constexpr std::string_view kWorkbookTail = R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view kWorkbookRels =
    TOLVIX_XML_HEAD R"(<Relationships xmlns=")" TOLVIX_REL_NS R"(">)"
    R"(<Relationship Id="rId1" Type=")" TOLVIX_REL_TYPE R"(/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type=")" TOLVIX_REL_TYPE R"(/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Style 1, bold Calibri 11, is the heading row's; style 0 is the normal one.
constexpr std::string_view kStyles =
    TOLVIX_XML_HEAD R"(<styleSheet xmlns=")" TOLVIX_MAIN_NS R"(">)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Row 1 stays in view: the split is one row down, and A2 is the first cell that scrolls. The
// format fixes the order of elements, with sheetViews before cols and cols before sheetData.
constexpr std::string_view kSheetHead =
    TOLVIX_XML_HEAD R"(<worksheet xmlns=")" TOLVIX_MAIN_NS R"(">)"
    R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)";
constexpr std::string_view kSheetTail = "</sheetData></worksheet>";

#undef TOLVIX_XML_HEAD
#undef TOLVIX_MAIN_NS
#undef TOLVIX_REL_NS
#undef TOLVIX_REL_TYPE

// The bytes a cell text keeps as they are: printable ASCII but the three the markup needs, TAB, LF and CR.
constexpr std::array<bool, 256> kPlain = [] {
    // Bytes from 0x80 up stay false, so that characters of several bytes leave the fast path and
    // are decoded.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != '>';
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    return plain;
}();

}  // namespace

// Letters have no zero, so one is taken off after each division: 25 is Z and 26 is AA. For 27, the
// remainder 1 gives B, then 27 / 26 - 1 = 0 gives A in front: AB.
std::string column_name(std::size_t n) {
    std::string name;
    while (true) {
        name.insert(name.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) break;
        n = n / 26 - 1;
    }
    return name;
}

// A sheet measures widths in characters, counted here as 7 pixels each and held between 8 and 80:
// 140 pixels gives 20.0, 240 gives 34.3 and 30 gives 8.0.
std::string column_width(std::optional<std::int64_t> pixels) {
    const double width = std::clamp(static_cast<double>(pixels.value_or(140)) / 7.0, 8.0, 80.0);
    // An XML double has a decimal point whatever the desktop's locale.
    char text[16];
    // The clamp limits the text to four characters, so the buffer always holds it and the error
    // code needs no test.
    return std::string(text, std::to_chars(text, text + sizeof text, width, std::chars_format::fixed, 1).ptr);
}

// Copies runs of plain bytes whole and takes other characters one at a time, to escape, drop or
// replace them. A text over the limit is cut between two characters, never inside one.
void append_cell_text(std::string& out, std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t left = kMaxCellChars;  // the characters still taken, dropped ones included
    for (std::size_t at = 0; at < text.size() && left > 0;) {
        // Plain bytes are ASCII, one byte per character, so `left` characters reach at most `left`
        // bytes ahead.
        const std::size_t stop = std::min(text.size(), at + left);
        std::size_t run = at;
        while (run < stop && kPlain[byte(run)]) ++run;
        out.append(text.data() + at, run - at);
        left -= run - at;
        at = run;
        if (at == text.size() || left == 0) break;
        --left;
        const std::size_t from = at;
        const char32_t cp = base::next_code_point(text, at);
        // TAB, LF and CR are plain and were copied above, so the test under 0x20 drops only
        // control characters, which XML 1.0 forbids along with U+FFFE and U+FFFF.
        if (cp == '&') out += "&amp;";
        else if (cp == '<') out += "&lt;";
        else if (cp == '>') out += "&gt;";
        else if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) continue;
        else if (cp == U'\uFFFD') out += "\xEF\xBF\xBD";  // also for the bytes that were not UTF-8
        else out += text.substr(from, at - from);
    }
}

Result<XlsxWriter> XlsxWriter::open(int fd, std::span<const std::string> headings, const ColumnWidths& widths) {
    XlsxWriter writer(ZipWriter(std::make_unique<OutFile>(fd, kFileBuffer)));
    ZipWriter& zip = writer.zip_;
    std::string workbook(kWorkbookHead);
    // This text goes straight into an XML attribute, so a translation must hold no double quote, &
    // or <.
    workbook += i18n::fix_typography(i18n::tr("Destinataires")).view();
    workbook += kWorkbookTail;
    for (auto [name, content] : {std::pair{"[Content_Types].xml", std::string_view(kContentTypes)},
                                 std::pair{"_rels/.rels", std::string_view(kRootRels)},
                                 std::pair{"xl/workbook.xml", std::string_view(workbook)},
                                 std::pair{"xl/_rels/workbook.xml.rels", std::string_view(kWorkbookRels)},
                                 std::pair{"xl/styles.xml", std::string_view(kStyles)}})
        if (auto done = zip.add(name, content); !done) return fail(done.error());
    if (auto done = zip.begin("xl/worksheets/sheet1.xml"); !done) return fail(done.error());
    std::string head(kSheetHead);
    // The format does not allow an empty cols element, so it is left out when there are no
    // headings.
    if (!headings.empty()) {
        head += "<cols>";
        for (std::size_t i = 0; i < headings.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            // Columns are numbered from 1 here. A column beyond the widths given takes
            // column_width's default.
            head += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" +
                    column_width(i < widths.size() ? widths[i] : std::nullopt) + "\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    head += "<sheetData>";
    if (auto done = zip.write(head); !done) return fail(done.error());
    // Built once because each filled cell repeats its column's letters.
    writer.columns_.reserve(headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) writer.columns_.push_back(column_name(i));
    const std::vector<std::string_view> heading_row(headings.begin(), headings.end());
    // rows_ is still 0, which makes write_row give this row the heading style.
    if (auto done = writer.write_row(heading_row); !done) return fail(done.error());
    return writer;
}

Result<void> XlsxWriter::write_row(std::span<const std::string_view> cells) {
    // Read before the increment on the next line, which would make it false for the first row too.
    const bool heading = rows_ == 0;
    const std::string number = std::to_string(++rows_);
    row_.clear();
    row_ += "<row r=\"";
    row_ += number;
    row_ += '"';
    bool any = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Empty cells are left out, which works because each cell carries its own reference: with
        // the first and third filled, row 5 holds A5 and C5.
        if (cells[i].empty()) continue;
        // The row's opening tag is completed at the first filled cell; a row without one ends as a
        // single empty element and still keeps its number.
        if (!any) row_ += '>';
        any = true;
        row_ += "<c r=\"";
        row_ += i < columns_.size() ? columns_[i] : column_name(i);
        row_ += number;
        row_ += heading ? R"(" t="inlineStr" s="1"><is>)" : R"(" t="inlineStr"><is>)";
        const std::size_t before = row_.size();
        // Without this attribute a reader may drop spaces at either end of the text.
        row_ += R"(<t xml:space="preserve">)";
        const std::size_t opened = row_.size();
        append_cell_text(row_, cells[i]);
        // A text made only of dropped characters adds nothing after the tag, so the tag is taken
        // back and an empty element written instead.
        if (row_.size() == opened) {
            row_.resize(before);
            row_ += R"(<t xml:space="preserve"/>)";
        } else {
            row_ += "</t>";
        }
        row_ += "</is></c>";
    }
    row_ += any ? "</row>" : "/>";
    return zip_.write(row_);
}

// Nothing may be written to the sheet afterwards: the tail closes sheetData, so a later row would
// fall outside it.
Result<void> XlsxWriter::finish() {
    if (auto done = zip_.write(kSheetTail); !done) return done;
    if (auto done = zip_.end(); !done) return done;
    return zip_.finish();
}

}  // namespace tolvix::export_
