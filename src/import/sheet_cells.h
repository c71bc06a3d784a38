// The cell rules every workbook reader shares: how a typed cell becomes the text the import sees, the used
// rectangle of a sheet, the sheet choice and the readers' messages.
//
// How a reader uses it:
//   1. List the sheet names in workbook order; pick one with `choose_sheet` (its error is the user's message).
//   2. Learn the date system (1900 or 1904) and which number formats are dates: `is_date_format_code` for a
//      format's code, `is_builtin_date_format` for the shared built-in format numbers (xlsx, xls, xlsb).
//   3. While streaming the chosen sheet, turn each cell into a `SheetCell` (a formula hands in its cached
//      value; a shared string its text) and, when `holds_value`, `add` it to a `SheetGrid` at its 0-based row
//      and column, as `cell_text` gives it. Cells may come in any order; a cell given twice keeps the last.
//   4. `take_rows` gives the rectangle from the first to the last used row and column, empty rows kept;
//      `sheet_table` shapes it into the SourceTable. Wrap failures with `workbook_error` (the file) or
//      `sheet_error` (the chosen sheet).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "import/cell_rows.h"
#include "import/table.h"

namespace tolvix::import {

enum class DateSystem { from1900, from1904 };

struct EmptyCell {};
struct IntegerCell {
    std::int64_t value = 0;
};
// `date`: the cell's number format shows a date, a time or a duration, so the value is a serial date.
struct NumberCell {
    double value = 0;
    bool date = false;
};
struct BooleanCell {
    bool value = false;
};
struct ErrorCell {};
// Plain, shared or inline string, a formula's text result, or an OpenDocument date or duration (ISO text).
struct TextCell {
    std::string_view text;
};
using SheetCell = std::variant<EmptyCell, IntegerCell, NumberCell, BooleanCell, ErrorCell, TextCell>;

bool holds_value(const SheetCell& cell);
std::string cell_text(const SheetCell& cell, DateSystem dates);
void append_cell_text(std::string& out, const SheetCell& cell, DateSystem dates);

// The shortest plain decimal form that reads back as the same double, never in exponent form; whole numbers
// below 10^15 without decimal separator.
void append_number(std::string& out, double value);
// "%d/%m/%Y" at midnight, else "%d/%m/%Y %H:%M" (seconds dropped); a date outside years 1 to 9999 is written
// as its number.
void append_serial_date(std::string& out, double serial, DateSystem dates);

// Whether a number format code shows a date, a time or a duration (quoted text, escapes, colours and locale
// tags do not count).
bool is_date_format_code(std::string_view code);
// The built-in format numbers that are dates or times.
bool is_builtin_date_format(int id);

// The cells of one sheet, kept until the used rectangle is known.
//
// Invariants:
//   - While the cells come in reading order (rows down, columns rightwards within a row, no place twice), as
//     spreadsheet programs write them, they go straight into `rows_` at their absolute column, from the first
//     used row on, the gaps as empty cells: the grid then takes what the table will take, and take_rows hands
//     it over without a copy unless the first used column is not the first one.
//   - The first cell out of that order moves what `rows_` holds into `cells_` (their places and `text_`), and
//     every later cell goes there; take_rows then sorts and lays them out.
//   - The used rectangle and the text's size are counted in both forms alike.
class SheetGrid {
public:
    // Refuses (false) once the rectangle or the text would exceed the budget; the reader then stops with
    // `too_large`.
    bool add(std::uint32_t row, std::uint32_t col, std::string_view text);
    bool empty() const { return count_ == 0; }
    // Room for about that many cells and bytes of text, so that growing does not copy a large grid again
    // and again; an estimate from the part's size is enough.
    void reserve(std::uint64_t cells, std::uint64_t bytes);
    // Whether cells over rows [first_row, last_row] and columns [first_col, last_col], holding `text_bytes` in
    // all, would stay within budget: lets a reader refuse a repeated block before expanding it.
    bool fits(std::uint64_t first_row, std::uint64_t last_row, std::uint64_t first_col, std::uint64_t last_col,
              std::uint64_t text_bytes) const;
    // The description for a sheet whose used rectangle or text is beyond what memory can hold.
    static std::string too_large();
    CellRows take_rows() &&;

    // About 67 million cells, a table that already takes gigabytes in memory, and 1 GiB of text, which bounds
    // one text repeated over many cells (a long shared string, a repeated OpenDocument cell). The fuzz target
    // sets smaller budgets, to stay within its memory limit.
#ifdef TOLVIX_SHEET_MAX_CELLS
    static constexpr std::uint64_t kMaxCells = TOLVIX_SHEET_MAX_CELLS;
    static constexpr std::uint64_t kMaxText = TOLVIX_SHEET_MAX_CELLS * 16;
#else
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 26;
    static constexpr std::uint64_t kMaxText = std::uint64_t{1} << 30;
#endif

private:
    struct Cell {
        std::uint64_t begin;
        std::uint32_t row, col, size;
    };
    void leave_order();
    bool in_order_ = true;
    CellRows rows_;
    std::uint32_t open_row_ = 0, open_width_ = 0;  // the last row begun in `rows_`, and its stored cells
    std::string text_;
    std::vector<Cell> cells_;
    std::uint64_t count_ = 0, text_bytes_ = 0;
    std::uint32_t first_row_ = UINT32_MAX, last_row_ = 0, first_col_ = UINT32_MAX, last_col_ = 0;
};

// The sheet named `wanted` (exactly, case and accents included), else the first one.
Result<std::size_t> choose_sheet(const std::vector<std::string>& sheets, const std::optional<std::string>& wanted);

// "Lecture de « {label} » impossible : {e}" and "Lecture de la feuille « {name} » impossible : {e}".
std::string workbook_error(std::string_view label, std::string_view description);
std::string sheet_error(std::string_view sheet, std::string_view description);

// The excel table: header split by `header` (absent: guessed), sheets and sheet filled, no encoding or delimiter.
// A row of more cells than field_limit() is refused, with its place among the rows read.
Result<SourceTable> sheet_table(std::string label, std::vector<std::string> sheets, std::size_t chosen, CellRows rows,
                                std::optional<bool> header);

}  // namespace tolvix::import
