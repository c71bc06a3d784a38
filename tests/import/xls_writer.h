// Writes small Excel 97 workbooks (BIFF8 in a compound file) with exactly the records a test names:
// LibreOffice writes booleans as numbers and drops the cached text of string formulas, so those records,
// FILEPASS, split shared strings and embedded chart substreams come from here. It writes Excel 95 workbooks
// (BIFF5) too, which LibreOffice 7.4 no longer writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvix::test::xls {

std::string record(std::uint16_t type, std::string_view body = {});
std::string u16(std::uint16_t v);
std::string u32(std::uint32_t v);
std::string f64(double v);
// UTF-8 text in a Windows code page, by iconv.
std::string in_code_page(std::string_view utf8, std::uint16_t code_page);

class Sheet {
public:
    // A code page makes the sheet's texts BIFF5 strings in that code page.
    explicit Sheet(std::uint16_t biff5_code_page = 0) : code_page_(biff5_code_page) {}
    Sheet& number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf = 0);
    Sheet& rk(std::uint16_t row, std::uint16_t col, std::uint32_t rk, std::uint16_t xf = 0);
    Sheet& mulrk(std::uint16_t row, std::uint16_t first_col, const std::vector<std::uint32_t>& rks, std::uint16_t xf = 0);
    Sheet& shared(std::uint16_t row, std::uint16_t col, std::uint32_t index);
    Sheet& label(std::uint16_t row, std::uint16_t col, std::string_view utf8);
    Sheet& boolean(std::uint16_t row, std::uint16_t col, bool v);
    Sheet& error(std::uint16_t row, std::uint16_t col, std::uint8_t code);
    Sheet& blank(std::uint16_t row, std::uint16_t col, std::uint16_t xf);
    Sheet& formula_number(std::uint16_t row, std::uint16_t col, double cached, std::uint16_t xf = 0);
    // FORMULA, then the STRING record that carries its cached text.
    Sheet& formula_text(std::uint16_t row, std::uint16_t col, std::string_view cached);
    Sheet& formula_boolean(std::uint16_t row, std::uint16_t col, bool cached);
    Sheet& formula_error(std::uint16_t row, std::uint16_t col, std::uint8_t code);
    Sheet& raw(std::string bytes);
    const std::string& records() const { return records_; }

private:
    std::string text(std::string_view utf8) const;
    std::uint16_t code_page_;
    std::string records_;
};

struct Workbook {
    // Non-zero: an Excel 95 workbook in that code page, in a "Book" stream, without shared strings; its sheets
    // are made with the same code page.
    std::uint16_t biff5_code_page = 0;
    bool date1904 = false;
    bool encrypted = false;  // a FILEPASS record among the globals
    std::vector<std::pair<std::string, Sheet>> sheets;
    std::vector<std::string> shared_strings;
    std::size_t record_limit = 8224;  // where the shared strings are cut into CONTINUE records
    std::vector<std::pair<std::uint16_t, std::string>> formats;
    std::vector<std::uint16_t> cell_formats{0};  // number format of each XF
};

// XF 0 General, 1 the built-in date 14, 2 a custom date-time, 3 a custom number, 4 quoted date letters.
Workbook standard_book();

std::string workbook_stream(const Workbook& book);
// A version 3 compound file holding one stream, padded to the size that keeps it out of the mini stream.
std::string compound_file(std::string stream, std::string_view name = "Workbook");
void write(const std::filesystem::path& path, const Workbook& book);

}  // namespace tolvix::test::xls
