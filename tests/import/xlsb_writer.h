// Writes minimal binary workbooks (.xlsb) holding the record kinds the reader handles: no tool on this
// system writes the format. Checked once by hand: a generated two-sheet book with every cell kind below
// (rk, real, plain and shared strings, booleans, errors, the four cached formula kinds, date styles)
// converted with LibreOffice 7.4 headless (`soffice --headless --convert-to csv`) showed the same cells,
// the dates as dates, so the package, the records and the styles are read alike by another program.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvix::test::xlsb {

// One record: its type and body, with the variable-length header of the format.
std::string record(std::uint32_t type, std::string_view body = {});
std::string wide(std::string_view utf8);  // XLWideString
std::string u16(std::uint16_t v);
std::string u32(std::uint32_t v);
std::string f64(double v);

class Sheet {
public:
    Sheet& row(std::uint32_t r);
    Sheet& blank(std::uint32_t col, std::uint32_t style = 0);
    Sheet& rk(std::uint32_t col, std::uint32_t rk, std::uint32_t style = 0);
    Sheet& real(std::uint32_t col, double v, std::uint32_t style = 0);
    Sheet& text(std::uint32_t col, std::string_view utf8);
    Sheet& shared(std::uint32_t col, std::uint32_t index);
    Sheet& boolean(std::uint32_t col, bool v);
    Sheet& error(std::uint32_t col, std::uint8_t code);
    // Formulas hold a constant (so that a program that recalculates finds the same value) and its cached value.
    Sheet& formula_number(std::uint32_t col, double cached, std::uint32_t style = 0);
    Sheet& formula_text(std::uint32_t col, std::string_view cached);
    Sheet& formula_boolean(std::uint32_t col, bool cached);
    Sheet& formula_error(std::uint32_t col, std::uint8_t code);
    // Anything, for damaged or unknown records.
    Sheet& raw(std::string bytes);
    std::string bytes() const;

private:
    std::string cell(std::uint32_t col, std::uint32_t style) const;
    std::string records_;
};

struct Workbook {
    bool date1904 = false;
    std::vector<std::pair<std::string, Sheet>> sheets;
    std::vector<std::string> shared_strings;
    std::vector<std::pair<std::uint16_t, std::string>> formats;  // custom number formats
    std::vector<std::uint16_t> cell_formats{0};                 // number format of each cell style
    std::string first_sheet_target;  // the relationship target of the first sheet, when not the usual one
};

// Cell styles of `standard_book`: 0 General, 1 the built-in date 14, 2 a custom date-time, 3 a custom number
// with two decimals, 4 a custom format whose quoted text holds date letters.
Workbook standard_book();

void write(const std::filesystem::path& path, const Workbook& book);

}  // namespace tolvix::test::xlsb
