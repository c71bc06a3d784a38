// Start-up: the built-in configuration, the application with its states, the once-run setup, the window.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lib/application.h"
#include "lib/service_options.h"
#include "shell/app_context.h"

namespace tolvix::lib {

inline constexpr int kFatalExit = 101;

// Writes the line to standard error and ends the process with the fatal exit code.
[[noreturn]] void fatal(const std::string& line);

using ContextBuilder = std::function<shell::AppContext()>;

// Builds the context on its own thread with an 8 MiB stack and waits for it; a failure there is fatal (101).
// The builder is the shipped configuration over the embedded page unless a caller brings its own.
shell::AppContext build_context_or_exit(ContextBuilder builder = {});

// Installs the task commands whose work exists in this build.
void install_commands(Application& app);

// The service receives the session's tokens: its address must be https, or http to this computer, as the
// account server's is; otherwise nothing is applied and the run must not start.
Result<void> apply_service_options(Application& app, const ServiceOptions& options);

// The send's session refresh: a valid access token of the application's session, or none (a failure's
// message is dropped). Blocks the calling worker; never called on the main thread.
std::optional<std::string> refresh_hook(Application& app, bool force);

// Runs once when the main loop is ready: folders, workstation identifier, launch files of this process.
Result<void> setup(Application& app, const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);

// The current working folder, or an empty path when it cannot be read.
std::filesystem::path working_folder();

// The end of the session without the page's close (a logout's SIGTERM, SIGINT, SIGHUP, or a window gone with a
// campaign still open): a campaign with nothing unsaved is closed, work copy and lock file gone; one with
// unsaved changes, or with a sending running, keeps its work copy for the recovery at the next start, since
// no question can be asked now, and only its lock file goes. Called once the loop has ended.
void end_session(Application& app);

}  // namespace tolvix::lib
