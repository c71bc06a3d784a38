// The application's half of the program, a module that the program loads once its window is on screen: the
// window then needs GTK alone, and the web view, the page and everything behind them load after it is shown.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/frame.h"

namespace tolvix::lib {

// Beside the program's executable, in the build folder as in the installed tree.
inline constexpr const char* kDesktopModule = "libtolvix-desktop.so";
inline constexpr const char* kDesktopStart = "tolvix_desktop_start";

// The first launch's work in the frame (lib::start_in_frame over the built-in context).
using DesktopStart = Result<void> (*)(shell::Frame& frame, const std::vector<std::string>& processArguments,
                                      const std::vector<std::string>& arguments, const std::string& cwd);

}  // namespace tolvix::lib
