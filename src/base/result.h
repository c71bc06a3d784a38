// The one error convention of the program: a value, or the user-facing message that explains why not.
#pragma once
#include <expected>
#include <string>

namespace tolvix {

template <typename T>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace tolvix
