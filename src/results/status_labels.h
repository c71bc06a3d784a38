// The words the interface shows for the recipients' states.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::results {

// The label of a state in the interface language; the empty text for anything that is no state.
std::string status_label(std::string_view state);

}  // namespace tolvix::results
