// Excel 5.0 to 2003 workbooks (.xls, .xla): BIFF8 records in the "Workbook" stream of a compound file, or
// BIFF5 ones in its "Book" stream.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "import/table.h"
#include "records/import.h"

namespace tolvix::import {

// Whether the bytes begin like a compound file (what the format-by-format attempt tests).
bool is_xls(std::string_view file_start);
Result<SourceTable> read_xls(const ExcelSource& source);
// The same over the file's bytes; `label` names the file in messages.
Result<SourceTable> read_xls(std::string_view file, const std::string& label, const ExcelSource& source);

}  // namespace tolvix::import
