// Random identifiers: recipient tokens, campaign identities, work-copy names, the workstation identifier.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::store {

inline constexpr std::size_t kTokenSize = 21;

// "d" followed by 20 characters of a-z0-9, drawn uniformly from the system's secure random source.
std::string new_token();
// Whether `text` has a token's shape (the names of work copies and temporary files are tokens).
bool is_token(std::string_view text);

using TokenChars = std::array<char, kTokenSize>;
// `count` tokens drawn as new_token draws them, on every core, distinct and in ascending byte order: a large
// insertion hands them out in this order, so that the token index grows at its end instead of at random pages.
std::vector<TokenChars> sorted_tokens(std::size_t count);

}  // namespace tolvix::store
