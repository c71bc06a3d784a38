/*
 * Turns typed workbook cells into the text an import sees and gathers the cells of one sheet into
 * a rectangle of rows. append_cell_text sends whole numbers, decimals and serial dates to their
 * own writers, and the resulting text goes to SheetGrid::add. The grid writes cells straight into
 * rows while they come in reading order, and falls back to a list of placed cells once one does
 * not. take_rows ends the collection; sheet_table then checks the width, splits off the header and
 * fills the SourceTable.
 */
#include "import/sheet_cells.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "i18n/i18n.h"

namespace tolvix::import {
namespace {

void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// Writes only the last two digits, zero-padded: 7 gives 07 and 2024 would give 24, which is why a
// year goes through in two halves.
void append_two(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

bool holds_value(const SheetCell& cell) { return !std::holds_alternative<EmptyCell>(cell); }

void append_number(std::string& out, double value) {
    // Below 10^15 a whole double is exact and fits the 64-bit cast, and -0.0 comes out as 0.
    // Larger whole numbers take the digit path below.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        append_int(out, static_cast<std::int64_t>(value));
        return;
    }
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back as the same value, then written out without exponent: fixed notation
    // alone would print every digit of the binary value (1e300 as 1000000000000000052504...).
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' is stepped over while a '-' is left
    // for it to read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    // All digits go after the point: 0.00125 is 1.25e-03, so two zeros come before 125.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // The whole part has exponent + 1 digits. 1234.5 is 1.2345e+03 and is cut after four digits;
    // 1e+15 has one digit and is padded with fifteen zeros.
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
    }
}

void append_serial_date(std::string& out, double serial, DateSystem dates) {
    // Serials are brought to days since 30 December 1899. In the 1900 system serial 1 becomes day
    // 2, 01/01/1900, while 45292.5 is not shifted and gives 01/01/2024 12:00.
    double days = serial;
    if (dates == DateSystem::from1904) days += 1462;
    // The 1900 system counts a 29 February 1900 that never was: serials before it are one day short.
    if (days < 60) days += 1;
    constexpr double kMsPerDay = 86'400'000.0;
    // Rounded before the minutes are cut off: a time held as a binary fraction just under a full
    // minute would otherwise show the minute before.
    double ms = std::round(days * kMsPerDay);
    // Years 1 to 9999, counted from 30 December 1899.
    constexpr double kFirst = -693'593.0 * kMsPerDay, kLast = 2'958'466.0 * kMsPerDay;
    // Tested before the cast, which is undefined for NaN or a value beyond 64 bits. The fallback
    // writes the serial as received, without the shifts above.
    if (!std::isfinite(ms) || ms < kFirst || ms >= kLast) {
        append_number(out, serial);
        return;
    }
    auto total = static_cast<std::int64_t>(ms);
    std::int64_t day = total / 86'400'000, in_day = total % 86'400'000;
    // Division rounds towards zero, so a moment before the epoch leaves a negative remainder.
    // Serial -1.25 in the 1900 system is -0.25 days: day 0 and -21,600,000 ms turn into day -1 and
    // 64,800,000 ms, 29/12/1899 18:00.
    if (in_day < 0) {
        in_day += 86'400'000;
        --day;
    }
    using namespace std::chrono;
    constexpr sys_days kEpoch = sys_days{December / 30 / 1899};
    year_month_day ymd{kEpoch + std::chrono::days{day}};
    append_two(out, static_cast<unsigned>(ymd.day()));
    out.push_back('/');
    append_two(out, static_cast<unsigned>(ymd.month()));
    out.push_back('/');
    int y = static_cast<int>(ymd.year());
    append_two(out, static_cast<unsigned>(y / 100));
    append_two(out, static_cast<unsigned>(y % 100));
    if (in_day == 0) return;
    std::int64_t minutes = in_day / 60'000;
    out.push_back(' ');
    append_two(out, static_cast<unsigned>(minutes / 60));
    out.push_back(':');
    append_two(out, static_cast<unsigned>(minutes % 60));
}

void append_cell_text(std::string& out, const SheetCell& cell, DateSystem dates) {
    // The case numbers are positions in the SheetCell variant, from 0 for EmptyCell to 5 for
    // TextCell. If its types are reordered, these cases must follow, or std::get can throw on the
    // mismatch.
    switch (cell.index()) {
        case 1: append_int(out, std::get<IntegerCell>(cell).value); break;
        case 2: {
            const auto& number = std::get<NumberCell>(cell);
            if (number.date) append_serial_date(out, number.value, dates);
            else append_number(out, number.value);
            break;
        }
        case 3: out += std::get<BooleanCell>(cell).value ? "VRAI" : "FAUX"; break;
        case 5: out += std::get<TextCell>(cell).text; break;
        default: break;  // empty and error cells give empty text
    }
}

std::string cell_text(const SheetCell& cell, DateSystem dates) {
    std::string out;
    append_cell_text(out, cell, dates);
    return out;
}

bool is_date_format_code(std::string_view code) {
    // Only the first section matters for positive values, the ones a list holds.
    bool in_quote = false;
    // Skips whatever is not a format letter: [$-409]d/m/yy passes over its bracket and stops at d,
    // while "d"0 passes over the quoted letter and gives false.
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        switch (c) {
            case '"': in_quote = true; continue;
            case '\\':
            case '_':
            case '*': ++i; continue;  // the next character is shown or used as padding, never a code
            case ';': return false;
            case '[': {
                std::size_t close = code.find(']', i);
                if (close == std::string_view::npos) return false;
                std::string_view inside = code.substr(i + 1, close - i - 1);
                // [h], [mm], [ss]: elapsed time; colours, conditions and locale tags are not.
                if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
                i = close;
                continue;
            }
            default: break;
        }
        // Setting bit 0x20 folds ASCII capitals to lower case, so D and d reach the same case.
        switch (c | 0x20) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 's':
                // "General" holds none of these; scientific and number codes neither.
                return true;
            default: break;
        }
    }
    return false;
}

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
           (id >= 71 && id <= 81);
}

bool SheetGrid::add(std::uint32_t row, std::uint32_t col, std::string_view text) {
    // The new bounds stay in locals until the budget test has passed, so a refused cell leaves the
    // grid unchanged.
    const bool first = count_ == 0;
    std::uint32_t first_row = std::min(first_row_, row), last_row = first ? row : std::max(last_row_, row);
    std::uint32_t first_col = std::min(first_col_, col), last_col = first ? col : std::max(last_col_, col);
    // In 64 bits: a sheet spanning every 32-bit row would wrap its height to 0.
    std::uint64_t area = (std::uint64_t{last_row} - first_row + 1) * (std::uint64_t{last_col} - first_col + 1);
    if (area > kMaxCells || text.size() > kMaxText - std::min<std::uint64_t>(kMaxText, text_bytes_)) return false;
    // Must come before the bounds are stored: leave_order takes first_row_ as the sheet row of the
    // first stored row, and a cell above it would shift all the others. A column below open_width_
    // is already stored, so a repeated place ends the order too.
    if (in_order_ && !first && (row < open_row_ || (row == open_row_ && col < open_width_))) leave_order();
    first_row_ = first_row;
    last_row_ = last_row;
    first_col_ = first_col;
    last_col_ = last_col;
    ++count_;
    text_bytes_ += text.size();
    if (!in_order_) {
        cells_.push_back(Cell{text_.size(), row, col, static_cast<std::uint32_t>(text.size())});
        text_.append(text);
        return true;
    }
    if (first) {
        rows_.begin_row();
        open_row_ = row;
        open_width_ = 0;
    }
    // Skipped rows are begun and left empty, skipped columns closed as empty cells: after column
    // 0, a cell at column 2 closes column 1 first and brings open_width_ to 3.
    for (; open_row_ < row; ++open_row_) {
        rows_.begin_row();
        open_width_ = 0;
    }
    for (; open_width_ < col; ++open_width_) rows_.end_cell();
    rows_.add_cell(text);
    ++open_width_;
    return true;
}

void SheetGrid::leave_order() {
    in_order_ = false;
    if (count_ == 0) return;
    // The gaps go: they are laid out again at take_rows.
    const std::uint32_t top = first_row_;
    for (std::size_t r = 0; r < rows_.size(); ++r)
        for (std::size_t c = 0; c < rows_.width(r); ++c) {
            std::string_view text = rows_.cell(r, c);
            // Dropping empty cells loses nothing: the used rectangle is kept in its own fields,
            // and a place without a cell is laid out as empty.
            if (text.empty()) continue;
            cells_.push_back(Cell{text_.size(), static_cast<std::uint32_t>(top + r), static_cast<std::uint32_t>(c),
                                  static_cast<std::uint32_t>(text.size())});
            text_.append(text);
        }
    rows_ = CellRows();
}

void SheetGrid::reserve(std::uint64_t cells, std::uint64_t bytes) {
    // An estimate may be far too high (a part of mostly empty styled cells): never more than a few hundred MiB.
    constexpr std::uint64_t kAtMost = std::uint64_t{1} << 24;
    cells = std::min({cells, kMaxCells, kAtMost});
    bytes = std::min({bytes, kMaxText, kAtMost * 8});
    // rows_ gets its room only while the grid is empty, so the call belongs before the first add.
    if (in_order_ && count_ == 0) {
        rows_.reserve_cells(static_cast<std::size_t>(cells));
        rows_.reserve_text(static_cast<std::size_t>(bytes + cells));
        return;
    }
    cells_.reserve(static_cast<std::size_t>(cells));
    text_.reserve(static_cast<std::size_t>(bytes));
}

// Changes nothing: a block that fits must still be passed to add cell by cell. Both ranges include
// their ends. With the default budget, 1,000,000 rows by 100 columns are refused, as 100,000,000
// is above 67,108,864.
bool SheetGrid::fits(std::uint64_t first_row, std::uint64_t last_row, std::uint64_t first_col, std::uint64_t last_col,
                     std::uint64_t text_bytes) const {
    if (text_bytes > kMaxText - std::min<std::uint64_t>(kMaxText, text_bytes_)) return false;
    if (count_ != 0) {
        first_row = std::min<std::uint64_t>(first_row, first_row_);
        last_row = std::max<std::uint64_t>(last_row, last_row_);
        first_col = std::min<std::uint64_t>(first_col, first_col_);
        last_col = std::max<std::uint64_t>(last_col, last_col_);
    }
    if (last_row > UINT32_MAX || last_col > UINT32_MAX) return false;
    std::uint64_t height = last_row - first_row + 1, width = last_col - first_col + 1;
    // Each side is bounded first, which keeps the product from wrapping.
    return height <= kMaxCells && width <= kMaxCells && height * width <= kMaxCells;
}

std::string SheetGrid::too_large() {
    return "the sheet is too large to be read into memory (more than " + std::to_string(kMaxCells) + " cells or " +
           std::to_string(kMaxText >> 20) + " MiB of text)";
}

// Uses up the grid. Cells at row 4, column 2 and row 6, column 3 give three rows of two cells: the
// first value and a gap, two gaps, then a gap and the second value.
CellRows SheetGrid::take_rows() && {
    if (count_ == 0) return CellRows();
    const std::size_t width = last_col_ - first_col_ + 1;
    // rows_ already starts at the right row and column here, so only short rows need filling. With
    // a first column above 0 the leading gaps must go, so the cells are laid out again from
    // cells_.
    if (in_order_ && first_col_ == 0) return std::move(rows_).take_padded(0, width);
    if (in_order_) leave_order();
    CellRows rows;
    // Stable, so that of two cells at one place the later one stays last and wins.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    std::size_t height = std::size_t{last_row_} - first_row_ + 1;
    rows.reserve_text(text_.size() + height * width);
    rows.reserve_cells(height * width);
    std::size_t i = 0;
    // The end test sits inside the loop because r <= last_row_ would hold for ever if last_row_
    // were the largest 32-bit value.
    for (std::uint32_t r = first_row_;; ++r) {
        rows.begin_row();
        std::uint32_t next_col = first_col_;
        for (; i < cells_.size() && cells_[i].row == r; ++i) {
            // Of a run of cells at one place only the last is written; each earlier one finds its
            // twin next and is skipped.
            if (i + 1 < cells_.size() && cells_[i + 1].row == r && cells_[i + 1].col == cells_[i].col) continue;
            const Cell& cell = cells_[i];
            for (; next_col < cell.col; ++next_col) rows.end_cell();
            rows.add_cell(std::string_view(text_).substr(cell.begin, cell.size));
            ++next_col;
        }
        for (; next_col <= last_col_; ++next_col) rows.end_cell();
        if (r == last_row_) break;
    }
    text_ = {};
    cells_ = {};
    return rows;
}

// Gives the position in sheets, which sheet_table takes as chosen. If a name occurs twice, the
// first one is found.
Result<std::size_t> choose_sheet(const std::vector<std::string>& sheets, const std::optional<std::string>& wanted) {
    if (!wanted) {
        if (sheets.empty()) return fail(i18n::say("Ce classeur ne contient aucune feuille.", {}));
        return 0;
    }
    auto found = std::find(sheets.begin(), sheets.end(), *wanted);
    if (found == sheets.end())
        return fail(i18n::say("La feuille « {s} » n'existe pas dans ce classeur.", {{"s", *wanted}}));
    return static_cast<std::size_t>(found - sheets.begin());
}

std::string workbook_error(std::string_view label, std::string_view description) {
    return i18n::say("Lecture de « {label} » impossible : {e}", {{"label", label}, {"e", description}});
}

std::string sheet_error(std::string_view sheet, std::string_view description) {
    return i18n::say("Lecture de la feuille « {name} » impossible : {e}", {{"name", sheet}, {"e", description}});
}

Result<SourceTable> sheet_table(std::string label, std::vector<std::string> sheets, std::size_t chosen, CellRows rows,
                                std::optional<bool> header) {
    // A row wider than a campaign would take a column name per cell before the commit refused it. The grid's
    // rows all span its used columns: a row is too wide by a value past the limit.
    const std::size_t most = field_limit();
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = most; c < rows.width(r); ++c)
            if (!rows.cell(r, c).empty()) return fail(too_many_fields_error(label, r + 1));
    SourceTable table;
    Shaped shaped = split_header(std::move(rows), header);
    table.label = std::move(label);
    table.headers = std::move(shaped.headers);
    table.rows = std::move(shaped.rows);
    table.header = shaped.header;
    // Copied before sheets is moved on the next line; an index past the end leaves table.sheet
    // untouched.
    if (chosen < sheets.size()) table.sheet = sheets[chosen];
    table.sheets = std::move(sheets);
    return table;
}

}  // namespace tolvix::import
