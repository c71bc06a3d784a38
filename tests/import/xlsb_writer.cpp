/*
 * Builds a minimal .xlsb workbook: an archive of XML parts and of binary parts made of typed,
 * sized records. The cell methods append their records to the sheet's one byte string in call
 * order, with no row number of their own, so row has to be called before the cells of that row.
 * write then composes the parts in memory, wrapping each sheet through bytes, and hands them to
 * libzip, which creates the file when the archive is closed. Raw bytes are passed on unchecked,
 * which lets a test produce damaged records.
 */
#include "xlsb_writer.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

#include "binary_cells.h"

namespace tolvix::test::xlsb {
namespace {

std::string u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }

// Record types written here.
enum : std::uint32_t {
    kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
    kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11, kSstItem = 19, kFont = 43,
    kFmt = 44, kXf = 47, kBeginSheet = 129, kEndSheet = 130, kBeginBook = 131, kEndBook = 132,
    kBeginBundleShs = 143, kEndBundleShs = 144, kBeginSheetData = 145, kEndSheetData = 146, kWbProp = 153,
    kBundleSh = 156, kBeginSst = 159, kEndSst = 160, kBeginStyleSheet = 278, kEndStyleSheet = 279,
    kBeginFonts = 611, kEndFonts = 612, kBeginFmts = 615, kEndFmts = 616, kBeginCellXfs = 617, kEndCellXfs = 618,
    kBeginCellStyleXfs = 626, kEndCellStyleXfs = 627,
};

// A parsed formula of one constant token, then no extra data.
std::string formula(std::string tokens) { return u16(0) + u32(static_cast<std::uint32_t>(tokens.size())) + tokens + u32(0); }

// For a cell XF, parent is the index of a style XF; a style XF has no parent and gets 0xFFFF. The
// zero right after the format selects the only font that write stores.
std::string xf(std::uint16_t parent, std::uint16_t format) {
    return u16(parent) + u16(format) + u16(0) + u16(0) + u16(0) + u8(0) + u8(0) + u16(0) + u16(0);
}

// libzip reads the data of a source at zip_close, long after this call, so the source gets its own
// heap copy. The final 1 passes ownership: libzip releases the copy with free, hence malloc and
// not new.
void add(zip_t* archive, const std::string& name, const std::string& bytes) {
    // malloc(0) may return null, so an empty part still asks for one byte.
    void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
        throw std::runtime_error("zip_file_add " + name);
}

constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

std::string record(std::uint32_t type, std::string_view body) {
    std::string out;
    // Types below 128 fit one byte. Others take two, low seven bits first with the high bit set:
    // kBeginFonts, 611, becomes E3 04. Two bytes reach up to 0x3FFF, so type must not exceed that.
    if (type < 0x80) {
        out += u8(static_cast<std::uint8_t>(type));
    } else {
        out += u8(static_cast<std::uint8_t>((type & 0x7F) | 0x80));
        out += u8(static_cast<std::uint8_t>(type >> 7));
    }
    std::size_t size = body.size();
    // Seven bits per byte, low group first, high bit set while more follow: 300 gives AC 02. The
    // condition is tested last so that an empty record still gets its size byte, 00.
    do {
        std::uint8_t b = size & 0x7F;
        size >>= 7;
        out += u8(size ? b | 0x80 : b);
    } while (size);
    out += body;
    return out;
}

// The count is in UTF-16 units, neither bytes nor characters: "Données" is 8 bytes in UTF-8 but
// counts 7, and a character outside the basic plane counts 2. An empty text comes out as four zero
// bytes.
std::string wide(std::string_view utf8) {
    std::u16string units = to_utf16(utf8);
    std::string out = u32(static_cast<std::uint32_t>(units.size()));
    for (char16_t u : units) out += u16(u);
    return out;
}
// Shifts give little-endian bytes whatever the host: 0x1234 becomes 34 12. u32 and f64 build on
// this and put the low half first too.
std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(static_cast<std::uint16_t>(v >> 16)); }
std::string f64(double v) {
    std::uint64_t bits;
    // memcpy takes the bits of the double without breaking the aliasing rules; 0.25 is
    // 0x3FD0000000000000, so its last two bytes are D0 3F.
    std::memcpy(&bits, &v, sizeof bits);
    return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}

// Common start of the cell records: column, then style in the low 24 bits. The mask keeps a large
// style out of the top byte, where the format has flags.
std::string Sheet::cell(std::uint32_t col, std::uint32_t style) const { return u32(col) + u32(style & 0xFFFFFF); }

// Opens row r, counted from zero; the cells appended until the next call belong to it. 300 is the
// height in twentieths of a point, so 15 points.
Sheet& Sheet::row(std::uint32_t r) {
    // rw, ixfe, miyRw, three flag bytes, no column spans.
    records_ += record(kRowHdr, u32(r) + u32(0) + u16(300) + u8(0) + u8(0) + u8(0) + u32(0));
    return *this;
}
Sheet& Sheet::blank(std::uint32_t col, std::uint32_t style) { return raw(record(kCellBlank, cell(col, style))); }
// v is an RK value already encoded, such as test::rk_int supplies, and is stored untouched.
Sheet& Sheet::rk(std::uint32_t col, std::uint32_t v, std::uint32_t style) {
    return raw(record(kCellRk, cell(col, style) + u32(v)));
}
Sheet& Sheet::real(std::uint32_t col, double v, std::uint32_t style) {
    return raw(record(kCellReal, cell(col, style) + f64(v)));
}
Sheet& Sheet::text(std::uint32_t col, std::string_view utf8) { return raw(record(kCellSt, cell(col, 0) + wide(utf8))); }
// index counts from zero in Workbook::shared_strings, whose order write keeps.
Sheet& Sheet::shared(std::uint32_t col, std::uint32_t index) { return raw(record(kCellIsst, cell(col, 0) + u32(index))); }
Sheet& Sheet::boolean(std::uint32_t col, bool v) { return raw(record(kCellBool, cell(col, 0) + u8(v))); }
Sheet& Sheet::error(std::uint32_t col, std::uint8_t code) { return raw(record(kCellError, cell(col, 0) + u8(code))); }
// The value is written twice: as the cached result, which a reader can take without evaluating
// anything, and as the formula's only token, a tag byte and the same eight bytes, so the two
// agree. formula() puts the token length, 9 here, ahead of it.
Sheet& Sheet::formula_number(std::uint32_t col, double cached, std::uint32_t style) {
    return raw(record(kFmlaNum, cell(col, style) + f64(cached) + formula(u8(0x1F) + f64(cached))));
}
Sheet& Sheet::formula_text(std::uint32_t col, std::string_view cached) {
    std::u16string units = to_utf16(cached);
    // The token counts its units in 16 bits, whereas wide uses 32 for the cached copy: for
    // "Dupont!" the token is 1 + 2 + 14 = 17 bytes and the cached text 4 + 14 = 18. The text must
    // therefore stay within 65535 units.
    std::string token = u8(0x17) + u16(static_cast<std::uint16_t>(units.size()));
    for (char16_t u : units) token += u16(u);
    return raw(record(kFmlaString, cell(col, 0) + wide(cached) + formula(token)));
}
Sheet& Sheet::formula_boolean(std::uint32_t col, bool cached) {
    return raw(record(kFmlaBool, cell(col, 0) + u8(cached) + formula(u8(0x1D) + u8(cached))));
}
Sheet& Sheet::formula_error(std::uint32_t col, std::uint8_t code) {
    return raw(record(kFmlaError, cell(col, 0) + u8(code) + formula(u8(0x1C) + u8(code))));
}
// Appends bytes without checking that they form whole records; bytes() still puts the closing
// records behind them.
Sheet& Sheet::raw(std::string bytes) {
    records_ += bytes;
    return *this;
}
std::string Sheet::bytes() const {
    return record(kBeginSheet) + record(kBeginSheetData) + records_ + record(kEndSheetData) + record(kEndSheet);
}

// A cell's style is a position in cell_formats, whose entry is a number format id: style 2 gives
// 164, the date and time code. Custom ids start at 164, above built-in ones such as 14. Add
// formats at the end, or the styles used by existing tests shift. The quoted "day" holds date
// letters that do not make 166 a date.
Workbook standard_book() {
    Workbook book;
    book.formats = {{164, "dd/mm/yyyy\\ hh:mm:ss"}, {165, "0.00"}, {166, "\"day\" 0"}};
    book.cell_formats = {0, 14, 164, 165, 166};
    return book;
}

void write(const std::filesystem::path& path, const Workbook& book) {
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Override PartName=\"/xl/workbook.bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
        "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>"
        "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>";
    std::string root_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + std::string(kRel) + "officeDocument\" Target=\"xl/workbook.bin\"/>"
        "</Relationships>";
    // rIdS and rIdY cannot clash with the sheets' rId1, rId2 and so on. The closing tag waits
    // until the loop below has added those.
    std::string book_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdS\" Type=\"" + std::string(kRel) + "sharedStrings\" Target=\"sharedStrings.bin\"/>"
        "<Relationship Id=\"rIdY\" Type=\"" + std::string(kRel) + "styles\" Target=\"styles.bin\"/>";
    // The lowest bit of the first property field selects the 1904 date system.
    std::string workbook = record(kBeginBook) + record(kWbProp, u32(book.date1904 ? 1 : 0) + u32(0) + wide("")) +
                           record(kBeginBundleShs);
    std::vector<std::pair<std::string, std::string>> parts;
    // One pass feeds four places that must agree: content type, relationship, workbook entry and
    // stored part. Sheet 1 has rId1 in both the relationship and the workbook record, which is how
    // a reader gets from its name to its bytes.
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string part = "worksheets/sheet" + n + ".bin";
        types += "<Override PartName=\"/xl/" + part + "\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
        // Replaces the target of the first sheet alone; its part is still stored as sheet1.bin.
        std::string target = i == 0 && !book.first_sheet_target.empty() ? book.first_sheet_target : part;
        book_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRel) + "worksheet\" Target=\"" + target + "\"/>";
        workbook += record(kBundleSh, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + wide("rId" + n) +
                                          wide(book.sheets[i].first));
        parts.emplace_back("xl/" + part, book.sheets[i].second.bytes());
    }
    types += "</Types>";
    book_rels += "</Relationships>";
    workbook += record(kEndBundleShs) + record(kEndBook);

    std::string sst = record(kBeginSst, u32(static_cast<std::uint32_t>(book.shared_strings.size())) +
                                            u32(static_cast<std::uint32_t>(book.shared_strings.size())));
    // Duplicates are written as they stand, so positions match the indexes in the cells. The zero
    // byte marks plain text, without formatting runs or phonetic data.
    for (const auto& s : book.shared_strings) sst += record(kSstItem, u8(0) + wide(s));
    sst += record(kEndSst);

    std::string font = u16(220) + u16(0) + u16(400) + u16(0) + u8(0) + u8(2) + u8(0) + u8(0) +
                       u8(0x03) + u8(1) + u16(0) + u8(0) + u8(0) + u8(0) + u8(255) + u8(2) + wide("Calibri");
    std::string styles = record(kBeginStyleSheet) +
                         record(kBeginFmts, u32(static_cast<std::uint32_t>(book.formats.size())));
    for (const auto& [id, code] : book.formats) styles += record(kFmt, u16(id) + wide(code));
    // The single style XF is written first; each cell XF below names it as parent 0.
    styles += record(kEndFmts) + record(kBeginFonts, u32(1)) + record(kFont, font) + record(kEndFonts) +
              record(kBeginCellStyleXfs, u32(1)) + record(kXf, xf(0xFFFF, 0)) + record(kEndCellStyleXfs) +
              record(kBeginCellXfs, u32(static_cast<std::uint32_t>(book.cell_formats.size())));
    for (std::uint16_t format : book.cell_formats) styles += record(kXf, xf(0, format));
    styles += record(kEndCellXfs) + record(kEndStyleSheet);

    int err = 0;
    // ZIP_TRUNCATE discards the entries of an existing file, so a test can write the same name
    // repeatedly.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) throw std::runtime_error("zip_open " + path.string());
    add(archive, "[Content_Types].xml", types);
    add(archive, "_rels/.rels", root_rels);
    add(archive, "xl/workbook.bin", workbook);
    add(archive, "xl/_rels/workbook.bin.rels", book_rels);
    add(archive, "xl/sharedStrings.bin", sst);
    add(archive, "xl/styles.bin", styles);
    for (const auto& [name, bytes] : parts) add(archive, name, bytes);
    // The archive is really written here, so a full disk shows up now and not in add.
    if (zip_close(archive) < 0) throw std::runtime_error("zip_close " + path.string());
}

}  // namespace tolvix::test::xlsb
