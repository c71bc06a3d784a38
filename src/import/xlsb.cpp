/*
 * Reads a workbook kept as binary parts in a zip archive into a SourceTable. read_records streams
 * a part through RecordSplitter, which hands each whole record to a callback. read_book finds the
 * workbook part through the package relationships and lists the sheets; the shared strings and
 * date styles are loaded next, because read_sheet looks both up by index while the cells stream
 * by. Callbacks note trouble in a captured flag and stop by returning false, and their callers
 * test that flag after the read.
 */
#include "import/xlsb.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "import/biff/biff_text.h"
#include "import/sheet_cells.h"
#include "import/zip_xml.h"

namespace tolvix::import {
namespace {

// BIFF12 record types.
enum : std::uint32_t {
    // Types 0x0001 to 0x000B are cell records and follow one another, which the filter in
    // read_sheet relies on; the rich text cell stands apart at 0x003E.
    kRowHdr = 0x0000,
    kCellBlank = 0x0001,
    kCellRk = 0x0002,
    kCellError = 0x0003,
    kCellBool = 0x0004,
    kCellReal = 0x0005,
    kCellSt = 0x0006,
    kCellIsst = 0x0007,
    kFmlaString = 0x0008,
    kFmlaNum = 0x0009,
    kFmlaBool = 0x000A,
    kFmlaError = 0x000B,
    kSstItem = 0x0013,
    kFmt = 0x002C,
    kXf = 0x002F,
    kCellRString = 0x003E,
    kEndSheetData = 0x0092,
    kWbProp = 0x0099,
    kBundleSh = 0x009C,
    kBeginCellXfs = 0x0269,
    kEndCellXfs = 0x026A,
};

constexpr std::uint32_t kMaxRows = 1u << 20, kMaxCols = 1u << 14;
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Compared as the end of a relationship type, because the namespace before it differs between the
// transitional and strict forms of the format.
constexpr std::string_view kOfficeDocument = "/officeDocument";

using RecordSink = std::function<bool(std::uint32_t type, std::string_view body)>;

// Cuts an inflated part into records as its pieces arrive; a record split across pieces is kept until whole.
class RecordSplitter {
public:
    // Keeps a reference, so the sink must outlive the splitter. The body a sink gets is good
    // during the call only, as it may point into `pending_`, which is edited afterwards.
    explicit RecordSplitter(const RecordSink& sink) : sink_(sink) {}

    // False once the sink asked to stop or the bytes cannot be records.
    bool feed(std::string_view piece) {
        if (done_) return false;
        // With nothing left over, records are cut straight from the piece and just the unfinished
        // tail is copied. Otherwise the piece must first join the tail that holds the record's
        // start.
        if (pending_.empty()) {
            std::size_t used = split(piece);
            if (!done_) pending_.assign(piece.substr(used));
        } else {
            pending_.append(piece);
            std::size_t used = split(pending_);
            pending_.erase(0, used);
        }
        return !done_;
    }
    bool damaged() const { return damaged_; }
    // A part that ends inside a record is damaged.
    bool finish() {
        // Bytes left after the sink has stopped are not damage: it chose not to read them.
        if (!done_ && !pending_.empty()) damaged_ = true;
        return !damaged_;
    }

private:
    // Hands on whole records and returns how many bytes they took. When the data runs out inside a
    // header or body, `at` still stands at that record's first byte, so the next call starts it
    // over.
    std::size_t split(std::string_view data) {
        std::size_t at = 0;
        while (!done_) {
            std::size_t p = at;
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
            if (p >= data.size()) break;
            // A type takes one or two bytes, and the high bit of the first tells that a second
            // follows: E9 04 gives 0x69 + (0x04 << 7) = 0x0269, kBeginCellXfs.
            std::uint32_t type = byte(p) & 0x7F;
            if (byte(p++) & 0x80) {
                if (p >= data.size()) break;
                if (byte(p) & 0x80) return fault();
                type |= std::uint32_t{byte(p++)} << 7;
            }
            std::uint32_t size = 0;
            bool whole = false;
            // The size takes up to four bytes, lowest 7 bits first: AC 02 gives 44 + (2 << 7) =
            // 300. A fourth byte that asks for another is a fault, while running out of data
            // leaves `whole` false and waits for more.
            for (int k = 0; k < 4; ++k) {
                if (p >= data.size()) break;
                unsigned char b = byte(p++);
                size |= std::uint32_t{b & 0x7Fu} << (7 * k);
                if (!(b & 0x80)) {
                    whole = true;
                    break;
                }
                if (k == 3) return fault();
            }
            if (!whole || data.size() - p < size) break;
            if (!sink_(type, data.substr(p, size))) done_ = true;
            at = p + size;
        }
        return at;
    }
    std::size_t fault() {
        damaged_ = done_ = true;
        return 0;
    }
    const RecordSink& sink_;
    std::string pending_;
    bool done_ = false;
    bool damaged_ = false;
};

// A sink that stops early is no damage to finish(), so a caller must keep its own flag for records
// it could not accept.
Result<void> read_records(const ZipArchive& archive, const std::string& part, const RecordSink& sink) {
    RecordSplitter splitter(sink);
    auto streamed = archive.stream(part, [&](std::string_view piece) { return splitter.feed(piece); });
    if (!streamed) return fail(std::move(streamed.error()));
    if (!splitter.finish()) return fail("damaged record in " + part);
    return {};
}

// XLWideString: a 32-bit count of UTF-16 code units, then the units.
bool wide_string(biff::Cursor& in, std::string& out) {
    std::uint32_t units = in.u32();
    // Halving what is left, not doubling the count, keeps a huge count from overflowing: 9 bytes
    // left allow 4 units. On failure `out` is unchanged.
    if (!in.ok() || units > in.left() / 2) return false;
    biff::append_utf16le(out, in.bytes(std::size_t{units} * 2));
    return true;
}

struct Relationship {
    std::string type, target, id;
};

// For "xl/workbook.bin" this is "xl/_rels/workbook.bin.rels", and for the empty name that stands
// for the package itself "_rels/.rels".
std::string rels_part(std::string_view part) {
    std::size_t slash = part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

// The internal relationships of a part, targets resolved to part names; a part without any has none.
Result<std::vector<Relationship>> relationships(const ZipArchive& archive, std::string_view part) {
    std::vector<Relationship> out;
    std::string name = rels_part(part);
    if (!archive.has(name)) return out;
    struct Handler : XmlHandler {
        std::string_view base;
        std::vector<Relationship>* out;
        void start(XmlName element, const XmlAttributes& attributes) override {
            if (!element.is(kRelNs, "Relationship")) return;
            const char* mode = attributes.find("", "TargetMode");
            if (mode && std::string_view(mode) == "External") return;
            const char* type = attributes.find("", "Type");
            const char* target = attributes.find("", "Target");
            const char* id = attributes.find("", "Id");
            if (!type || !target) return;
            auto resolved = resolve_part(base, target);
            if (!resolved) return stop("a relationship target leaves the archive: " + std::string(target));
            out->push_back({type, std::move(*resolved), id ? id : ""});
        }
        void end(XmlName) override {}
    } handler;
    handler.base = part;
    handler.out = &out;
    auto parsed = parse_xml_part(archive, name, handler);
    if (!parsed) return fail(std::move(parsed.error()));
    return out;
}

// The first match in file order wins.
std::optional<std::string> target_of(const std::vector<Relationship>& rels, std::string_view type_suffix) {
    for (const auto& rel : rels)
        if (rel.type.ends_with(type_suffix)) return rel.target;
    return std::nullopt;
}

// Follows the package relationships, with the usual place as fallback. The result may name an XML
// part or one the archive lacks, so both callers test its ending and its presence.
Result<std::string> workbook_part(const ZipArchive& archive) {
    auto root = relationships(archive, "");
    if (!root) return fail(std::move(root.error()));
    if (auto target = target_of(*root, kOfficeDocument)) return *target;
    return std::string("xl/workbook.bin");
}

struct Book {
    std::vector<std::string> names;
    std::vector<std::string> parts;  // empty when the sheet has no part to read
    DateSystem dates = DateSystem::from1900;
    std::string shared_strings, styles;
};

Result<Book> read_book(const ZipArchive& archive) {
    auto part = workbook_part(archive);
    if (!part) return fail(std::move(part.error()));
    if (!part->ends_with(".bin") || !archive.has(*part)) return fail(std::string("no binary workbook part"));
    auto rels = relationships(archive, *part);
    if (!rels) return fail(std::move(rels.error()));

    Book book;
    std::vector<std::string> ids;
    bool bad = false;
    auto read = read_records(archive, *part, [&](std::uint32_t type, std::string_view body) {
        biff::Cursor in(body);
        if (type == kWbProp) {
            if (in.u32() & 1) book.dates = DateSystem::from1904;
        } else if (type == kBundleSh) {
            in.skip(8);  // visibility, tab id
            std::string id, name;
            std::uint32_t units = in.u32();
            // This count marks an absent id with no characters after it; such a sheet ends up with
            // an empty part.
            if (units != 0xFFFFFFFFu) {
                // The assignment records the failure and the negation makes it false, which stops
                // the records.
                if (!in.ok() || units > in.left() / 2) return !(bad = true);
                biff::append_utf16le(id, in.bytes(std::size_t{units} * 2));
            }
            if (!wide_string(in, name)) return !(bad = true);
            book.names.push_back(std::move(name));
            ids.push_back(std::move(id));
        }
        return true;
    });
    if (!read) return fail(std::move(read.error()));
    if (bad) return fail("damaged record in " + *part);
    // Each id gives one entry, found or not, to keep `parts` in step with `names`. An empty id is
    // not looked up, because a relationship without an id is stored with an empty one and would
    // match.
    for (const auto& id : ids) {
        std::string target;
        for (const auto& rel : *rels)
            if (!id.empty() && rel.id == id) target = rel.target;
        book.parts.push_back(std::move(target));
    }
    book.shared_strings = target_of(*rels, "/sharedStrings").value_or("");
    book.styles = target_of(*rels, "/styles").value_or("");
    return book;
}

// Shared strings as one buffer with end offsets: a list of a hundred thousand names stays one allocation.
struct SharedStrings {
    std::string text;
    std::vector<std::size_t> ends;
    // `i` must be below ends.size(), which the caller tests. Ends of 4 and 9 make string 1 the 5
    // bytes from 4.
    std::string_view at(std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(begin, ends[i] - begin);
    }
};

Result<SharedStrings> read_shared_strings(const ZipArchive& archive, const std::string& part) {
    SharedStrings sst;
    if (part.empty() || !archive.has(part)) return sst;
    bool bad = false;
    auto read = read_records(archive, part, [&](std::uint32_t type, std::string_view body) {
        if (type != kSstItem) return true;
        biff::Cursor in(body);
        in.skip(1);  // rich text and phonetic flags: only the plain text is used
        if (!wide_string(in, sst.text)) return !(bad = true);
        sst.ends.push_back(sst.text.size());
        return true;
    });
    if (!read) return fail(std::move(read.error()));
    if (bad) return fail("damaged record in " + part);
    return sst;
}

// Which cell formats show dates, by cell format index.
Result<std::vector<bool>> read_date_styles(const ZipArchive& archive, const std::string& part) {
    std::vector<bool> dates;
    if (part.empty() || !archive.has(part)) return dates;
    std::vector<std::pair<std::uint16_t, std::string>> codes;
    std::vector<std::uint16_t> formats;
    // XF records also stand in another list of the styles part. Cells count from the first one
    // inside the cell list, so adding the others would shift every index.
    bool in_cell_xfs = false, bad = false;
    auto read = read_records(archive, part, [&](std::uint32_t type, std::string_view body) {
        biff::Cursor in(body);
        if (type == kFmt) {
            std::uint16_t id = in.u16();
            std::string code;
            if (!wide_string(in, code)) return !(bad = true);
            codes.emplace_back(id, std::move(code));
        } else if (type == kBeginCellXfs) {
            in_cell_xfs = true;
        } else if (type == kEndCellXfs) {
            in_cell_xfs = false;
        } else if (type == kXf && in_cell_xfs) {
            in.skip(2);
            formats.push_back(in.u16());
            if (!in.ok()) return !(bad = true);
        }
        return true;
    });
    if (!read) return fail(std::move(read.error()));
    if (bad) return fail("damaged record in " + part);
    for (std::uint16_t id : formats) {
        const std::string* code = nullptr;
        for (const auto& [fid, text] : codes)
            if (fid == id) code = &text;
        dates.push_back(code ? is_date_format_code(*code) : is_builtin_date_format(id));
    }
    return dates;
}

// Cell records hold a column but no row, so `row` carries the number from the last row header to
// the cells after it.
Result<CellRows> read_sheet(const ZipArchive& archive, const std::string& part, const SharedStrings& sst,
                            const std::vector<bool>& date_styles, DateSystem dates) {
    SheetGrid grid;
    if (part.empty()) return std::move(grid).take_rows();  // a sheet with no part of its own (a chart) is empty
    std::uint32_t row = 0;
    std::string text, scratch;
    std::optional<std::string> error;
    auto read = read_records(archive, part, [&](std::uint32_t type, std::string_view body) {
        if (type == kEndSheetData) return false;
        if (type == kRowHdr) {
            biff::Cursor in(body);
            row = in.u32();
            if (!in.ok()) error = "damaged record in " + part;
            return in.ok();
        }
        if (type > kFmlaError && type != kCellRString) return true;
        if (type == kCellBlank) return true;
        biff::Cursor in(body);
        std::uint32_t col = in.u32();
        // The low 24 bits hold the style index; the top byte holds other flags and would spoil the
        // lookup.
        std::uint32_t style = in.u32() & 0xFFFFFF;
        bool date = style < date_styles.size() && date_styles[style];
        SheetCell cell;
        switch (type) {
            case kCellRk: cell = NumberCell{biff::rk_value(in.u32()), date}; break;
            // A formula's stored result stands where a plain cell has its value, so both are read
            // alike and the formula after it is left unread.
            case kCellReal:
            case kFmlaNum: cell = NumberCell{in.f64(), date}; break;
            case kCellBool:
            case kFmlaBool: cell = BooleanCell{in.u8() != 0}; break;
            case kCellError:
            case kFmlaError: cell = ErrorCell{}; break;
            case kCellIsst: {
                std::uint32_t index = in.u32();
                cell = TextCell{index < sst.ends.size() ? sst.at(index) : std::string_view{}};
                break;
            }
            case kCellRString: in.skip(1); [[fallthrough]];
            case kCellSt:
            case kFmlaString:
                text.clear();
                // An oversized count is refused while the cursor is still good, so a skip past the
                // end is forced to make the test below see the failure.
                if (!wide_string(in, text)) in.skip(in.left() + 1);
                cell = TextCell{text};
                break;
            default: break;
        }
        // Beyond the format's 1,048,576 rows and 16,384 columns a cell can only come from a damaged file.
        if (!in.ok() || row >= kMaxRows || col >= kMaxCols) {
            error = "damaged record in " + part;
            return false;
        }
        if (!holds_value(cell)) return true;
        scratch.clear();
        append_cell_text(scratch, cell, dates);
        if (!grid.add(row, col, scratch)) {
            error = SheetGrid::too_large();
            return false;
        }
        return true;
    });
    if (!read) return fail(std::move(read.error()));
    if (error) return fail(std::move(*error));
    return std::move(grid).take_rows();
}

}  // namespace

bool is_xlsb(const ZipArchive& archive) {
    auto part = workbook_part(archive);
    return part && part->ends_with(".bin") && archive.has(*part);
}

Result<SourceTable> read_xlsb(const ZipArchive& archive, const std::string& label, const ExcelSource& source) {
    auto book = read_book(archive);
    if (!book) return fail(workbook_error(label, book.error()));
    auto chosen = choose_sheet(book->names, source.sheet);
    if (!chosen) return fail(std::move(chosen.error()));
    // Refers into book->names, so it must not be used once the names are moved in the last
    // statement.
    const std::string& name = book->names[*chosen];
    auto sst = read_shared_strings(archive, book->shared_strings);
    if (!sst) return fail(workbook_error(label, sst.error()));
    auto styles = read_date_styles(archive, book->styles);
    if (!styles) return fail(workbook_error(label, styles.error()));
    const std::string& part = book->parts[*chosen];
    // read_sheet takes an empty part name as an empty sheet, so a part that is named but absent is
    // reported here.
    if (!part.empty() && !archive.has(part)) return fail(sheet_error(name, "missing part " + part));
    auto rows = read_sheet(archive, part, *sst, *styles, book->dates);
    if (!rows) return fail(sheet_error(name, rows.error()));
    return sheet_table(label, std::move(book->names), *chosen, std::move(*rows), source.header);
}

Result<SourceTable> read_xlsb(const ExcelSource& source) {
    std::string label = source_label(source.path);
    auto archive = ZipArchive::open(source.path);
    if (!archive) return fail(workbook_error(label, archive.error()));
    return read_xlsb(*archive, label, source);
}

}  // namespace tolvix::import
