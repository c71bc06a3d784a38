/*
 * Turns the content.xml of an OpenDocument spreadsheet into a SourceTable in one streaming pass.
 * read_ods runs parse_xml_part, which feeds ContentHandler its start, text and end events. A
 * cell's state is reset at its start tag, filled by its paragraphs and turned into text in a row
 * buffer at its end tag; a finished row is copied from that buffer into the grid. Positions
 * advance by the repeat counts even where nothing is stored, so later cells keep their true row
 * and column. After the parse, choose_sheet picks from the collected names and sheet_table
 * assembles the result.
 */
#include "import/ods.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "import/sheet_cells.h"
#include "import/zip_xml.h"

namespace tolvix::import {
namespace {

constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kDrawing = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kCalcExt = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// A count that is missing, zero, too large for 64 bits or without leading digits reads as 1, so
// end_row can subtract 1 from it. from_chars stops quietly at the first non-digit: "3x" gives 3,
// while "-2" gives 1.
std::uint64_t repeat_count(const char* value) {
    if (!value) return 1;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), n);
    (void)end;
    return ec == std::errc{} && n >= 1 ? n : 1;
}

class ContentHandler : public XmlHandler {
public:
    explicit ContentHandler(const std::optional<std::string>& wanted) : wanted_(wanted) {}

    std::vector<std::string> names;
    SheetGrid grid;
    bool captured = false;       // the chosen table was met
    bool failed_inside = false;  // the failure arose in the chosen table
    bool spreadsheet = false;
    bool capturing() const { return capturing_; }

    void start(XmlName name, const XmlAttributes& a) override {
        // skip_ is a depth, not a flag: the element that opens a skipped subtree sets it to 1,
        // each element nested inside adds one and each end tag takes one off, so it is back at 0
        // when that first element closes.
        if (skip_) {
            ++skip_;
            return;
        }
        if (name.ns == kTable) {
            // A table inside a cell holds nothing of the list.
            if (in_cell_) {
                ++skip_;
                return;
            }
            if (name.local == "table-cell" || name.local == "covered-table-cell") {
                if (in_row_) start_cell(a);
                return;
            }
            if (name.local == "table-row") {
                if (in_table_) {
                    in_row_ = true;
                    row_repeat_ = repeat_count(a.find(kTable, "number-rows-repeated"));
                    col_ = 0;
                    row_cells_.clear();
                    row_text_.clear();
                }
                return;
            }
            if (name.local == "table" && !in_table_) {
                const char* table_name = a.find(kTable, "name");
                names.emplace_back(table_name ? table_name : "");
                in_table_ = true;
                // Without a wanted name the first table is taken. captured keeps a second table of
                // the same name from being written over the rows of the first.
                capturing_ = !captured && (wanted_ ? names.back() == *wanted_ : names.size() == 1);
                row_ = 0;
                return;
            }
            return;
        }
        if (!in_cell_) {
            if (name.is(kOffice, "spreadsheet")) spreadsheet = true;
            return;
        }
        if (name.ns == kText) {
            if (name.local == "p" || name.local == "h") {
                // The newline goes between paragraphs, not before the first: paragraphs "a" and
                // "b" give "a", a newline, then "b".
                if (paragraphs_++) text_.push_back('\n');
                ++in_paragraph_;
            } else if (name.local == "s") {
                // A few bytes of markup may ask for any number of spaces: a cell gets at most kMaxSpaces.
                std::uint64_t n = std::min(repeat_count(a.find(kText, "c")), kMaxSpaces - spaces_);
                // spaces_ never passes kMaxSpaces, so the subtraction above cannot wrap. With
                // 65,000 spaces already used, a request for 1,000 yields 536, and later ones yield
                // 0.
                spaces_ += n;
                text_.append(static_cast<std::size_t>(n), ' ');
            } else if (name.local == "tab") {
                text_.push_back('\t');
            } else if (name.local == "line-break") {
                text_.push_back('\n');
            } else if (name.local == "note") {
                // The citation and body of a note would otherwise run into the cell's own text.
                ++skip_;
            }
            return;
        }
        // Comments and shapes anchored in a cell are not its content.
        if (name.is(kOffice, "annotation") || name.ns == kDrawing) ++skip_;
    }

    void end(XmlName name) override {
        if (skip_) {
            --skip_;
            return;
        }
        // A paragraph inside a note or an annotation does not get this far, since skip_ has
        // already returned; the count therefore pairs with the one made in start.
        if (name.ns == kText && (name.local == "p" || name.local == "h") && in_paragraph_) {
            --in_paragraph_;
            return;
        }
        if (name.ns != kTable) return;
        if ((name.local == "table-cell" || name.local == "covered-table-cell") && in_cell_) {
            end_cell();
        } else if (name.local == "table-row" && in_row_) {
            end_row();
        } else if (name.local == "table" && in_table_) {
            in_table_ = false;
            // Once the table is closed, capturing() is false again and a later XML error is
            // reported against the workbook instead of the sheet.
            if (capturing_) captured = true;
            capturing_ = false;
        }
    }

    void text(std::string_view piece) override {
        // Only paragraphs' text: the white space between them in a hand-written file is layout.
        if (in_paragraph_ && !skip_ && capturing_) text_.append(piece);
    }

private:
    enum class Kind { none, number, text, boolean, error };

    void start_cell(const XmlAttributes& a) {
        in_cell_ = true;
        paragraphs_ = 0;
        in_paragraph_ = 0;
        spaces_ = 0;
        text_.clear();
        cell_repeat_ = repeat_count(a.find(kTable, "number-columns-repeated"));
        kind_ = Kind::none;
        has_value_ = false;
        if (!capturing_) return;
        const char* value = nullptr;
        const char* error = a.find(kCalcExt, "value-type");
        const char* type = a.find(kOffice, "value-type");
        // Tested before the office type, which may still name an ordinary type for a formula that
        // failed.
        if (error && std::strcmp(error, "error") == 0) {
            kind_ = Kind::error;
        } else if (!type) {
            kind_ = Kind::none;
        } else if (std::strcmp(type, "float") == 0 || std::strcmp(type, "percentage") == 0 ||
                   std::strcmp(type, "currency") == 0) {
            kind_ = Kind::number;
            value = a.find(kOffice, "value");
        } else if (std::strcmp(type, "date") == 0) {
            // A date is kept as the text of its attribute, such as 2024-03-01, not as the cell
            // displays it; the paragraphs serve only when the attribute is missing.
            kind_ = Kind::text;
            value = a.find(kOffice, "date-value");
        } else if (std::strcmp(type, "time") == 0) {
            kind_ = Kind::text;
            value = a.find(kOffice, "time-value");
        } else if (std::strcmp(type, "boolean") == 0) {
            kind_ = Kind::boolean;
            value = a.find(kOffice, "boolean-value");
        } else {
            kind_ = Kind::text;
            value = a.find(kOffice, "string-value");
        }
        // has_value_ tells an empty attribute from a missing one: an empty string-value gives
        // empty text, a missing one falls back to the paragraphs. The copy is needed because
        // expat's attribute strings last only for the start event, while end_cell reads the value
        // later.
        if (value) {
            attribute_value_ = value;
            has_value_ = true;
        }
    }

    void end_cell() {
        in_cell_ = false;
        // A cell at column 2 repeated 3 times has first 2 and moves col_ to 5, so columns 2, 3 and
        // 4 receive the value. An empty run only moves col_, without a loop.
        std::uint64_t first = col_;
        col_ += cell_repeat_;
        if (!capturing_) return;
        SheetCell cell;
        switch (kind_) {
            case Kind::none:
                // A cell without a value type is text when it shows any.
                if (paragraphs_ && !text_.empty()) cell = TextCell{text_};
                break;
            case Kind::number: {
                double number = 0;
                std::string_view v = has_value_ ? std::string_view(attribute_value_) : std::string_view{};
                // The whole attribute must parse: "12.5" becomes a number, but "12,5" stops at the
                // comma and the displayed text is used instead, if there is any.
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
                if (has_value_ && ec == std::errc{} && end == v.data() + v.size()) cell = NumberCell{number, false};
                else if (!text_.empty()) cell = TextCell{text_};
                break;
            }
            case Kind::text: cell = TextCell{has_value_ ? std::string_view(attribute_value_) : std::string_view(text_)}; break;
            case Kind::boolean: {
                // Anything other than "true" or "1", a missing attribute included, reads as false.
                std::string_view v = has_value_ ? std::string_view(attribute_value_) : std::string_view{};
                cell = BooleanCell{v == "true" || v == "1"};
                break;
            }
            case Kind::error: cell = ErrorCell{}; break;
        }
        if (!holds_value(cell)) return;
        // Reached only by cells that hold a value, so an empty run to the edge of the sheet is no
        // error. The test has to precede the loop below, which adds one entry per repeat.
        if (col_ > UINT32_MAX || row_cells_.size() + cell_repeat_ > SheetGrid::kMaxCells) {
            too_large();
            return;
        }
        // The text is stored once and shared by all repeats of the cell. Offsets are kept instead
        // of views because row_text_ may reallocate as the row grows.
        std::size_t begin = row_text_.size();
        append_cell_text(row_text_, cell, DateSystem::from1900);
        std::size_t size = row_text_.size() - begin;
        for (std::uint64_t c = first; c < col_; ++c)
            row_cells_.push_back({static_cast<std::uint32_t>(c), begin, size});
    }

    // Writes the buffered row once per repeat. The whole block is tested before the first add:
    // with row_ at 4 and a repeat of 3, fits is asked about rows 4 to 6. row_bytes counts shared
    // text once per column, as each column is added on its own.
    void end_row() {
        in_row_ = false;
        if (capturing_ && !row_cells_.empty()) {
            std::uint64_t row_bytes = 0;
            for (const auto& cell : row_cells_) row_bytes += cell.size;
            // Each factor within its budget keeps the product far from overflow.
            if (row_repeat_ > SheetGrid::kMaxCells || row_bytes > SheetGrid::kMaxText ||
                !grid.fits(row_, row_ + row_repeat_ - 1, row_cells_.front().col, row_cells_.back().col,
                           row_bytes * row_repeat_)) {
                too_large();
                return;
            }
            for (std::uint64_t r = row_; r < row_ + row_repeat_; ++r)
                for (const auto& cell : row_cells_)
                    if (!grid.add(static_cast<std::uint32_t>(r), cell.col,
                                  std::string_view(row_text_).substr(cell.begin, cell.size))) {
                        too_large();
                        return;
                    }
        }
        // Rows without values advance the position too: an empty row repeated 1,000,000 times
        // costs this one addition, and the row after it still gets its right number.
        row_ += row_repeat_;
    }

    // failed_inside makes read_ods name the sheet in the message instead of the workbook.
    void too_large() {
        failed_inside = true;
        stop(SheetGrid::too_large());
    }

    struct RowCell {
        std::uint32_t col;
        std::size_t begin, size;
    };

    // A reference, so the caller's option must outlive the handler.
    const std::optional<std::string>& wanted_;
    std::vector<RowCell> row_cells_;
    std::string row_text_, text_, attribute_value_;
    bool has_value_ = false;  // the value came in an attribute, copied into attribute_value_
    Kind kind_ = Kind::none;
    static constexpr std::uint64_t kMaxSpaces = 1 << 16;
    std::uint64_t row_ = 0, col_ = 0, row_repeat_ = 1, cell_repeat_ = 1, spaces_ = 0;
    int skip_ = 0, paragraphs_ = 0, in_paragraph_ = 0;
    bool in_table_ = false, in_row_ = false, in_cell_ = false, capturing_ = false;
};

}  // namespace

// The mimetype entry is optional, but one that is present must be readable and match. Only the
// prefix is compared, so spreadsheet templates, whose type ends in "-template", pass as well.
bool is_ods(const ZipArchive& archive) {
    if (!archive.has("content.xml")) return false;
    if (!archive.has("mimetype")) return true;
    auto type = archive.read("mimetype");
    return type && type->starts_with("application/vnd.oasis.opendocument.spreadsheet");
}

Result<SourceTable> read_ods(const ZipArchive& archive, const std::string& label, const ExcelSource& source) {
    ContentHandler content(source.sheet);
    // A cell takes some 100 bytes of markup; other tables than the chosen one make this an upper bound.
    std::uint64_t markup = archive.size("content.xml").value_or(0);
    content.grid.reserve(markup / 100, markup / 20);
    bool archive_fault = false;
    auto parsed = parse_xml_part(archive, "content.xml", content, &archive_fault);
    if (!parsed) {
        // names.back() is the chosen table in both cases, because no name is added while it is
        // open. An archive fault in the middle of that table still counts against the workbook.
        if (!archive_fault && (content.failed_inside || content.capturing()))
            return fail(sheet_error(content.names.back(), parsed.error()));
        return fail(workbook_error(label, "content.xml: " + parsed.error()));
    }
    // Other OpenDocument files, such as text documents, have a content.xml too; the
    // office:spreadsheet element tells them apart.
    if (!content.spreadsheet) return fail(workbook_error(label, "content.xml: the document is no spreadsheet"));
    // The rows come from the handler's choice of table and the index from choose_sheet, so both
    // must keep to the same rule, or rows would appear under another sheet's name.
    auto chosen = choose_sheet(content.names, source.sheet);
    if (!chosen) return fail(std::move(chosen.error()));
    CellRows rows = std::move(content.grid).take_rows();
    return sheet_table(label, std::move(content.names), *chosen, std::move(rows), source.header);
}

Result<SourceTable> read_ods(const ExcelSource& source) {
    std::string label = source_label(source.path);
    auto archive = ZipArchive::open(source.path);
    if (!archive) return fail(workbook_error(label, archive.error()));
    return read_ods(*archive, label, source);
}

}  // namespace tolvix::import
