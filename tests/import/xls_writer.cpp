/*
 * Builds small Excel files byte by byte for the tests. The Sheet methods append records to one
 * string and return the sheet, so calls can be chained and the records keep the order of the
 * calls. workbook_stream joins the global records, the list of sheets and the sheets themselves;
 * compound_file wraps that stream into the sectors of a compound file; write saves it. A code page
 * of 0 stands for BIFF8 with shared strings, any other for BIFF5 with texts in that code page. The
 * workbook and its sheets each hold a code page, and the two must agree.
 */
#include "xls_writer.h"

#include <iconv.h>

#include <cstring>
#include <stdexcept>
#include <fstream>

#include "binary_cells.h"

namespace tolvix::test::xls {
namespace {

std::string u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }

// Also true for an empty text, which therefore takes the one-byte form.
bool narrow(const std::u16string& units) {
    for (char16_t u : units)
        if (u > 0xFF) return false;
    return true;
}

// With wide false the upper byte of a unit is dropped, so callers pass false only after narrow()
// has said that nothing is lost.
std::string chars(const std::u16string& units, bool wide) {
    std::string out;
    for (char16_t u : units) out += wide ? u16(u) : u8(static_cast<std::uint8_t>(u));
    return out;
}

// XLUnicodeString: one byte per character when every one fits.
std::string unicode_string(std::string_view utf8) {
    // The count is in UTF-16 units, not bytes: "é" gives count 1, flag 0 and one byte, "Ω" gives
    // count 1, flag 1 and two bytes.
    auto units = to_utf16(utf8);
    bool wide = !narrow(units);
    return u16(static_cast<std::uint16_t>(units.size())) + u8(wide) + chars(units, wide);
}

std::string cell(std::uint16_t row, std::uint16_t col, std::uint16_t xf) { return u16(row) + u16(col) + u16(xf); }

std::string formula(std::uint16_t row, std::uint16_t col, std::uint16_t xf, const std::string& value,
                    const std::string& tokens) {
    // The value is the 8-byte cached result, either a double from f64 or a marker from special.
    // The tokens follow behind their own length.
    return record(0x0006, cell(row, col, xf) + value + u16(0) + u32(0) + u16(static_cast<std::uint16_t>(tokens.size())) +
                              tokens);
}

// A result that is not a number fills the same 8 bytes as a double. The closing 0xFFFF tells them
// apart, since as a double it would be a NaN. Kind 0 is a text, 1 a boolean and 2 an error.
std::string special(std::uint8_t kind, std::uint8_t v) { return u8(kind) + u8(0) + u8(v) + u8(0) + u8(0) + u8(0) + u16(0xFFFF); }

std::string bof(std::uint16_t kind, bool biff5) {
    return record(0x0809, u16(biff5 ? 0x0500 : 0x0600) + u16(kind) + u16(0x0DBB) + u16(0x07CC) + u32(0) + u32(6));
}

// A BIFF5 string: its count on `count_bytes` bytes, then its bytes in the code page.
std::string byte_string(std::string_view utf8, std::uint16_t code_page, int count_bytes) {
    // Encoding comes first because the count is of encoded bytes: "Éloïse" takes 8 bytes in UTF-8
    // but 6 in code page 1252. A one-byte count holds at most 255.
    std::string bytes = in_code_page(utf8, code_page);
    return (count_bytes == 1 ? u8(static_cast<std::uint8_t>(bytes.size())) : u16(static_cast<std::uint16_t>(bytes.size()))) +
           bytes;
}

// The shared strings, cut into CONTINUE records at `limit`; characters that run over resume after a flags byte.
std::string sst(const std::vector<std::string>& strings, std::size_t limit) {
    std::vector<std::string> bodies{u32(static_cast<std::uint32_t>(strings.size())) +
                                    u32(static_cast<std::uint32_t>(strings.size()))};
    for (const auto& s : strings) {
        auto units = to_utf16(s);
        bool wide = !narrow(units);
        // The three bytes of count and flags must not be split, so they move to a new record when
        // they do not fit.
        if (bodies.back().size() + 3 > limit) bodies.emplace_back();
        bodies.back() += u16(static_cast<std::uint16_t>(units.size())) + u8(wide);
        std::size_t at = 0, unit = wide ? 2 : 1;
        while (at < units.size()) {
            // The first record already holds 8 bytes of counts and may exceed a small limit; min
            // keeps the unsigned subtraction from wrapping. Dividing by the unit keeps a two-byte
            // character whole.
            std::size_t room = (limit - std::min(limit, bodies.back().size())) / unit;
            if (room == 0) {
                // A continued text repeats its flags byte. The limit must be at least 3, or a
                // two-byte character would not fit behind that byte and the loop would not end.
                bodies.emplace_back(u8(wide));
                continue;
            }
            std::size_t n = std::min(room, units.size() - at);
            bodies.back() += chars(units.substr(at, n), wide);
            at += n;
        }
    }
    std::string out = record(0x00FC, bodies[0]);
    for (std::size_t i = 1; i < bodies.size(); ++i) out += record(0x003C, bodies[i]);
    return out;
}

}  // namespace

std::string in_code_page(std::string_view utf8, std::uint16_t code_page) {
    iconv_t cd = iconv_open(("CP" + std::to_string(code_page)).c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no such code page");
    // Two output bytes per input byte leave room for the single-byte code pages used here; the
    // unused end is cut off below.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size(), out_left = out.size();
    char* to = out.data();
    std::size_t done = iconv(cd, &in, &in_left, &to, &out_left);
    // Closed before the result is checked, so the throw does not leak the converter.
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("text outside the code page");
    out.resize(out.size() - out_left);
    return out;
}

std::string record(std::uint16_t type, std::string_view body) {
    // The length field has 16 bits, so a body must stay within 65535 bytes. Long shared strings
    // are cut up by sst before they get here.
    return u16(type) + u16(static_cast<std::uint16_t>(body.size())) + std::string(body);
}
// Low byte first: 0x0203 becomes 03 02. The braces build a string of exactly two characters, even
// when one is zero.
std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(static_cast<std::uint16_t>(v >> 16)); }
std::string f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}

Sheet& Sheet::number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf) {
    return raw(record(0x0203, cell(row, col, xf) + f64(v)));
}
Sheet& Sheet::rk(std::uint16_t row, std::uint16_t col, std::uint32_t v, std::uint16_t xf) {
    return raw(record(0x027E, cell(row, col, xf) + u32(v)));
}
Sheet& Sheet::mulrk(std::uint16_t row, std::uint16_t first_col, const std::vector<std::uint32_t>& rks, std::uint16_t xf) {
    std::string body = u16(row) + u16(first_col);
    for (std::uint32_t v : rks) body += u16(xf) + u32(v);
    // The record ends with its last column: three values from column 0 end with 2. The list must
    // not be empty, or this would name a column before the first.
    body += u16(static_cast<std::uint16_t>(first_col + rks.size() - 1));
    return raw(record(0x00BD, body));
}
Sheet& Sheet::shared(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
    // The index is the position in the workbook's shared_strings, which are written for BIFF8
    // alone.
    return raw(record(0x00FD, cell(row, col, 0) + u32(index)));
}
std::string Sheet::text(std::string_view utf8) const {
    return code_page_ ? byte_string(utf8, code_page_, 2) : unicode_string(utf8);
}
Sheet& Sheet::label(std::uint16_t row, std::uint16_t col, std::string_view utf8) {
    return raw(record(0x0204, cell(row, col, 0) + text(utf8)));
}
Sheet& Sheet::boolean(std::uint16_t row, std::uint16_t col, bool v) {
    return raw(record(0x0205, cell(row, col, 0) + u8(v) + u8(0)));
}
Sheet& Sheet::error(std::uint16_t row, std::uint16_t col, std::uint8_t code) {
    return raw(record(0x0205, cell(row, col, 0) + u8(code) + u8(1)));
}
Sheet& Sheet::blank(std::uint16_t row, std::uint16_t col, std::uint16_t xf) { return raw(record(0x0201, cell(row, col, xf))); }
Sheet& Sheet::formula_number(std::uint16_t row, std::uint16_t col, double cached, std::uint16_t xf) {
    return raw(formula(row, col, xf, f64(cached), u8(0x1F) + f64(cached)));
}
Sheet& Sheet::formula_text(std::uint16_t row, std::uint16_t col, std::string_view cached) {
    auto units = to_utf16(cached);
    // The token counts its characters in one byte, so the text is limited to 255 units. The BIFF8
    // form uses two bytes per character throughout.
    std::string token = code_page_ ? u8(0x17) + byte_string(cached, code_page_, 1)
                                   : u8(0x17) + u8(static_cast<std::uint8_t>(units.size())) + u8(1) + chars(units, true);
    // The formula's marker says only that the result is a text; the text itself comes in the
    // record right after it.
    return raw(formula(row, col, 0, special(0, 0), token) + record(0x0207, text(cached)));
}
Sheet& Sheet::formula_boolean(std::uint16_t row, std::uint16_t col, bool cached) {
    return raw(formula(row, col, 0, special(1, cached), u8(0x1D) + u8(cached)));
}
Sheet& Sheet::formula_error(std::uint16_t row, std::uint16_t col, std::uint8_t code) {
    return raw(formula(row, col, 0, special(2, code), u8(0x1C) + u8(code)));
}
Sheet& Sheet::raw(std::string bytes) {
    records_ += bytes;
    return *this;
}

Workbook standard_book() {
    Workbook book;
    book.formats = {{164, "dd/mm/yyyy\\ hh:mm:ss"}, {165, "0.00"}, {166, "\"day\" 0"}};
    // The xf argument of the Sheet methods is an index into this list: 1 is the built-in date
    // format 14, 2 a date with time, 3 and 4 are number formats. The last one has the letters of a
    // date code inside quotes, where they are plain text.
    book.cell_formats = {0, 14, 164, 165, 166};
    return book;
}

std::string workbook_stream(const Workbook& book) {
    const std::uint16_t page = book.biff5_code_page;
    std::string head = bof(0x0005, page != 0);
    // Only this record is added; nothing that follows is scrambled.
    if (book.encrypted) head += record(0x002F, u16(0) + u16(0x1234) + u16(0x5678));  // XOR obfuscation
    head += record(0x0042, u16(page ? page : 1200));
    head += record(0x0022, u16(book.date1904 ? 1 : 0));
    for (const auto& [id, code] : book.formats)
        head += record(0x041E, u16(id) + (page ? byte_string(code, page, 1) : unicode_string(code)));
    for (std::uint16_t format : book.cell_formats) head += record(0x00E0, u16(0) + u16(format) + std::string(16, '\0'));
    std::string tail = (page ? std::string() : sst(book.shared_strings, book.record_limit)) + record(0x000A);

    std::size_t sheets_size = 0;
    std::vector<std::string> names;
    for (const auto& [name, sheet] : book.sheets) {
        auto units = to_utf16(name);
        bool wide = !narrow(units);
        names.push_back(page ? byte_string(name, page, 1)
                             : u8(static_cast<std::uint8_t>(units.size())) + u8(wide) + chars(units, wide));
        // Counts the 4-byte record header, the 6 bytes of offset and flags, and the name. All
        // sizes are needed before the first record can be written, because a sheet's offset
        // depends on the whole list.
        sheets_size += 4 + 6 + names.back().size();
    }
    std::size_t offset = head.size() + sheets_size + tail.size();
    std::string globals = head;
    std::string bodies;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        // Offsets count from the start of the stream to the sheet's first record. The first sheet
        // starts at offset itself, the next after the bytes of the sheets already in bodies.
        globals += record(0x0085, u32(static_cast<std::uint32_t>(offset + bodies.size())) + u8(0) + u8(0) + names[i]);
        bodies += bof(0x0010, page != 0) + book.sheets[i].second.records() + record(0x000A);
    }
    return globals + tail + bodies;
}

std::string compound_file(std::string stream, std::string_view name) {
    constexpr std::size_t kSector = 512;
    // Bytes after the last EOF are never read, so padding changes nothing but where the stream lives.
    if (stream.size() < 4096) stream.resize(4096, '\0');
    // The directory records this size, taken after the padding to 4096 but before the rounding up
    // to whole sectors.
    std::size_t size = stream.size();
    stream.resize((stream.size() + kSector - 1) / kSector * kSector, '\0');
    std::size_t data = stream.size() / kSector;
    // The table lists its own sectors and the directory as well as the data, so its size depends
    // on itself. For 4096 bytes there are 8 data sectors, 10 entries in all, and one sector of 128
    // entries is enough.
    std::size_t fat = 1;
    while (fat * (kSector / 4) < fat + 1 + data) ++fat;

    std::vector<std::uint32_t> table(fat * (kSector / 4), 0xFFFFFFFF);
    for (std::size_t i = 0; i < fat; ++i) table[i] = 0xFFFFFFFD;
    table[fat] = 0xFFFFFFFE;  // the directory, one sector
    // The data sectors lie one behind the other, so each entry names the next sector and the last
    // holds the end mark.
    for (std::size_t i = 0; i < data; ++i)
        table[fat + 1 + i] = i + 1 < data ? static_cast<std::uint32_t>(fat + 2 + i) : 0xFFFFFFFE;

    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + u16(0x3E) + u16(3) + u16(0xFFFE) +
                         u16(9) + u16(6) + std::string(6, '\0') + u32(0) + u32(static_cast<std::uint32_t>(fat)) +
                         u32(static_cast<std::uint32_t>(fat)) + u32(0) + u32(4096) + u32(0xFFFFFFFE) + u32(0) +
                         u32(0xFFFFFFFE) + u32(0);
    // The header has 109 places for table sectors, and no further list is written, so the file
    // must not need more.
    for (std::size_t i = 0; i < 109; ++i) header += u32(i < fat ? static_cast<std::uint32_t>(i) : 0xFFFFFFFF);

    auto entry = [](std::string_view entry_name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t bytes) {
        std::string e;
        for (char c : entry_name) e += u16(static_cast<unsigned char>(c));
        e += u16(0);
        e.resize(64, '\0');
        // The name's length is in bytes and includes the closing zero: "Workbook" gives 18. An
        // entry comes to 128 bytes, so names must stay within 31 characters.
        e += u16(static_cast<std::uint16_t>((entry_name.size() + 1) * 2)) + u8(type) + u8(1) + u32(0xFFFFFFFF) +
             u32(0xFFFFFFFF) + u32(child) + std::string(16 + 4 + 16, '\0') + u32(start) + u32(bytes) + u32(0);
        return e;
    };
    // The root's child is entry 1, the stream. Its data starts behind the table and the directory,
    // at sector fat + 1.
    std::string dir = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                      entry(name, 2, 0xFFFFFFFF, static_cast<std::uint32_t>(fat + 1), static_cast<std::uint32_t>(size));
    dir.resize(kSector, '\0');

    std::string out = header;
    for (std::uint32_t v : table) out += u32(v);
    return out + dir + stream;
}

void write(const std::filesystem::path& path, const Workbook& book) {
    // The stream's name follows the format: "Book" for BIFF5, "Workbook" for BIFF8.
    std::string bytes = compound_file(workbook_stream(book), book.biff5_code_page ? "Book" : "Workbook");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tolvix::test::xls
