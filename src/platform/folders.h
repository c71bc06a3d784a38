// Where the application keeps its files: the data that follows the user, and the state of this machine.
#pragma once
#include <filesystem>

#include "base/result.h"

namespace tolvix::platform {

inline constexpr const char* kAppId = "com.dravem.tolvix";

// $XDG_DATA_HOME/com.dravem.tolvix (~/.local/share by default): settings, recent files, work copies, lists.
Result<std::filesystem::path> config_dir();
// $XDG_STATE_HOME/com.dravem.tolvix (~/.local/state by default): lock files' poste.id, web view data.
Result<std::filesystem::path> local_data_dir();
// The local data folder's "logs".
Result<std::filesystem::path> log_dir();

}  // namespace tolvix::platform
