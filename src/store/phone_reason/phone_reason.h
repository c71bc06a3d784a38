// Why a typed number cannot be used, in the user's words.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvix::phone {

// None when the number is valid.
std::optional<std::string> invalid_reason(std::string_view text);

}  // namespace tolvix::phone
