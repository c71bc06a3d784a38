// libFuzzer target over the zip-based workbook readers (xlsx and ods). The first byte picks what the rest is:
//   0      a whole archive, read as the source reader would (xlsx or ods by its content);
//   1 to 4 the sheet, shared strings, styles or workbook part of an otherwise sound xlsx;
//   5      the content.xml of an ods.
// Mutating the parts directly reaches the XML handlers, which whole archives (with their checksums) rarely do.
// No input may crash or hang; a refusal must be a text; a table must be rectangular.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/ods.h"
#include "import/xlsx.h"

using namespace tolvix;
using namespace tolvix::import;

namespace {

// The low byte goes out first whatever the machine's own order: 0x1234 becomes 34 12. Bits above
// the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
// The low half goes first, which keeps the whole number little-endian: 0x04034b50 comes out as 50
// 4b 03 04, the "PK" mark of a local header.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A stored (uncompressed) archive: enough for the readers, and cheap to make for every input.
std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    std::string out, central;
    for (const auto& [name, data] : entries) {
        // Computed for the bytes at hand, so that a mutated part still agrees with its checksum
        // and gets as far as the XML.
        auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                    static_cast<uInt>(data.size())));
        // Taken before the local header is written, as the directory record must point at the
        // header's first byte. For the ods, the mimetype entry is at 0 and content.xml at 30 + 8 +
        // 46 = 84.
        auto offset = static_cast<std::uint32_t>(out.size());
        auto size = static_cast<std::uint32_t>(data.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        // Method 0, stored: the data follows as it is, which is why the compressed and
        // uncompressed sizes below are one number.
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // The directory starts where the last entry's data ends; taken after the append below, this
    // would be its end instead.
    auto at = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, at);
    // No archive comment, so the end record is exactly the last 22 bytes.
    put16(out, 0);
    return out;
}

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

const std::string kRoot =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const std::string kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
const std::string kWorkbook = std::string(R"(<workbook xmlns=")") + std::string(kMain) +
                              R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                              R"(<workbookPr date1904="1"/><sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// A cell's s attribute is an index into cellXfs: 0 is a plain number, 1 the day/month/year form
// defined here, 2 the built-in date form 14. The sheet's 45000.5 has s="1", so it stands for a
// date and half a day.
const std::string kStyles = std::string(R"(<styleSheet xmlns=")") + std::string(kMain) +
                            R"("><numFmts><numFmt numFmtId="164" formatCode="dd/mm/yy"/></numFmts>)"
                            R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
// String 0 is plain; string 1 is split into runs and holds an escaped carriage return. The sheet
// refers to string 0.
const std::string kStrings = std::string(R"(<sst xmlns=")") + std::string(kMain) +
                             R"("><si><t>Nom</t></si><si><r><t>a</t></r><r><t>b_x000D_</t></r></si></sst>)";
// The rows are uneven: the first is numbered 2, the second has no number, some cells have no
// reference, and shared, boolean, error and inline values all occur.
const std::string kSheet = std::string(R"(<worksheet xmlns=")") + std::string(kMain) +
                           R"("><sheetData><row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" s="1"><v>45000.5</v></c>)"
                           R"(<c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c></row><row><c t="inlineStr"><is><t>x</t></is></c></row>)"
                           R"(</sheetData></worksheet>)";

void check(const Result<SourceTable>& table) {
    if (!table) {
        if (table.error().empty()) __builtin_trap();
        return;
    }
    for (std::size_t r = 0; r < table->rows.size(); ++r)
        if (table->rows.width(r) != table->headers.size()) __builtin_trap();
    // The rule runs one way: a table that names its sheet must list the sheets, while one without
    // a sheet name passes.
    if (table->sheet && table->sheets.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 6;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ExcelSource source{"fuzz", std::nullopt, std::nullopt};
    std::string bytes;
    if (mode == 0) {
        bytes = std::string(body);
    } else if (mode == 5) {
        bytes = stored_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", body}});
    } else {
        // The conditional yields one of the four views itself, and the assignment replaces that
        // one while the other three stay sound. Mode 4 is what falls through to the workbook.
        std::string_view sheet = kSheet, strings = kStrings, styles = kStyles, workbook = kWorkbook;
        (mode == 1 ? sheet : mode == 2 ? strings : mode == 3 ? styles : workbook) = body;
        bytes = stored_zip({{"_rels/.rels", kRoot},
                            {"xl/workbook.xml", workbook},
                            {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                            {"xl/styles.xml", styles},
                            {"xl/sharedStrings.xml", strings},
                            {"xl/worksheets/sheet1.xml", sheet}});
    }
    auto archive = ZipArchive::open_bytes(bytes);
    if (!archive) {
        if (archive.error().empty()) __builtin_trap();
        return 0;
    }
    // A whole archive is read only by the readers whose content test accepts it. A built one skips
    // the test, so that a damaged workbook or content part still reaches its reader.
    if (mode == 0 ? is_xlsx(*archive) : mode != 5) check(read_xlsx(*archive, "fuzz", source));
    if (mode == 0 ? is_ods(*archive) : mode == 5) check(read_ods(*archive, "fuzz", source));
    return 0;
}
