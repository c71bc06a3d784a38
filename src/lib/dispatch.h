// The application's commands as the page calls them: recognised by exact name, two answered on the main
// thread, the others started as tasks.
#pragma once
#include "lib/application.h"
#include "shell/channel.h"

namespace tolvix::lib {

// True when the call was taken (answered now or by its task later); false for any other name.
// Returns at once in every case.
bool invoke_handler(Application& app, shell::Call& call);

}  // namespace tolvix::lib
