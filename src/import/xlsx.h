// Office Open XML workbooks (xlsx, xlsm, xlam): the package's relationships lead to the workbook (sheet names,
// date system), its shared strings and styles (which number formats are dates) and the chosen sheet, each
// part streamed through expat.
#pragma once
#include <filesystem>
#include <string>

#include "base/result.h"
#include "import/table.h"
#include "import/zip_archive.h"
#include "records/import.h"

namespace tolvix::import {

// Whether the archive is an Office Open XML workbook (its package names a spreadsheet main part).
bool is_xlsx(const ZipArchive& archive);
Result<SourceTable> read_xlsx(const ExcelSource& source);
// The same, over an archive already open; `label` names the file in messages.
Result<SourceTable> read_xlsx(const ZipArchive& archive, const std::string& label, const ExcelSource& source);

}  // namespace tolvix::import
