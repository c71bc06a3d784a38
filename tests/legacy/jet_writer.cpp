/*
 * Builds a complete Jet 4 database in memory as a list of 4096-byte pages and returns them joined
 * in page order. The header, an unused page, the catalog and one definition page per table are
 * reserved first, so the catalog can name each table's page before that table is written. Each
 * table then goes through the same path: its rows become bytes, the bytes are packed into data
 * pages, a map page records those pages, and the definition is filled in last because it points to
 * the map. One Layout serves both the rows and the column descriptors, which keeps the two in
 * agreement.
 */
#include "jet_writer.h"

#include <cstring>
#include <stdexcept>

namespace tolvix::test {
namespace {

constexpr std::size_t kPage = 4096;
// The row count takes two bytes here, and the two-byte slots giving each row's start follow from
// 0x0e.
constexpr std::size_t kRowCountOffset = 0x0c;

// Overwrites bytes in place without growing the string, so the caller must have sized it; the
// append functions below do grow it.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void append16(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void append32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// UTF-8 to UCS-2 little-endian (the Basic Multilingual Plane is all a test needs).
std::string ucs2(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        // The lead byte gives the length of the sequence. For example é is C3 A9: (0x03 << 6) |
        // 0x29 is 0xE9, stored as E9 00. The input must be well-formed, as the continuation bytes
        // are not checked.
        if (c >= 0xE0) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        }
        append16(out, cp);
        i += len;
    }
    return out;
}

// A boolean counts as fixed although it takes no bytes, since its value lives in the row's mask.
bool is_fixed(JetType t) {
    return t != JetType::text && t != JetType::memo && t != JetType::ole;
}
std::uint16_t fixed_size(JetType t) {
    switch (t) {
    case JetType::boolean: return 0;
    case JetType::byte: return 1;
    case JetType::integer: return 2;
    case JetType::long_integer: return 4;
    default: return 8;
    }
}

// The header page's encrypted span holds zeros once decrypted: its RC4 key stream.
void header(std::string& page) {
    page[0] = 0x00;
    page[1] = 0x01;
    std::memcpy(&page[4], "Standard Jet DB", 15);
    put32(page, 0x14, 1);  // Jet 4
    unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // Encrypting zeros by XOR gives the key stream itself, so the stream is written as it stands
    // over the 128 bytes from 0x18.
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        page[0x18 + n] = static_cast<char>(s[(s[i] + s[j]) & 0xff]);
    }
}

// A null still fills its full width with zeros, otherwise each later fixed column would miss its
// offset. A value whose variant type doesn't match the column makes std::get throw.
std::string fixed_bytes(const JetValue& v, JetType t) {
    std::string out(fixed_size(t), '\0');
    if (std::holds_alternative<std::monostate>(v) || t == JetType::boolean) return out;
    if (t == JetType::dbl || t == JetType::datetime) {
        double d = t == JetType::datetime ? std::get<JetDays>(v).days : std::get<double>(v);
        std::memcpy(out.data(), &d, 8);
        return out;
    }
    std::int64_t n = std::get<std::int64_t>(v);
    // Little-endian, cut to the column's width: the catalog's 0x80000002 fits its four bytes
    // although it is held as a 64-bit number.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
}

// Null and empty text both give no bytes here; the mask in row_bytes tells them apart.
std::string var_bytes(const JetValue& v, JetType t) {
    if (std::holds_alternative<std::monostate>(v)) return {};
    std::string data = t == JetType::ole ? std::get<JetBytes>(v).bytes : ucs2(std::get<std::string>(v));
    if (t == JetType::text) return data;
    // A memo or OLE value held in the row: its length with the in-row flag, then two unused words.
    std::string out;
    // "long mémo" is 9 characters and 18 bytes, so this word is 0x80000012 and the whole value
    // takes 12 + 18 = 30 bytes.
    append32(out, static_cast<std::uint32_t>(data.size()) | 0x80000000u);
    append32(out, 0);
    append32(out, 0);
    return out + data;
}

// Both lists run parallel to the table's columns, with 0 as a filler where the column is of the
// other kind.
struct Layout {
    std::vector<std::uint16_t> fixed_offset;
    std::vector<std::uint16_t> var_number;
    std::uint16_t var_count = 0;
};

// Numbers the columns in list order. For Addresses the fixed offsets are __RecipientId 0, Inscrit
// 4, Client 12, Points 12, Âge 20 and __Sended 21; Client adds nothing. Ville, __Phone, Notes and
// Photo become variable columns 0 to 3.
Layout layout(const JetTableSpec& t) {
    Layout l;
    std::uint16_t fixed = 0;
    for (const auto& c : t.columns) {
        l.fixed_offset.push_back(is_fixed(c.type) ? fixed : 0);
        l.var_number.push_back(is_fixed(c.type) ? 0 : l.var_count);
        if (is_fixed(c.type)) fixed += fixed_size(c.type);
        else ++l.var_count;
    }
    return l;
}

// A row is its column count, the fixed values, the variable values with their offset table, then
// the mask. The fixed values must be appended in list order, as layout counted them.
std::string row_bytes(const JetTableSpec& t, const Layout& l, const std::vector<JetValue>& values) {
    const std::size_t n = t.columns.size();
    std::string row;
    append16(row, static_cast<std::uint32_t>(n));
    std::vector<unsigned char> mask((n + 7) / 8, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // A row shorter than the column list is completed with nulls.
        const JetValue& v = i < values.size() ? values[i] : JetValue{};
        bool present = !std::holds_alternative<std::monostate>(v);
        // The mask bit is the boolean's value, so a null and a false are stored alike.
        if (t.columns[i].type == JetType::boolean) present = present && std::get<bool>(v);
        if (present) mask[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
        if (is_fixed(t.columns[i].type)) row += fixed_bytes(v, t.columns[i].type);
    }
    if (l.var_count > 0) {
        std::vector<std::uint16_t> offsets;
        for (std::size_t i = 0; i < n; ++i) {
            if (is_fixed(t.columns[i].type)) continue;
            // Offsets count from the start of the row, including the two bytes of the column
            // count.
            offsets.push_back(static_cast<std::uint16_t>(row.size()));
            row += var_bytes(i < values.size() ? values[i] : JetValue{}, t.columns[i].type);
        }
        append16(row, static_cast<std::uint32_t>(row.size()));  // end of the variable data
        // The table is stored last column first. With phone 33600000000 and name "Nom 4999" the
        // data starts at 2 and 24 and ends at 40, so the words are 40, 24, 2 and then the count 2.
        for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) append16(row, *it);
        append16(row, l.var_count);
    }
    row.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    return row;
}

struct Pages {
    std::vector<std::string> pages;
    // Adding a page can move the others in memory, so a reference to a page must not be kept
    // across a call to add; the number returned stays valid.
    std::uint32_t add() {
        pages.emplace_back(kPage, '\0');
        return static_cast<std::uint32_t>(pages.size() - 1);
    }
};

// Rows packed from the end of each page backward, as Access does.
std::vector<std::uint32_t> data_pages(Pages& file, std::uint32_t tdef, const std::vector<std::string>& rows) {
    std::vector<std::uint32_t> used;
    std::size_t i = 0;
    // An empty table still gets one page, which map_page needs to take the first and last of the
    // list.
    while (i < rows.size() || used.empty()) {
        std::uint32_t number = file.add();
        used.push_back(number);
        std::string& page = file.pages[number];
        page[0] = 0x01;
        page[1] = 0x01;
        put32(page, 4, tdef);
        std::size_t top = kPage, count = 0;
        while (i < rows.size()) {
            // Counts the slot of the row about to be added. With rows of 49 bytes, 80 fit: they
            // leave top at 176, and an 81st would start at 127, inside the 176 bytes of header it
            // needs.
            std::size_t header_end = kRowCountOffset + 2 + (count + 1) * 2;
            // The first test keeps the unsigned subtraction in the second from wrapping.
            if (top < rows[i].size() || top - rows[i].size() < header_end) break;
            top -= rows[i].size();
            std::memcpy(&page[top], rows[i].data(), rows[i].size());
            put16(page, kRowCountOffset + 2 + count * 2, static_cast<std::uint32_t>(top));
            ++count;
            ++i;
        }
        // A row that doesn't fit an empty page would never advance i, and the loop would add pages
        // without end. The largest row is 4096 - 16 = 4080 bytes.
        if (count == 0 && i < rows.size()) throw std::runtime_error("row larger than a page");
        put16(page, kRowCountOffset, static_cast<std::uint32_t>(count));
        put16(page, 2, static_cast<std::uint32_t>(top - (kRowCountOffset + 2 + count * 2)));
        if (i >= rows.size()) break;
    }
    return used;
}

// A page holding the table's two usage maps (pages used, pages with free space) as rows 0 and 1.
std::uint32_t map_page(Pages& file, std::uint32_t tdef, const std::vector<std::uint32_t>& used) {
    std::uint32_t number = file.add();
    std::string& page = file.pages[number];
    page[0] = 0x01;
    page[1] = 0x01;
    put32(page, 4, tdef);
    std::uint32_t first = used.front();
    std::string map(5, '\0');
    put32(map, 1, first);
    std::uint32_t last = used.back();
    // One bit per page counted from the first, after a type byte and the first page's number. For
    // pages 5 to 14 that is 9 / 8 + 1 = 2 bytes, and page 14 sets bit 1 of the second.
    map.resize(5 + (last - first) / 8 + 1, '\0');
    for (auto p : used) map[5 + (p - first) / 8] = static_cast<char>(map[5 + (p - first) / 8] | (1 << ((p - first) % 8)));
    // Its bits stay zero, so no page is offered as having free space.
    std::string free_map(5 + 1, '\0');
    put32(free_map, 1, first);
    std::size_t top = kPage - map.size();
    std::memcpy(&page[top], map.data(), map.size());
    put16(page, kRowCountOffset + 2, static_cast<std::uint32_t>(top));
    top -= free_map.size();
    std::memcpy(&page[top], free_map.data(), free_map.size());
    put16(page, kRowCountOffset + 4, static_cast<std::uint32_t>(top));
    put16(page, kRowCountOffset, 2);
    return number;
}

void definition(std::string& page, const JetTableSpec& t, const Layout& l, std::uint32_t rows, std::uint32_t map) {
    page[0] = 0x02;
    page[1] = 0x01;
    put16(page, 2, 0x4356);  // "VC"
    put32(page, 16, rows);
    page[40] = t.system ? 0x53 : 0x4e;
    put16(page, 41, static_cast<std::uint32_t>(t.columns.size()));
    put16(page, 43, l.var_count);
    put16(page, 45, static_cast<std::uint32_t>(t.columns.size()));
    put32(page, 47, 0);
    put32(page, 51, 0);
    // A pointer to a row keeps the page number in the upper three bytes and the row in the lowest,
    // so map page 7 gives 0x0700 here and 0x0701 below.
    put32(page, 55, (map << 8) | 0);
    put32(page, 59, (map << 8) | 1);
    std::string defs;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const auto& c = t.columns[i];
        std::string d(25, '\0');
        d[0] = static_cast<char>(c.type);
        // The list position, which is also the column's bit in the row's mask. The number at 9 may
        // differ from it when the test sets row_column.
        put16(d, 5, static_cast<std::uint32_t>(i));
        put16(d, 7, l.var_number[i]);
        put16(d, 9, static_cast<std::uint32_t>(c.row_column.value_or(static_cast<int>(i))));
        d[15] = static_cast<char>((is_fixed(c.type) ? 0x01 : 0x00) | 0x02);
        put16(d, 21, l.fixed_offset[i]);
        put16(d, 23, is_fixed(c.type) ? fixed_size(c.type) : c.type == JetType::text ? 510 : 0);
        defs += d;
    }
    // The names come after all the descriptors, in the same order, each preceded by its length in
    // bytes rather than characters.
    for (const auto& c : t.columns) {
        std::string name = ucs2(c.name);
        append16(defs, static_cast<std::uint32_t>(name.size()));
        defs += name;
    }
    // Definitions have no continuation page here, so too many or too long column names end in an
    // exception.
    if (63 + defs.size() > kPage) throw std::runtime_error("table definition larger than a page");
    std::memcpy(&page[63], defs.data(), defs.size());
    put32(page, 8, static_cast<std::uint32_t>(63 + defs.size()));
}

void write_table(Pages& file, std::uint32_t tdef, const JetTableSpec& t) {
    Layout l = layout(t);
    std::vector<std::string> rows;
    for (const auto& values : t.rows) rows.push_back(row_bytes(t, l, values));
    auto used = data_pages(file, tdef, rows);
    std::uint32_t map = map_page(file, tdef, used);
    // The page is looked up again by number because data_pages and map_page have added pages since
    // it was reserved.
    definition(file.pages[tdef], t, l, static_cast<std::uint32_t>(t.rows.size()), map);
}

}  // namespace

std::string write_jet4(const std::vector<JetTableSpec>& tables) {
    Pages file;
    header(file.pages[file.add()]);
    file.add();                       // page 1: unused here
    std::uint32_t catalog = file.add();  // page 2: MSysObjects
    std::vector<std::uint32_t> tdefs;
    // Reserved before any data page, so the tables take pages 3, 4, 5 and so on in the order
    // given.
    for (std::size_t i = 0; i < tables.size(); ++i) tdefs.push_back(file.add());
    JetTableSpec objects{"MSysObjects",
                         {{"Id", JetType::long_integer}, {"Name", JetType::text}, {"Type", JetType::integer},
                          {"Flags", JetType::long_integer}, {"LvProp", JetType::ole}},
                         {},
                         true};
    // Id holds the page of the table's definition, which is how a reader gets from a name to its
    // columns. The catalog doesn't list itself.
    for (std::size_t i = 0; i < tables.size(); ++i)
        objects.rows.push_back({std::int64_t{tdefs[i]}, tables[i].name, std::int64_t{1},
                                std::int64_t{tables[i].system ? static_cast<std::int64_t>(0x80000002u) : 0}, JetValue{}});
    write_table(file, catalog, objects);
    for (std::size_t i = 0; i < tables.size(); ++i) write_table(file, tdefs[i], tables[i]);
    std::string out;
    // Page n must start at n * 4096, since the pointers in the file are page numbers.
    for (const auto& page : file.pages) out += page;
    return out;
}

}  // namespace tolvix::test
