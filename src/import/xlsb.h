// Binary Office Open XML workbooks (.xlsb): a ZIP package whose workbook, shared strings, styles and sheets are
// BIFF12 record streams, each part inflated and cut into records piece by piece.
#pragma once
#include <string>

#include "base/result.h"
#include "import/table.h"
#include "import/zip_archive.h"
#include "records/import.h"

namespace tolvix::import {

// Whether the package's main part is a binary workbook.
bool is_xlsb(const ZipArchive& archive);
Result<SourceTable> read_xlsb(const ExcelSource& source);
// The same, over an archive already open; `label` names the file in messages.
Result<SourceTable> read_xlsb(const ZipArchive& archive, const std::string& label, const ExcelSource& source);

}  // namespace tolvix::import
