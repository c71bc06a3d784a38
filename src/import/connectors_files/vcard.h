// Contact cards of an address-book export (vCard 2.1, 3.0 and 4.0): one row per card that has a phone number.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "import/cell_rows.h"

namespace tolvix::connectors {

struct VcardRows {
    std::string label;
    std::vector<std::string> headers;
    import::CellRows rows;
};

// The eleven fixed columns, phone first.
const std::vector<std::string>& vcard_headers();

// Fails only when the file cannot be read; nothing in the content is an error.
Result<VcardRows> read_vcard(const std::filesystem::path& path);
import::CellRows parse_vcard(std::string_view text);
// Cut at every ";" that no backslash takes; each component unescaped.
std::vector<std::string> split_escaped_list(std::string_view value);

}  // namespace tolvix::connectors
