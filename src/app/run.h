// The desktop application: the window over a built context, with the application behind it.
#pragma once
#include "shell/app_context.h"

namespace tolvix::lib {

// Runs the window until it closes, then ends the process with the loop's exit code; a second launch hands
// over to the first and ends at once.
[[noreturn]] void run_window(const shell::AppContext& context, int argc, char** argv);

}  // namespace tolvix::lib
