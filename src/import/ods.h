// OpenDocument spreadsheets (ods): content.xml streamed through expat; every table's name is listed and only
// the chosen one's cells are kept. Repeated rows and columns are counted, never expanded, unless they hold
// a value, so the million empty rows a sheet may end with cost nothing.
#pragma once
#include <string>

#include "base/result.h"
#include "import/table.h"
#include "import/zip_archive.h"
#include "records/import.h"

namespace tolvix::import {

bool is_ods(const ZipArchive& archive);
Result<SourceTable> read_ods(const ExcelSource& source);
Result<SourceTable> read_ods(const ZipArchive& archive, const std::string& label, const ExcelSource& source);

}  // namespace tolvix::import
