// Legacy merge fields in a text ([Nom], [$Nom$], [%URLENCODE_Nom], [FUNCTION_Nom]) rewritten in the campaign's
// form ({{Nom}}, {{base64:Nom}}, {{url:Nom}}); what cannot be mapped stays as written.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legacy/conditions.h"

namespace tolvix::legacy {

// Legacy function name (trimmed) and the name of the function made for it, in order.
using FunctionMap = std::vector<std::pair<std::string, std::string>>;

struct ConvertedText {
    std::string text;
    std::vector<std::string> unconverted;  // recognised legacy fields left in the text, byte order, each once
};

ConvertedText convert_merge_fields(std::string_view text, const ColumnMap& columns, const FunctionMap& functions);

}  // namespace tolvix::legacy
