// Pasted text: tab-separated cells copied from a spreadsheet, or loose phone numbers found in any text.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "import/table.h"

struct pcre2_real_code_8;

namespace tolvix::import {

// Compiled once, on first use, with Unicode-aware \b and \d; shared read-only afterwards.
const pcre2_real_code_8& pasted_phone_pattern();
Result<SourceTable> read_paste(std::string_view text);
// The label of pasted text, in its messages as in the recipients' origin.
inline std::string paste_label() { return "Copier / coller"; }

}  // namespace tolvix::import
