// The desktop application in the frame's window: the web view on the page, with the application behind it.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/frame.h"

namespace tolvix::lib {

// The first launch's work once the frame's window is on screen: the application with its states and commands,
// the web view on the page, then the setup; later launches and the loop's end go to the application. The
// context and the frame live until the process ends. `processArguments` are the process's own, as received.
Result<void> start_in_frame(shell::Frame& frame, const shell::AppContext& context,
                            const std::vector<std::string>& processArguments, const std::vector<std::string>& arguments,
                            const std::string& cwd);

// A whole run in one program that holds the application itself: the frame, then the application in it.
// Ends the process with the loop's exit code; a second launch hands over to the first and ends at once.
[[noreturn]] void run_window(const shell::AppContext& context, int argc, char** argv);

}  // namespace tolvix::lib
