// Delimited text: the delimiter guess, the parser, and the csv branch of the source reader.
#pragma once
#include <string_view>

#include "base/result.h"
#include "import/cell_rows.h"
#include "import/table.h"
#include "records/import.h"

namespace tolvix::import {

// One of ';', ',', '\t', '|', from the first 20 non-blank lines.
char32_t guess_delimiter(std::string_view text);
// A field opening with a double quote is quoted, with doubled quotes inside; elsewhere a quote is a character.
// Records end at CR, LF or both; an empty line is no record. A record keeps at most field_limit() fields: the
// empty ones past them are dropped, and the first past them that holds text refuses the record as soon as the
// parser reaches it, with the line where it starts, in the words of `label`.
Result<CellRows> parse_csv(std::string_view text, char32_t delimiter, std::string_view label);
Result<SourceTable> read_csv(const CsvSource& source);

}  // namespace tolvix::import
