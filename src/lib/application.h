// The running application: its four managed states, its worker threads, the host it talks to.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_state.h"
#include "base/runtime.h"
#include "shell/host.h"
#include "shell/router.h"
#include "store/doc_state.h"
#include "update/install.h"
#include "update/update_state.h"

namespace tolvix::lib {

struct LaunchState {
    std::mutex mutex;
    std::vector<std::string> paths;  // in arrival order, duplicates kept
};

class Application;

// The work of a task command; it reads its own arguments and answers its own call.
using TaskCommand = std::function<void(Application&, shell::Call)>;

class Application {
public:
    explicit Application(shell::Host& host);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    shell::Host& host;
    auth::AuthState authState;
    store::DocState docState;
    LaunchState launchState;
    update::UpdateState updateState;

    // Runs a job on the main thread (the window's loop or the test host's); host calls go through it.
    // Unset, the job runs on the calling thread.
    std::function<void(std::function<void()>)> onMain;

    // The account server and client of this build, or of the command line; never taken from the page.
    struct SignIn {
        std::string issuerUrl;
        std::string clientId;
    } signIn;
    // The service address given on the command line (--service-url), which replaces the built-in one.
    std::optional<std::string> serviceUrl;

    // The updater's section of the built-in configuration and the running version, set at assembly; the
    // installer that replaces the installed tree (unset: this run cannot install).
    nlohmann::json updaterSection;
    std::string version;
    std::shared_ptr<update::Installer> installer;

    // Filled at assembly, before the first call: the task commands that have work ("doc_call", ...).
    std::map<std::string, TaskCommand, std::less<>> taskCommands;

    base::TaskPool tasks;
    base::BlockingPool blocking;
};

}  // namespace tolvix::lib
