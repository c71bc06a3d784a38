// A workbook of one sheet of inline texts, written row by row: a bold heading row that stays in view, the
// columns' widths, and nothing else (no shared strings, numbers, dates or document properties). Only the
// row being written is held in memory.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "export/zip_writer.h"

namespace tolvix::export_ {

// Column widths in pixels, one per leading column; a missing or absent one stands for 140 pixels.
using ColumnWidths = std::vector<std::optional<std::int64_t>>;

// The spreadsheet name of a 0-based column: A, …, Z, AA, …
std::string column_name(std::size_t n);
// The width written for a pixel width: px / 7, within 8 and 80, with one decimal.
std::string column_width(std::optional<std::int64_t> pixels);
// A cell text as the sheet holds it: cut to 32,767 characters, &, < and > as entities, the control
// characters other than TAB, LF and CR dropped, and U+FFFE and U+FFFF too.
void append_cell_text(std::string& out, std::string_view text);

class XlsxWriter {
public:
    // Writes the fixed parts, opens the sheet and writes the heading row.
    static Result<XlsxWriter> open(int fd, std::span<const std::string> headings, const ColumnWidths& widths);

    // The errors are the cause alone, for the export's own message.
    Result<void> write_row(std::span<const std::string_view> cells);
    Result<void> finish();

private:
    explicit XlsxWriter(ZipWriter zip) : zip_(std::move(zip)) {}

    ZipWriter zip_;
    std::uint64_t rows_ = 0;
    std::vector<std::string> columns_;
    std::string row_;
};

}  // namespace tolvix::export_
