// Random identifiers: recipient tokens, campaign identities, work-copy names, the workstation identifier.
#pragma once
#include <cstddef>
#include <string>

namespace tolvix::store {

inline constexpr std::size_t kTokenSize = 21;

// "d" followed by 20 characters of a-z0-9, drawn uniformly from the system's secure random source.
std::string new_token();

}  // namespace tolvix::store
