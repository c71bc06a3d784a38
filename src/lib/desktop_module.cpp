#include "lib/desktop_module.h"

#include "lib/lib.h"
#include "lib/run.h"

extern "C" __attribute__((visibility("default"))) tolvix::Result<void> tolvix_desktop_start(
    tolvix::shell::Frame& frame, const std::vector<std::string>& processArguments,
    const std::vector<std::string>& arguments, const std::string& cwd) {
    using namespace tolvix;
    // Built once and kept for the life of the process: the window, the page and the commands read it.
    static const shell::AppContext context = lib::build_context_or_exit();
    return lib::start_in_frame(frame, context, processArguments, arguments, cwd);
}

// The entry's type is checked here, where both sides are known.
static_assert(std::is_same_v<decltype(&tolvix_desktop_start), tolvix::lib::DesktopStart>);
