/*
 * Turns one sheet of an XML workbook package into a SourceTable. read_xlsx finds the main part
 * through the package relationships, takes the sheet list and date system from it, picks a sheet,
 * then follows the workbook's own relationships to strings, styles and sheet. Strings and styles
 * have to be parsed before the sheet, because SheetHandler looks both up as a cell closes and
 * holds references to them. The handlers get start, end and text events from parse_xml_part and
 * keep their place in the markup in flags and counters. Cells land in a SheetGrid, whose rows
 * become the table.
 */
#include "import/xlsx.h"

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "import/sheet_cells.h"
#include "import/zip_xml.h"

namespace tolvix::import {
namespace {

// Transitional and strict files use different URIs for the same elements and attributes, so both
// pairs are needed.
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

bool is_main(std::string_view ns) { return ns == kMain || ns == kStrictMain; }

// A parse hands out each namespace URI as one interned string: once an address is known to be the main
// namespace's, it answers for millions of names without comparing them.
class MainNs {
public:
    bool operator()(std::string_view ns) {
        // An empty view may carry a null pointer, which would match known_ before the first hit. A
        // failed comparison leaves known_ alone, so foreign names in between do not cost the main
        // namespace its shortcut.
        if (ns.data() == known_ && !ns.empty()) return true;
        if (!is_main(ns)) return false;
        known_ = ns.data();
        return true;
    }

private:
    const char* known_ = nullptr;
};

bool truthy(const char* value) { return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0); }

// Characters XML cannot hold are stored as "_xHHHH_"; "_x005F_" escapes a literal underscore. Decoded in
// place (the UTF-8 form is never longer), from `from` on.
void decode_escapes(std::string& text, std::size_t from = 0) {
    std::size_t i = text.find("_x", from);
    if (i == std::string::npos) return;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // i reads and w writes. Seven bytes read yield at most three written, so w never passes i and
    // no unread byte is overwritten.
    std::size_t w = i;
    while (i < text.size()) {
        // A decoded character is not scanned again: "_x005F_x0041_" yields '_' from its first
        // seven bytes, then "x0041_" is copied, leaving the literal "_x0041_".
        if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            int a = hex(text[i + 2]), b = hex(text[i + 3]), c = hex(text[i + 4]), d = hex(text[i + 5]);
            if (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
                unsigned cp = static_cast<unsigned>(a << 12 | b << 8 | c << 4 | d);
                // Surrogates have no UTF-8 form, so they become U+FFFD. Four hex digits end at
                // 0xFFFF, so three bytes are enough below.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                if (cp < 0x80) {
                    text[w++] = static_cast<char>(cp);
                } else if (cp < 0x800) {
                    // "_x00E9_" gives cp 0xE9, written as 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
                    text[w++] = static_cast<char>(0xC0 | cp >> 6);
                    text[w++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    text[w++] = static_cast<char>(0xE0 | cp >> 12);
                    text[w++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                    text[w++] = static_cast<char>(0x80 | (cp & 0x3F));
                }
                i += 7;
                continue;
            }
        }
        text[w++] = text[i++];
    }
    text.resize(w);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty part stands for the package
// itself and gives "_rels/.rels".
std::string rels_of(std::string_view part) {
    std::size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

struct Relationship {
    std::string id, type, target;
};

class RelsHandler : public XmlHandler {
public:
    std::vector<Relationship> rels;
    void start(XmlName name, const XmlAttributes& a) override {
        if (!name.is(kPackageRel, "Relationship")) return;
        const char* id = a.find({}, "Id");
        const char* type = a.find({}, "Type");
        const char* target = a.find({}, "Target");
        const char* mode = a.find({}, "TargetMode");
        // An external target lies outside the package, so it cannot name a part. A missing Id or
        // Type is kept as an empty string.
        if (!target || (mode && std::strcmp(mode, "External") == 0)) return;
        rels.push_back({id ? id : "", type ? type : "", target});
    }
    void end(XmlName) override {}
};

// The relationships of a part, targets resolved to part names; none when the part has no relationships.
Result<std::vector<Relationship>> relationships(const ZipArchive& archive, std::string_view part) {
    std::string name = rels_of(part);
    if (!archive.has(name)) return std::vector<Relationship>{};
    RelsHandler handler;
    auto parsed = parse_xml_part(archive, name, handler);
    if (!parsed) return fail(name + ": " + parsed.error());
    std::vector<Relationship> out;
    for (auto& rel : handler.rels) {
        // A target that climbs above the package root names no part; it is dropped without failing
        // the others.
        auto resolved = resolve_part(part, rel.target);
        if (!resolved) continue;
        rel.target = std::move(*resolved);
        out.push_back(std::move(rel));
    }
    return out;
}

// Looks only at the last path segment, so transitional and strict types both match. The slash test
// keeps a type ending in "/xstyles" from passing as "styles".
bool type_is(std::string_view type, std::string_view kind) {
    return type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/';
}

// Package relationships that fail to parse or lead nowhere are not fatal: the usual name is tried
// next. nullopt means neither way led to an entry.
std::optional<std::string> main_part(const ZipArchive& archive) {
    auto rels = relationships(archive, "");
    if (rels)
        for (const auto& rel : *rels)
            if (type_is(rel.type, "officeDocument") && archive.has(rel.target)) return rel.target;
    if (archive.has("xl/workbook.xml")) return std::string("xl/workbook.xml");
    return std::nullopt;
}

struct SheetEntry {
    std::string name, rel_id;
};

class WorkbookHandler : public XmlHandler {
    MainNs main_ns;

public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    // Stays false when the XML parses but is no workbook, which read_xlsx reports as an error.
    bool workbook_seen = false;
    void start(XmlName name, const XmlAttributes& a) override {
        if (!main_ns(name.ns)) return;
        if (name.local == "workbook") workbook_seen = true;
        else if (name.local == "workbookPr") date1904 = truthy(a.find({}, "date1904"));
        else if (name.local == "sheet") {
            const char* sheet = a.find({}, "name");
            // The id attribute's namespace depends on the file's flavour. A sheet without an id is
            // still listed, so indexes into the sheet list match the names given to choose_sheet.
            const char* id = a.find(kRel, "id");
            if (!id) id = a.find(kStrictRel, "id");
            sheets.push_back({sheet ? sheet : "", id ? id : ""});
        }
    }
    void end(XmlName) override {}
};

// Settles an xf as soon as it is met, so it relies on the numFmt elements coming before cellXfs,
// as the format's schema orders them.
class StylesHandler : public XmlHandler {
    MainNs main_ns;

public:
    std::vector<bool> date_styles;  // by cell style index
    void start(XmlName name, const XmlAttributes& a) override {
        if (!main_ns(name.ns)) return;
        if (name.local == "numFmt") {
            const char* id = a.find({}, "numFmtId");
            const char* code = a.find({}, "formatCode");
            if (id && code) custom_[std::atoi(id)] = is_date_format_code(code);
        } else if (name.local == "cellXfs") {
            // xf elements also occur under cellStyleXfs. A cell's s attribute counts only those in
            // cellXfs, so the others must not shift the index.
            in_xfs_ = true;
        } else if (name.local == "xf" && in_xfs_) {
            const char* id = a.find({}, "numFmtId");
            int format = id ? std::atoi(id) : 0;
            auto custom = custom_.find(format);
            // The workbook's own format code wins over the built-in meaning of the same number.
            // Every counted xf pushes one entry, which keeps the index in step.
            date_styles.push_back(custom != custom_.end() ? custom->second : is_builtin_date_format(format));
        }
    }
    void end(XmlName name) override {
        if (name.local == "cellXfs" && main_ns(name.ns)) in_xfs_ = false;
    }

private:
    std::unordered_map<int, bool> custom_;
    bool in_xfs_ = false;
};

// Shared strings in one buffer; string i runs from ends[i - 1] to ends[i].
class SharedStringsHandler : public XmlHandler {
    MainNs main_ns;

public:
    std::string all;
    std::vector<std::size_t> ends;
    // i must be below ends.size(). With ends {3, 3, 8}, string 1 is empty and string 2 is the five
    // bytes from 3.
    std::string_view at(std::size_t i) const {
        std::size_t begin = i ? ends[i - 1] : 0;
        return std::string_view(all).substr(begin, ends[i] - begin);
    }
    void start(XmlName name, const XmlAttributes&) override {
        if (!main_ns(name.ns)) return;
        if (name.local == "si") {
            item_start_ = all.size();
        } else if (name.local == "t") {
            // Rich text spreads an item over several t elements, which join up in the buffer. Text
            // inside rPh is a phonetic reading of the item and is left out.
            collecting_ = phonetic_ == 0;
        } else if (name.local == "rPh") {
            ++phonetic_;
        }
    }
    void end(XmlName name) override {
        if (!main_ns(name.ns)) return;
        if (name.local == "t") {
            collecting_ = false;
        } else if (name.local == "rPh") {
            --phonetic_;
        } else if (name.local == "si") {
            // Decoding waits for the whole item, because an escape may be cut across two text
            // pieces. Starting at item_start_ keeps earlier strings from being decoded twice. An
            // empty item still gets an end, so later indexes stay right.
            decode_escapes(all, item_start_);
            ends.push_back(all.size());
        }
    }
    void text(std::string_view piece) override {
        if (collecting_) all.append(piece);
    }

private:
    std::size_t item_start_ = 0;
    int phonetic_ = 0;
    bool collecting_ = false;
};

// "B3" gives column 1, row 2 (0-based); false when the reference is not a cell's.
bool parse_ref(const char* ref, std::uint32_t& row, std::uint32_t& col) {
    // Letters count 1 to 26 in base 26: "AA10" gives c = 1 * 26 + 1 = 27 and r = 10, so column 26,
    // row 9. Testing the limit at each step keeps the sums from wrapping, however long the text.
    std::uint64_t c = 0, r = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) {
        c = c * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
        if (c > UINT32_MAX) return false;
    }
    if (p == ref || c == 0) return false;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        r = r * 10 + static_cast<std::uint64_t>(*p - '0');
        if (r > UINT32_MAX) return false;
    }
    // "B", "B0" and "B3:C4" all fail here. row and col are written only on success, so the
    // caller's defaults survive a failure.
    if (p == digits || *p || r == 0) return false;
    row = static_cast<std::uint32_t>(r - 1);
    col = static_cast<std::uint32_t>(c - 1);
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Follows the rows and cells of sheetData and hands a cell to the grid when its c element ends.
// The strings and date styles must be complete before the parse and outlive the handler.
class SheetHandler : public XmlHandler {
    MainNs main_ns;

public:
    SheetHandler(const SharedStringsHandler& strings, const std::vector<bool>& date_styles, DateSystem dates)
        : strings_(strings), date_styles_(date_styles), dates_(dates) {}

    SheetGrid grid;

    void start(XmlName name, const XmlAttributes& a) override {
        if (!main_ns(name.ns)) return;
        std::string_view local = name.local;
        if (local == "c" && in_data_) {
            in_cell_ = true;
            // Reset for each cell, so one without t or s is a number in style 0 and inherits
            // nothing from the cell before.
            type_ = Type::number;
            style_ = 0;
            value_.clear();
            has_value_ = false;
            // A cell without a usable reference goes right after the previous one: after "C2",
            // next_col_ is 3, which is column D.
            std::uint32_t row = row_, col = next_col_;
            for (const char** p = a.pairs(); *p; p += 2) {
                std::string_view key = p[0];
                if (key == "r") {
                    if (!parse_ref(p[1], row, col)) col = next_col_;
                } else if (key == "t") {
                    type_ = type_of(p[1]);
                } else if (key == "s") {
                    style_ = static_cast<std::size_t>(std::strtoull(p[1], nullptr, 10));
                }
            }
            // A reference on another row than the open one still names the cell's place.
            cell_row_ = row;
            cell_col_ = col;
            next_col_ = col + 1;
        } else if (local == "v" && in_cell_) {
            // has_value_ is set by the tag, not by text, so a formula string with an empty v is an
            // empty text and not a missing cell. The formula in f is never collected.
            collecting_ = true;
            has_value_ = true;
        } else if (local == "is" && in_cell_) {
            in_inline_ = true;
            has_value_ = true;
        } else if (local == "t" && in_inline_) {
            collecting_ = phonetic_ == 0;
        } else if (local == "rPh") {
            ++phonetic_;
        } else if (local == "row" && in_data_) {
            const char* r = nullptr;
            for (const char** p = a.pairs(); *p; p += 2)
                if (std::strcmp(p[0], "r") == 0) r = p[1];
            // Row numbers are 1-based. A missing, zero or too large one means the row after the
            // last: "5", then none, gives row_ 4, then 5. started_ is needed because row_ is 0
            // both before and in the first row.
            std::uint64_t number = r ? std::strtoull(r, nullptr, 10) : 0;
            if (number >= 1 && number <= UINT32_MAX) row_ = static_cast<std::uint32_t>(number - 1);
            else row_ = started_ ? row_ + 1 : 0;
            started_ = true;
            next_col_ = 0;
        } else if (local == "sheetData") {
            in_data_ = true;
        }
    }

    void end(XmlName name) override {
        if (!main_ns(name.ns)) return;
        std::string_view local = name.local;
        if (local == "v" || local == "t") {
            collecting_ = false;
        } else if (local == "rPh") {
            --phonetic_;
        } else if (local == "is") {
            in_inline_ = false;
        } else if (local == "c" && in_cell_) {
            in_cell_ = false;
            finish_cell();
        } else if (local == "sheetData") {
            // Cells are taken only inside sheetData, so the rest of the part need not be parsed.
            in_data_ = false;
            stop();
        }
    }

    void text(std::string_view piece) override {
        if (collecting_) value_.append(piece);
    }

private:
    enum class Type { number, shared, inline_string, formula_string, boolean, error, date_text };

    static Type type_of(std::string_view t) {
        if (t == "s") return Type::shared;
        if (t == "inlineStr") return Type::inline_string;
        if (t == "str") return Type::formula_string;
        if (t == "b") return Type::boolean;
        if (t == "e") return Type::error;
        if (t == "d") return Type::date_text;
        return Type::number;
    }

    // Types the collected text, then stores its display text in the grid. An early return adds
    // nothing to the grid.
    void finish_cell() {
        if (!has_value_) return;
        SheetCell cell;
        switch (type_) {
            case Type::number: {
                std::string_view v = trim(value_);
                if (v.empty()) return;
                double number = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
                // The whole trimmed text must be a number: "12 kg" stops from_chars early and is
                // kept as text, not cut to 12.
                if (ec != std::errc{} || end != v.data() + v.size()) {
                    cell = TextCell{value_};
                } else {
                    // Without a styles part the list is empty; a style index past its end means no
                    // date.
                    bool date = style_ < date_styles_.size() && date_styles_[style_];
                    cell = NumberCell{number, date};
                }
                break;
            }
            case Type::shared: {
                std::string_view v = trim(value_);
                std::size_t index = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
                // An index that is malformed or past the last string has no text to give, so the
                // cell is skipped and the import goes on.
                if (ec != std::errc{} || end != v.data() + v.size() || index >= strings_.ends.size()) return;
                cell = TextCell{strings_.at(index)};
                break;
            }
            case Type::inline_string:
            case Type::formula_string:
                // Shared strings were already decoded when their part was read; these two types
                // are decoded here.
                decode_escapes(value_);
                cell = TextCell{value_};
                break;
            case Type::date_text: cell = TextCell{value_}; break;
            case Type::boolean: {
                std::string_view v = trim(value_);
                if (v.empty()) return;
                cell = BooleanCell{v == "1" || v == "true"};
                break;
            }
            case Type::error: cell = ErrorCell{}; break;
        }
        std::string_view text;
        if (auto* plain = std::get_if<TextCell>(&cell)) {
            text = plain->text;  // stored as it is: no copy on the way
        } else {
            // text_ is a member so that its storage is reused from cell to cell.
            text_.clear();
            append_cell_text(text_, cell, dates_);
            text = text_;
        }
        // A refused cell ends the parse with an error, so a sheet beyond the grid's limits is not
        // silently cut short.
        if (!grid.add(cell_row_, cell_col_, text)) stop(SheetGrid::too_large());
    }

    const SharedStringsHandler& strings_;
    const std::vector<bool>& date_styles_;
    DateSystem dates_;
    std::string value_, text_;
    Type type_ = Type::number;
    std::size_t style_ = 0;
    // cell_row_ differs from row_ when a cell's reference names another row.
    std::uint32_t row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
    int phonetic_ = 0;
    bool in_data_ = false, in_cell_ = false, in_inline_ = false, collecting_ = false, has_value_ = false;
    bool started_ = false;
};

}  // namespace

bool is_xlsx(const ZipArchive& archive) {
    auto part = main_part(archive);
    // The ending turns down a main part stored in another form, such as "xl/workbook.bin".
    return part && part->ends_with(".xml");
}

Result<SourceTable> read_xlsx(const ZipArchive& archive, const std::string& label, const ExcelSource& source) {
    auto workbook_failure = [&](std::string_view e) { return fail(workbook_error(label, e)); };
    auto part = main_part(archive);
    if (!part) return workbook_failure("the archive holds no workbook");
    WorkbookHandler workbook;
    if (auto parsed = parse_xml_part(archive, *part, workbook); !parsed)
        return workbook_failure(*part + ": " + parsed.error());
    if (!workbook.workbook_seen) return workbook_failure(*part + ": no workbook element");
    auto rels = relationships(archive, *part);
    if (!rels) return workbook_failure(rels.error());

    std::vector<std::string> names;
    names.reserve(workbook.sheets.size());
    for (const auto& sheet : workbook.sheets) names.push_back(sheet.name);
    auto chosen = choose_sheet(names, source.sheet);
    if (!chosen) return fail(std::move(chosen.error()));

    SharedStringsHandler strings;
    StylesHandler styles;
    std::string sheet_part;
    const std::string& rel_id = workbook.sheets[*chosen].rel_id;
    // Relationships may come in any order, so the loop only notes the sheet's part; it is parsed
    // afterwards, when strings and styles are ready.
    for (const auto& rel : *rels) {
        if (rel.id == rel_id) sheet_part = rel.target;
        // A workbook can do without its strings or styles part; a relationship to a missing one is ignored.
        if (!archive.has(rel.target)) continue;
        if (type_is(rel.type, "sharedStrings") && strings.ends.empty()) {
            if (auto parsed = parse_xml_part(archive, rel.target, strings); !parsed)
                return workbook_failure(rel.target + ": " + parsed.error());
        } else if (type_is(rel.type, "styles") && styles.date_styles.empty()) {
            if (auto parsed = parse_xml_part(archive, rel.target, styles); !parsed)
                return workbook_failure(rel.target + ": " + parsed.error());
        }
    }
    // Refers into names, which is moved away in the return at the end, so it must not be used
    // after that.
    const std::string& name = names[*chosen];
    if (sheet_part.empty() || !archive.has(sheet_part))
        return fail(sheet_error(name, "the workbook names no part for this sheet"));
    SheetHandler sheet(strings, styles.date_styles, workbook.date1904 ? DateSystem::from1904 : DateSystem::from1900);
    // A cell takes some 30 to 40 bytes of markup.
    std::uint64_t markup = archive.size(sheet_part).value_or(0);
    // Sized from the stated length to avoid regrowth: 4,000,000 bytes of markup reserve 100,000
    // and 800,000.
    sheet.grid.reserve(markup / 40, markup / 5);
    // Tells a fault of the archive from one in the markup, which decides whether the message names
    // the workbook or the sheet.
    bool archive_fault = false;
    if (auto parsed = parse_xml_part(archive, sheet_part, sheet, &archive_fault); !parsed)
        return fail(archive_fault ? workbook_error(label, parsed.error()) : sheet_error(name, parsed.error()));
    CellRows rows = std::move(sheet.grid).take_rows();
    return sheet_table(label, std::move(names), *chosen, std::move(rows), source.header);
}

Result<SourceTable> read_xlsx(const ExcelSource& source) {
    std::string label = source_label(source.path);
    auto archive = ZipArchive::open(source.path);
    if (!archive) return fail(workbook_error(label, archive.error()));
    return read_xlsx(*archive, label, source);
}

}  // namespace tolvix::import
