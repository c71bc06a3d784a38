// The identifier of this computer that lock files write and compare; set once by the start-up.
#pragma once
#include <string>

namespace tolvix::store {

// Only the first call has an effect.
void set_workstation_id(std::string id);
// Empty when the start-up could not determine it.
const std::string& workstation_id();

}  // namespace tolvix::store
