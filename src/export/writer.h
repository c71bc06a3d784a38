// The export writer (a CSV file or an xlsx workbook, from a heading row and rows of texts) and the file
// procedure every export goes through: the data go to ".<name>.part" beside the target, which is forced to
// the disk and moved over the target only once everything was written; after any failure the temporary
// file is deleted and the target keeps what it held. Each part file is noted (platform/part_files.h) while it exists.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/result.h"
#include "export/csv_writer.h"
#include "export/xlsx_writer.h"
#include "records/export.h"

namespace tolvix::export_ {

struct ExportWriter {
    std::variant<CsvWriter, XlsxWriter> format;
};

// Takes the open file; the heading row is written at once. Every error here and below is the message
// "Erreur pendant l'export : {e}".
Result<ExportWriter> open_writer(const ExportSpec& spec, int fd, std::span<const std::string> headings,
                                 const ColumnWidths& widths);
Result<void> write_row(ExportWriter& writer, std::span<const std::string_view> cells);
Result<void> write_row(ExportWriter& writer, std::span<const std::string> cells);
// Forces the file to the disk and closes it; the characters a Windows-1252 CSV replaced by "?".
Result<std::uint64_t> finish_writer(ExportWriter& writer);

// The CSV separator a spec's text stands for: TAB, "," or else ";".
char csv_separator(std::string_view text);
// The target's file name, or "Indiquez le nom du fichier d'export." when the path names none.
Result<std::string> export_file_name(const std::string& path);
// The message of a failure to create or to move the file.
std::string write_error(const std::string& path, std::error_code error);

// Writes the data rows; answers how many it wrote. Its errors are returned as they are.
using RowSource = std::function<Result<std::uint64_t>(ExportWriter&)>;
Result<ExportResult> write_file(const ExportSpec& spec, std::span<const std::string> headings,
                                const ColumnWidths& widths, const RowSource& rows);
// The whole procedure for a table already in memory; every xlsx column is 140 pixels wide.
Result<ExportResult> write_table(const ExportSpec& spec, std::span<const std::string> headings,
                                 std::span<const std::vector<std::string>> rows);

}  // namespace tolvix::export_
