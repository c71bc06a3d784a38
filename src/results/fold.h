// The search fold, which lets a typed text find the cells it names whatever their case and Latin accents.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::results {

// Lower case without Latin accents, one code point at a time; nothing is removed or joined.
// Bytes that are not UTF-8 are copied unchanged.
std::string fold(std::string_view text);

}  // namespace tolvix::results
