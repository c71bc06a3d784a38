// The service rule of the commands: which calls carry the service address and the session's token, as the
// operation table says.
#pragma once
#include <string_view>

namespace tolvix::commands {

// Whether the call must carry the service address and the session's token.
bool needs_api(std::string_view name);

}  // namespace tolvix::commands
